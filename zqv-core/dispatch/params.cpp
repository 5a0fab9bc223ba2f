/*
 * Reads a call's parameters against their declarations. A name that isn't declared, or is read as
 * another kind or type than declared, gives an "internal" problem, since the mistake is in the
 * app's code. A value the caller got wrong gives a bad request, worded by the declaration where it
 * has words for the case. within_bounds walks a value alongside its declared shape and reports the
 * first text that breaks its kind.
 */
#include "zqv-core/dispatch/params.hpp"

#include <algorithm>

#include "zqv-core/problem/problem.hpp"

namespace zqv::dispatch {

// These words go into both the listing's `type` and the error texts here, so a changed word shows
// in both places.
std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::string: return "string";
    case Kind::boolean: return "boolean";
    case Kind::integer: return "integer";
    case Kind::number: return "number";
    case Kind::array: return "array";
    case Kind::object: return "object";
    case Kind::any: return "any";
  }
  return "any";
}

Result<const Param*> Params::declaration(std::string_view name, Kind kind) const {
  const auto declared =
      std::find_if(declared_.begin(), declared_.end(), [&](const Param& p) { return p.name == name; });
  if (declared == declared_.end())
    return fail(Problem("internal").with_detail("parameter '" + std::string(name) + "' isn't declared").into_error());
  // `any` on either side matches; otherwise the kinds must be equal, so a parameter declared
  // `integer` can't be read as `number`.
  if (kind != Kind::any && declared->kind != Kind::any && declared->kind != kind)
    return fail(Problem("internal")
                    .with_detail("parameter '" + std::string(name) + "' is declared as " +
                                 std::string(kind_name(declared->kind)) + " but read as " +
                                 std::string(kind_name(kind)))
                    .into_error());
  // Points into declared_, so the result is good only as long as those declarations are.
  return &*declared;
}

Result<void> Params::same_type(const Param& declared, const json::Shape& read) {
  // Types are compared by the address of their shape, not by content: two types with the same
  // fields still differ. A parameter of kind `any` passes unchecked, while one of another kind
  // fails when it has no type.
  if (declared.kind == Kind::any || (declared.type && &declared.type.shape() == &read)) return {};
  return fail(Problem("internal")
                  .with_detail("parameter '" + std::string(declared.name) + "' is read as another type than declared")
                  .into_error());
}

