#pragma once
// The parameters of one call: what an entry declares it reads, and the
// readers that take them from the JSON the page sent.
//
// An entry declares every parameter it reads (its name, its JSON kind and
// its described type, whether it is required, a valid example, and what a
// text holds), so the listing of the boundary says what each entry takes,
// down to the fields of a record. Before anything else reads a value, a
// text in it that is longer than its kind allows, or holds a NUL its kind
// can't, is refused with "badRequest" naming the parameter ("parameter
// 'x' is longer than 1024 bytes"; json/text_kind.hpp has the kinds): a
// text parameter's kind is declared with it, a record's texts take the kinds
// their members declare, free text where they declare none. The readers
// refuse a value of the wrong shape
// with "badRequest" naming the parameter ("missing parameter 'x'",
// "parameter 'x': <the reader's reason>", in the page's words: the field by
// its JSON key, what was expected by its JSON form, json::from_page_value),
// unless the declaration gives the surface's own words; a member that is
// missing or null is absent;
// parameters that aren't an object have no members. Reading a parameter the
// entry doesn't declare, or as another kind than declared, is a fault of the
// entry and is refused with "internal".
//
//   {.params = {param::id("id"), param::boolean("create").optional(),
//               param::object<Skill>("skill", R"({"name":"x","body":""})")}}
//   ZQV_TRY(std::string id, call.params.required<std::string>("id"));
//   ZQV_TRY(std::optional<bool> create, call.params.optional<bool>("create"));
//   ZQV_TRY(Skill skill, call.params.required<Skill>("skill"));

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/json/text_kind.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::dispatch {

// A parameter's JSON kind.
enum class Kind { string, boolean, integer, number, array, object, any };

// The kind's JSON name ("string", "boolean", ...).
std::string_view kind_name(Kind kind);

// A type with a JSON codec, as a declaration names it: its shape for the
// listing, and a check that a value reads as it (an example, at build time).
struct TypeRef {
  const json::Shape& (*shape)() = nullptr;
  Result<void> (*reads)(const json::Value& value) = nullptr;

  explicit constexpr operator bool() const { return shape != nullptr; }
};

template <class T>
Result<void> reads_as(const json::Value& value) {
  Result<T> read = json::from_value<T>(value);
  if (!read) return fail(std::move(read).error());
  return {};
}

template <class T>
constexpr TypeRef type_ref() {
  return {&json::shape_of<T>, &reads_as<T>};
}

using json::TextKind;

struct Param {
  std::string_view name;
  Kind kind = Kind::any;
  // What a text parameter, or each text of a list, holds.
  TextKind text = TextKind::unset;
  bool required = true;
  // The type a handler reads the value as.
  TypeRef type = {};
  // A valid value, as JSON text.
  std::string_view example;
  // Set: the whole detail of a refusal, for a value that is absent or of
  // the wrong shape alike ("'id' is missing").
  std::string_view missing_text = {};
  // Set: the whole detail of a refusal of a value that was sent but is of
  // the wrong shape ("'id' isn't a message's id"); an absent one keeps
  // `missing_text`.
  std::string_view wrong_text = {};
  // Set: put before the reader's own reason ("the account can't be read: "),
  // and an absent value is read as null, so that it gets the reader's words too.
  std::string_view unreadable_text = {};

  constexpr Param optional() const {
    Param p = *this;
    p.required = false;
    return p;
  }
  constexpr Param like(std::string_view json_example) const {
    Param p = *this;
    p.example = json_example;
    return p;
  }
  constexpr Param missing_as(std::string_view detail) const {
    Param p = *this;
    p.missing_text = detail;
    return p;
  }
  constexpr Param wrong_as(std::string_view detail) const {
    Param p = *this;
    p.wrong_text = detail;
    return p;
  }
  constexpr Param unreadable_as(std::string_view prefix) const {
    Param p = *this;
    p.unreadable_text = prefix;
    return p;
  }
  constexpr Param holding(TextKind texts) const {
    Param p = *this;
    p.text = texts;
    return p;
  }
};

// Declarations by kind, each with a plain example; `like(...)` gives a better one.
namespace param {
// A text that holds `kind`; the kinds' own declarations below read better.
constexpr Param text_of(TextKind kind, std::string_view name) {
  return {.name = name, .kind = Kind::string, .text = kind, .type = type_ref<std::string>(), .example = R"("x")"};
}
constexpr Param id(std::string_view name) { return text_of(TextKind::id, name); }
constexpr Param name(std::string_view name) { return text_of(TextKind::name, name); }
constexpr Param path(std::string_view name) { return text_of(TextKind::path, name); }
constexpr Param line(std::string_view name) { return text_of(TextKind::line, name); }
constexpr Param text(std::string_view name) { return text_of(TextKind::text, name); }
constexpr Param body(std::string_view name) { return text_of(TextKind::body, name); }
constexpr Param boolean(std::string_view name) {
  return {.name = name, .kind = Kind::boolean, .type = type_ref<bool>(), .example = "true"};
}
constexpr Param integer(std::string_view name) {
  return {.name = name, .kind = Kind::integer, .type = type_ref<std::int64_t>(), .example = "1"};
}
// A list of T; a list of texts says what they hold with `holding(...)`.
template <class T>
constexpr Param list(std::string_view name, std::string_view example = "[]") {
  return {.name = name, .kind = Kind::array, .type = type_ref<std::vector<T>>(), .example = example};
}
// One of the names of the described enum E: the example names one of them.
template <class E>
constexpr Param choice(std::string_view name, std::string_view example) {
  return {.name = name, .kind = Kind::string, .text = TextKind::name, .type = type_ref<E>(), .example = example};
}
// A described record (or map, or tagged enum) T: the example is a whole valid one.
template <class T>
constexpr Param object(std::string_view name, std::string_view example) {
  return {.name = name, .kind = Kind::object, .type = type_ref<T>(), .example = example};
}
// Any JSON value, read by the entry's own rule.
constexpr Param any(std::string_view name, std::string_view example = "null") {
  return {.name = name, .kind = Kind::any, .type = type_ref<json::Value>(), .example = example};
}
}  // namespace param

namespace detail {
template <class T>
struct IsSequence : std::false_type {};
template <class T>
struct IsSequence<std::vector<T>> : std::true_type {};
template <class T>
struct IsSequence<std::set<T>> : std::true_type {};

// The JSON kind a reader of T takes.
template <class T>
constexpr Kind kind_of() {
  if constexpr (std::is_same_v<T, bool>) return Kind::boolean;
  else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                     std::is_same_v<T, std::filesystem::path> || std::is_enum_v<T>)
    return Kind::string;
  else if constexpr (std::is_integral_v<T>) return Kind::integer;
  else if constexpr (std::is_floating_point_v<T>) return Kind::number;
  else if constexpr (IsSequence<T>::value) return Kind::array;
  else if constexpr (std::is_same_v<T, json::Value>) return Kind::any;
  else return Kind::object;
}

// Whether a reader of T names a type of its own (a record, an enum, a list)
// that its declaration must name too.
template <class T>
constexpr bool names_a_type() {
  return std::is_enum_v<T> || kind_of<T>() == Kind::array || kind_of<T>() == Kind::object;
}
}  // namespace detail

