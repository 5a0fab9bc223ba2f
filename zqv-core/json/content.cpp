/*
 * Converts recursively between the Value type and the buffered Content tree, one function for each
 * direction. Neither direction carries text positions: nodes made from a Value keep offsets of
 * zero, and building a Value ignores them. A round trip can therefore change a tree, since
 * repeated keys collapse and the order of members becomes that of the Value's object type.
 */
#include "zqv-core/json/content.hpp"

namespace zqv::json {

Content content_of(const Value& value) {
  Content c;
  switch (value.type()) {
    case Value::value_t::boolean:
      c.kind = Content::Kind::boolean;
      c.boolean = value.get<bool>();
      break;
    case Value::value_t::number_unsigned:
      c.kind = Content::Kind::u64;
      c.u64 = value.get<std::uint64_t>();
      break;
    case Value::value_t::number_integer: {
      const auto n = value.get<std::int64_t>();
      // The sign picks the kind, not the stored type: a signed 5 becomes u64 5, while -5 becomes
      // i64. Readers can thus rely on i64 being negative.
      if (n >= 0) {
        c.kind = Content::Kind::u64;
        c.u64 = static_cast<std::uint64_t>(n);
      } else {
        c.kind = Content::Kind::i64;
        c.i64 = n;
      }
      break;
    }
    case Value::value_t::number_float:
      c.kind = Content::Kind::f64;
      c.f64 = value.get<double>();
      break;
    case Value::value_t::string:
      c.kind = Content::Kind::string;
      c.string = value.get_ref<const Value::string_t&>();
      break;
    case Value::value_t::array:
      c.kind = Content::Kind::array;
      c.elements.reserve(value.size());
      for (const Value& item : value) c.elements.push_back(content_of(item));
      break;
    case Value::value_t::object:
      c.kind = Content::Kind::object;
      c.members.reserve(value.size());
      for (const auto& [key, item] : value.get_ref<const Value::object_t&>()) {
        Content::Member& m = c.members.emplace_back();
        m.key = key;
        m.value = content_of(item);
      }
      break;
    case Value::value_t::null:
    case Value::value_t::binary:
    // Kind::null is the default, so binary and discarded values also come out as null.
    case Value::value_t::discarded: break;
  }
  return c;
}

Value value_of(const Content& content) {
  switch (content.kind) {
    case Content::Kind::null: return nullptr;
    case Content::Kind::boolean: return content.boolean;
    case Content::Kind::u64: return content.u64;
    case Content::Kind::i64: return content.i64;
    case Content::Kind::f64: return content.f64;
    case Content::Kind::string: return content.string;
    case Content::Kind::array: {
      Value out = Value::array();
      auto& elements = *out.get_ptr<Value::array_t*>();
      elements.reserve(content.elements.size());
      for (const Content& item : content.elements) elements.push_back(value_of(item));
      return out;
    }
    case Content::Kind::object: {
      Value out = Value::object();
      auto& members = *out.get_ptr<Value::object_t*>();
      // Assigning over an earlier entry lets the last repeat win: members a=1, a=2 give a=2. A
      // plain insert would keep 1.
      for (const Content::Member& m : content.members) members.insert_or_assign(m.key, value_of(m.value));
      return out;
    }
  }
  // Reached only if kind holds a value outside the enumeration.
  return nullptr;
}

}  // namespace zqv::json