namespace {

using json::Shape;

// A text in a value that its kind can't hold: where it is ("" for the value
// itself, "folder", "transport.args[2]") and why.
struct TextFault {
  std::string where;
  std::string why;
};

// Avoids a leading dot at the top: "" and "transport" give "transport", and adding "args" gives
// "transport.args".
std::string joined(const std::string& where, std::string_view key) {
  return where.empty() ? std::string(key) : where + "." + std::string(key);
}

// Declared ahead because it and record_fault call each other, one step deeper into the value each
// time.
std::optional<TextFault> first_fault(const json::Value& value, const Shape& shape, TextKind kind,
                                     const std::string& where);

// A record's members, each with the kind it declares; free text where it declares none.
std::optional<TextFault> record_fault(const json::Value& value, const json::detail::RecordTable& table,
                                      const std::string& where) {
  if (!value.is_object()) return std::nullopt;
  for (const json::detail::FieldDesc& field : table.fields) {
    if (field.collects_rest) continue;
    auto member = value.find(field.key);
    if (member == value.end()) continue;
    // The kind passed down from the parameter ends at a record: from here each field's own
    // declaration counts.
    const TextKind holds = field.text == TextKind::unset ? TextKind::text : field.text;
    if (auto fault = first_fault(*member, field.ops->shape(), holds, joined(where, field.key))) return fault;
  }
  return std::nullopt;
}

// Follows the value as its shape reads it; a member of another shape than
// the reader takes is left to the reader to refuse.
std::optional<TextFault> first_fault(const json::Value& value, const Shape& shape, TextKind kind,
                                     const std::string& where) {
  switch (shape.kind) {
    case Shape::Kind::string:
    case Shape::Kind::path:
    case Shape::Kind::names: {
      if (!value.is_string()) return std::nullopt;
      // A choice of names is held to the rules for names unless the declaration gives it another
      // kind.
      const TextKind holds = kind == TextKind::unset && shape.kind == Shape::Kind::names ? TextKind::name : kind;
      std::optional<std::string> why = json::text_fault(holds, value.get_ref<const std::string&>());
      if (!why) return std::nullopt;
      return TextFault{where, std::move(*why)};
    }
    // A null needs no case of its own: it goes on to the element's shape, where it is neither text
    // nor container and so has no fault.
    case Shape::Kind::optional: return first_fault(value, shape.element(), kind, where);
    case Shape::Kind::map:
      if (value.is_object()) {
        // The size comes first, so a map with too many members is refused before its keys and
        // values are walked.
        if (value.size() > shape.max_members)
          return TextFault{where, "has more than " + std::to_string(shape.max_members) + " members"};
        for (const auto& [key, item] : value.items()) {
          if (key.empty()) return TextFault{where, "has an empty key"};
          if (std::optional<std::string> why = json::text_fault(shape.keys, key))
            return TextFault{where, "has a key that " + std::move(*why)};
        }
      }
      // The keys are done; the map's values are checked by the list's loop below.
      [[fallthrough]];
    case Shape::Kind::list:
    case Shape::Kind::set: {
      // Objects are let in for the maps that fall through from above.
      if (!value.is_array() && !value.is_object()) return std::nullopt;
      std::size_t index = 0;
      for (const json::Value& item : value) {
        // The place is a position, counted from 0, for map values too: a fault in the first value
        // of "env" is reported at "env[0]".
        const std::string at = where + "[" + std::to_string(index++) + "]";
        if (auto fault = first_fault(item, shape.element(), kind, at)) return fault;
      }
      return std::nullopt;
    }
    case Shape::Kind::record: return record_fault(value, shape.record(), where);
    case Shape::Kind::tagged: {
      const json::detail::TaggedTable& table = shape.tagged();
      if (!value.is_object()) return std::nullopt;
      auto tag = value.find(table.tag);
      if (tag == value.end() || !tag->is_string()) return std::nullopt;
      for (const json::detail::VariantDesc& variant : table.variants) {
        // The variant's fields sit beside the tag in the same object, so the path gets no further
        // step. An unknown tag ends the walk without a fault.
        if (variant.name == tag->get_ref<const std::string&>()) return record_fault(value, *variant.body, where);
      }
      return std::nullopt;
    }
    case Shape::Kind::boolean:
    case Shape::Kind::integer:
    case Shape::Kind::number:
    case Shape::Kind::value:
    case Shape::Kind::pair: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// Names the parameter, then the place inside it if there is one: "parameter 'server' has an empty
// key" for the value itself, "parameter 'server': 'env' has an empty key" for a member.
Result<void> Params::within_bounds(const Param& declared, const json::Value& value) {
  if (!declared.type) return {};
  std::optional<TextFault> fault = first_fault(value, declared.type.shape(), declared.text, "");
  if (!fault) return {};
  std::string detail = "parameter '" + std::string(declared.name) + "'";
  if (!fault->where.empty()) detail += ": '" + fault->where + "'";
  return fail(Problem::bad_request_owned(detail + " " + fault->why).into_error());
}

const json::Value* Params::member(std::string_view name) const {
  if (!values_.is_object()) return nullptr;
  auto it = values_.find(name);
  // A null counts as left out, so callers handle one absent case. The pointer leads into values_
  // and must not outlive it.
  if (it == values_.end() || it->is_null()) return nullptr;
  return &*it;
}

Result<std::string> Params::required_text(std::string_view name) const {
  ZQV_TRY(std::string text, required<std::string>(name));
  if (!text.empty()) return text;
  // An empty text gets the same answer as a missing one, and the declaration is fetched for its
  // wording.
  ZQV_TRY(const Param* declared, declaration(name, Kind::string));
  return fail(missing(*declared));
}

Result<bool> Params::flag(std::string_view name) const {
  ZQV_TRY(std::optional<bool> value, loose_boolean(name));
  // Absent, null and non-boolean values all read as false; only a wrong declaration fails.
  return value.value_or(false);
}

Result<std::optional<bool>> Params::loose_boolean(std::string_view name) const {
  ZQV_CHECK(declaration(name, Kind::boolean));
  const json::Value* value = member(name);
  // A value of the wrong kind, such as "true" in quotes, is treated as absent rather than refused.
  if (!value || !value->is_boolean()) return std::optional<bool>();
  return std::optional<bool>(value->get<bool>());
}

Result<std::optional<std::string>> Params::loose_text(std::string_view name) const {
  ZQV_TRY(const Param* declared, declaration(name, Kind::string));
  const json::Value* value = member(name);
  if (!value || !value->is_string()) return std::optional<std::string>();
  // Loose about kind only: a string that breaks the declared bounds is still an error, not an
  // empty answer.
  ZQV_CHECK(within_bounds(*declared, *value));
  return std::optional<std::string>(value->get<std::string>());
}

// Picks the most specific wording the declaration has: wrong_text, then missing_text, then
// unreadable_text, then a general one. The reader's reason is told only in the last two; the first
// two stand alone as written.
Error Params::mismatch(const Param& declared, const Error& reason) {
  if (!declared.wrong_text.empty()) return Problem::bad_request_owned(std::string(declared.wrong_text)).into_error();
  if (!declared.missing_text.empty()) return missing(declared);
  if (!declared.unreadable_text.empty()) return unreadable(declared.unreadable_text, reason);
  return Problem::bad_request_owned("parameter '" + std::string(declared.name) + "': " + reason.message()).into_error();
}

Error Params::missing(const Param& declared) {
  if (!declared.missing_text.empty())
    return Problem::bad_request_owned(std::string(declared.missing_text)).into_error();
  return Problem::bad_request_owned("missing parameter '" + std::string(declared.name) + "'").into_error();
}

Error Params::unreadable(std::string_view prefix, const Error& reason) {
  // The prefix runs straight into the reason, so it has to end with its own separator, as the
  // default does with ": ".
  const std::string_view words = prefix.empty() ? std::string_view("the parameters can't be read: ") : prefix;
  return Problem::bad_request_owned(std::string(words) + reason.message()).into_error();
}

}  // namespace zqv::dispatch