class Params {
 public:
  // `values`, `declared` and `whole_unreadable` outlive the reader;
  // `whole_unreadable` words the refusal of `whole`.
  Params(const json::Value& values, std::span<const Param> declared, std::string_view whole_unreadable = {})
      : values_(values), declared_(declared), whole_unreadable_(whole_unreadable) {}

  // The parameter, or none when it is absent or null. A view (T =
  // std::string_view) points into the call's parameters.
  template <class T>
  Result<std::optional<T>> optional(std::string_view name) const {
    ZQV_TRY(const Param* declared, declaration(name, detail::kind_of<T>()));
    if constexpr (detail::names_a_type<T>()) ZQV_CHECK(same_type(*declared, json::shape_of<T>()));
    const json::Value* value = member(name);
    if (!value) return std::optional<T>();
    ZQV_CHECK(within_bounds(*declared, *value));
    if constexpr (std::is_same_v<T, std::string_view>) {
      // The reason a string reader gives, so every refusal reads alike.
      if (!value->is_string()) return fail(mismatch(*declared, json::from_page_value<std::string>(*value).error()));
      return std::optional<T>(value->get_ref<const std::string&>());
    } else {
      Result<T> read = json::from_page_value<T>(*value);
      if (!read) return fail(mismatch(*declared, read.error()));
      return std::optional<T>(std::move(read).value());
    }
  }

  template <class T>
  Result<T> required(std::string_view name) const {
    ZQV_TRY(std::optional<T> value, optional<T>(name));
    if (value) return std::move(*value);
    ZQV_TRY(const Param* declared, declaration(name, detail::kind_of<T>()));
    if constexpr (!std::is_same_v<T, std::string_view>) {
      if (!declared->unreadable_text.empty()) {
        // Absent reads as null, so the refusal is in the reader's own words.
        Result<T> read = json::from_page_value<T>(json::Value());
        if (read) return std::move(read).value();
        return fail(mismatch(*declared, read.error()));
      }
    }
    return fail(missing(*declared));
  }

  // A required string that isn't empty: an empty one counts as missing.
  Result<std::string> required_text(std::string_view name) const;

  // A flag only JSON true sets: absent, null and any other value are false.
  Result<bool> flag(std::string_view name) const;

  // A boolean when the value is one; none for anything else (absent, null,
  // a string): for a switch whose other values mean its default.
  Result<std::optional<bool>> loose_boolean(std::string_view name) const;

  // A string when the value is one; none for anything else.
  Result<std::optional<std::string>> loose_text(std::string_view name) const;

  // The member as sent, or null when absent or null: for a parameter that
  // its entry reads by a rule of its own.
  Result<const json::Value*> value(std::string_view name) const {
    ZQV_TRY(const Param* declared, declaration(name, Kind::any));
    const json::Value* found = member(name);
    if (found) ZQV_CHECK(within_bounds(*declared, *found));
    return found;
  }

  // All of the parameters read as one record T, for an entry whose members
  // (declared one by one) make up a record; refused with the entry's words
  // before the reader's reason.
  template <class T>
  Result<T> whole() const {
    for (const Param& declared : declared_) {
      if (const json::Value* found = member(declared.name)) ZQV_CHECK(within_bounds(declared, *found));
    }
    Result<T> read = json::from_page_value<T>(values_);
    if (!read) return fail(unreadable(whole_unreadable_, read.error()));
    return std::move(read).value();
  }

 private:
  // The parameter's declaration; refused when the entry doesn't declare it
  // as `kind` (any kind for Kind::any).
  Result<const Param*> declaration(std::string_view name, Kind kind) const;
  // The member as sent, or null when absent or null.
  const json::Value* member(std::string_view name) const;
  // Refused when the declaration names another type than `read` (which a
  // reader of that type would take, or not, by other rules).
  static Result<void> same_type(const Param& declared, const json::Shape& read);
  // Refused when a text in the value is one its kind can't hold.
  static Result<void> within_bounds(const Param& declared, const json::Value& value);

  static Error mismatch(const Param& declared, const Error& reason);
  static Error missing(const Param& declared);
  static Error unreadable(std::string_view prefix, const Error& reason);

  const json::Value& values_;
  std::span<const Param> declared_;
  std::string_view whole_unreadable_;
};

}  // namespace zqv::dispatch
