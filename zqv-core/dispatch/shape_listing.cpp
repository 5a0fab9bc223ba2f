/*
 * Walks described types recursively and gathers the records they name. A caller passes each shape
 * to `type`, which returns its expression and, on meeting a record or tagged enum, has its fields
 * listed under its name while the expression keeps only a reference. The fields' own types go back
 * through `type`, so one call pulls in everything reachable. `owners_` ties each name to one table
 * for the listing's whole life, which both ends cycles and catches clashes. `records` is read
 * after the last `type` call, since later calls can add to it.
 */
#include "zqv-core/dispatch/shape_listing.hpp"

#include <algorithm>
#include <vector>

namespace zqv::dispatch {
namespace {

using json::Shape;
using json::detail::FieldDesc;
using json::detail::Presence;
using json::detail::RecordTable;

std::string_view presence_name(Presence presence) {
  switch (presence) {
    case Presence::required: return "required";
    case Presence::optional: return "optional";
    case Presence::defaulted: return "defaulted";
  }
  // Reached only by a value outside the three cases.
  return "required";
}

}  // namespace

json::Value text_listing(json::TextKind kind) {
  const json::TextBound bound = json::text_bound(kind);
  json::Value listed{{"kind", json::text_kind_name(kind)}, {"maxBytes", bound.max_bytes}, {"nul", bound.nul}};
  // Written only when control characters are refused; a missing key means they are allowed.
  if (!bound.control_chars) listed["controlChars"] = false;
  return listed;
}

Result<bool> ShapeListing::claim(const std::string& name, const void* table) {
  // Records and tagged enums share this map, so one of each under the same name clashes too.
  // Tables are told apart by address: meeting the same one again isn't an error, it just answers
  // false.
  auto [at, fresh] = owners_.try_emplace(name, table);
  if (!fresh && at->second != table) return fail("two different records are named '" + name + "'");
  return fresh;
}

// Containers wrap the expression of their element, so a list of optional integers gives {"list":
// {"optional": "integer"}}. An error from any depth ends the whole walk.
Result<json::Value> ShapeListing::type(const Shape& shape) {
  switch (shape.kind) {
    case Shape::Kind::boolean: return json::Value("boolean");
    case Shape::Kind::string:
    case Shape::Kind::path: return json::Value("string");
    case Shape::Kind::integer: return json::Value("integer");
    case Shape::Kind::number: return json::Value("number");
    case Shape::Kind::value: return json::Value("any");
    case Shape::Kind::optional: {
      ZQV_TRY(json::Value element, type(shape.element()));
      return json::Value{{"optional", std::move(element)}};
    }
    case Shape::Kind::list:
    // A set is listed just as a list is; the expression doesn't say that its elements are
    // distinct.
    case Shape::Kind::set: {
      ZQV_TRY(json::Value element, type(shape.element()));
      return json::Value{{"list", std::move(element)}};
    }
    case Shape::Kind::map: {
      ZQV_TRY(json::Value element, type(shape.element()));
      return json::Value{
          {"map", std::move(element)}, {"keys", text_listing(shape.keys)}, {"maxMembers", shape.max_members}};
    }
    case Shape::Kind::pair: {
      ZQV_TRY(json::Value first, type(shape.element()));
      ZQV_TRY(json::Value second, type(shape.second()));
      return json::Value{{"pair", json::Value::array({std::move(first), std::move(second)})}};
    }
    case Shape::Kind::names: {
      json::Value names = json::Value::array();
      for (const std::string& name : shape.names().names) names.push_back(name);
      return json::Value{{"choice", std::move(names)}};
    }
    case Shape::Kind::record: {
      const RecordTable& table = shape.record();
      ZQV_CHECK(add_record(table));
      return json::Value{{"record", table.name}};
    }
    case Shape::Kind::tagged: {
      const json::detail::TaggedTable& table = shape.tagged();
      ZQV_CHECK(add_tagged(table));
      // Same key as for a plain record: a reader tells the two apart by looking the name up in the
      // records, where a tagged enum has "tag" and "variants".
      return json::Value{{"record", table.name}};
    }
  }
  return fail("a type the listing doesn't know");
}

// A record's own fields, and the records it takes the others from
// (flattened into it), in their order.
Result<json::Value> ShapeListing::fields(const RecordTable& table) {
  json::Value own = json::Value::array();
  json::Value extends = json::Value::array();
  std::vector<const RecordTable*> bases;
  bool rest = false;
  for (const FieldDesc& field : table.fields) {
    if (field.collects_rest) {
      // The member that collects the rest has no key of its own to list, so it only sets a flag on
      // the record.
      rest = true;
      continue;
    }
    if (field.from) {
      // Several fields can come from one base, which is named once, at its first appearance.
      // Fields a, two from B, then c give "fields" with a and c, and "extends" with B alone.
      if (std::find(bases.begin(), bases.end(), field.from) == bases.end()) {
        bases.push_back(field.from);
        ZQV_CHECK(add_record(*field.from));
        extends.push_back(field.from->name);
      }
      continue;
    }
    const Shape& shape = field.ops->shape();
    ZQV_TRY(json::Value field_type, type(shape));
    json::Value listed{
        {"key", field.key}, {"type", std::move(field_type)}, {"presence", presence_name(field.presence)}};
    // Only an optional member can be left out for holding none; any other
    // is left out for being empty.
    if (field.omit) listed["omitted"] = shape.kind == Shape::Kind::optional ? "whenNone" : "whenEmpty";
    if (field.text != json::TextKind::unset) listed["text"] = text_listing(field.text);
    own.push_back(std::move(listed));
  }
  json::Value out{{"fields", std::move(own)}};
  if (!extends.empty()) out["extends"] = std::move(extends);
  if (rest) out["rest"] = true;
  return out;
}

Result<void> ShapeListing::add_record(const RecordTable& table) {
  if (table.name.empty()) {
    std::string keys;
    // With no name to report, the keys are what lets someone find the record.
    for (const FieldDesc& field : table.fields) keys += (keys.empty() ? "" : ", ") + field.key;
    return fail("a record without a name crosses the boundary (fields: " + keys + ")");
  }
  // Claiming before the fields are walked stops endless recursion: a record holding a list of
  // itself comes back here, finds its name taken by its own table, and returns at once.
  ZQV_TRY(const bool fresh, claim(table.name, &table));
  if (!fresh) return {};
  records_[table.name] = json::Value();  // held while its fields may name it again
  ZQV_TRY(json::Value listed, fields(table));
  records_[table.name] = std::move(listed);
  return {};
}

json::Value ShapeListing::records() const {
  // Works on a copy, so the links are worked out afresh on each call. They can't be set in
  // `add_tagged`, because a variant's record may be listed only later.
  json::Value out = records_;
  for (const VariantBody& variant : variant_bodies_) {
    const auto owner = owners_.find(variant.body->name);
    // The address must match as well as the name, or a variant could be linked to an unrelated
    // table that shares its body's name.
    if (owner != owners_.end() && owner->second == variant.body)
      out[variant.tagged]["variants"][variant.index]["record"] = variant.body->name;
  }
  return out;
}

Result<void> ShapeListing::add_tagged(const json::detail::TaggedTable& table) {
  ZQV_TRY(const bool fresh, claim(table.name, &table));
  if (!fresh) return {};
  records_[table.name] = json::Value();
  json::Value variants = json::Value::array();
  for (const json::detail::VariantDesc& variant : table.variants) {
    // The body's fields are written inline through `fields`, not `add_record`, so a variant's body
    // needs no name and doesn't become a listed record by this alone.
    ZQV_TRY(json::Value body, fields(*variant.body));
    body["name"] = variant.name;
    // The size before the push is the index this variant is about to get: 0 for the first.
    variant_bodies_.push_back({table.name, variants.size(), variant.body});
    variants.push_back(std::move(body));
  }
  records_[table.name] = json::Value{{"tag", table.tag}, {"variants", std::move(variants)}};
  return {};
}

}  // namespace zqv::dispatch
