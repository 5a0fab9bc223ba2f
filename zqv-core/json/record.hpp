#pragma once
// Record codecs: a record is a plain struct plus ONE field table declared
// beside it, and every reader and writer of the program is generic over that
// table. Unit enums and tagged enums are declared the same way.
//
// Declaring (in the header that defines the types, same namespace):
//
//   struct Limits { std::uint32_t slots = 4; std::vector<std::string> only; };
//   inline json::Fields<Limits> describe(json::Tag<Limits>) {
//     return json::Fields<Limits>("Limits")
//         .def("slots", &Limits::slots)                     // absent -> value of Limits{}
//         .def("only", &Limits::only, json::omit_empty);    // left out when empty
//   }
//
//   struct Job {
//     std::string id;                         // required
//     std::optional<std::string> note;        // absent or null -> none; written as null
//     std::optional<std::uint64_t> size;      // absent or null -> none; left out when none
//     std::uint32_t retries = 3;              // absent -> 3 (from Job{})
//     std::uint64_t threads = 0;              // a count: messages say "usize"
//     std::filesystem::path target;           // a path: invalid UTF-8 fails the write
//     Limits limits;                          // flattened: its keys sit in Job's object
//   };
//   inline json::Fields<Job> describe(json::Tag<Job>) {
//     return json::Fields<Job>("Job")
//         .req("id", &Job::id)
//         .opt("note", &Job::note)
//         .opt("size", &Job::size, json::omit_none)
//         .def("retries", &Job::retries)
//         .def("threads", &Job::threads, 8, json::as_usize)  // explicit default 8
//         .req("target", &Job::target)
//         .flatten(&Job::limits);
//   }
//
//   enum class Security { tls, starttls };             // names in declaration order
//   inline json::Names<Security> describe(json::Tag<Security>) { return {"tls", "starttls"}; }
//
//   struct Stdio { std::string command; std::vector<std::string> args; };
//   struct Http { std::string url; };
//   struct Off {};                                     // a variant without fields needs no table
//   inline json::Fields<Stdio> describe(json::Tag<Stdio>) {
//     return json::Fields<Stdio>("Stdio").req("command", &Stdio::command).req("args", &Stdio::args);
//   }
//   inline json::Fields<Http> describe(json::Tag<Http>) {
//     return json::Fields<Http>("Http").req("url", &Http::url);
//   }
//   using Transport = std::variant<Stdio, Http, Off>;   // tagged by "kind"
//   inline json::Tagged<Transport> describe(json::Tag<Transport>) {
//     return json::Tagged<Transport>("Transport", "kind")
//         .variant<Stdio>("stdio")                      // messages: struct variant Transport::Stdio
//         .variant<Http>("http")
//         .variant<Off>("off");
//   }
//
// Using:
//
//   Result<Job> job = json::read<Job>(text);            // JSON text: errors end in " at line L column C"
//   Result<Job> arg = json::from_value<Job>(params["job"]);   // an already-parsed value
//   Result<std::string> line = json::write_compact(job);      // declaration order, no whitespace
//   Result<std::string> file = json::write_indented(job);     // declaration order, two-space indent
//   Result<json::Value> reply = json::to_value(job);          // keys in byte order
//
// Any type with a codec works at the top level too: std::vector<Job>,
// std::map<std::string, Job>, Transport, Security, json::Value, ...
//
// Member types with codecs: bool; std::string; integers of 8 to 64 bits;
// double; std::filesystem::path; json::Value (takes anything, null included);
// std::optional, std::vector, std::set (an array in ascending order),
// std::map<std::string, T> (keys in byte order), std::unordered_map<std::string, T>
// (no defined order), std::pair (a two-element array) of those; described
// records, unit enums and tagged enums; and any type T with a json::Custom<T>:
//
//   template <> struct json::Custom<Bytes> {            // base64 text in JSON
//     static Result<void> write(const Bytes& b, json::Sink& out) { out.string(encode(b)); return {}; }
//     static Result<Bytes> read(const json::Content& in) {
//       if (in.kind != json::Content::Kind::string) return fail(json::invalid_type(in, "a string"));
//       return decode(in.string);                        // its error text is the reading error
//     }
//   };
//
// Field rules:
//   req(key, &T::m)            absent fails "missing field `key`"; null only if m is std::optional
//   opt(key, &T::m)            m is std::optional: absent or null -> none; written as null
//   def(key, &T::m[, value])   absent -> value (or what T{} holds); null refused unless m is optional.
//                              Also fills the member when a record's array form ends early:
//                              use def (not opt) for an optional member that may be left out there.
// Write flags (after the member pointer or the default value):
//   json::omit_none            an optional member that is none is left out, key and all
//   json::omit_empty           a member whose .empty() is true is left out
//   json::as_usize             integer messages say "usize" instead of "u64"
//   json::holds(TextKind::id)  what its texts hold, which the page's boundary holds them to
//                              (text_kind.hpp); files and other readers take any text
// Record rules:
//   .flatten(&T::m)            m a described record: its fields become this record's fields;
//                              m a std::map<std::string, json::Value>: collects the members the
//                              table does not list and writes them back at that place
//   .deny_unknown()            an unlisted member fails "unknown field `x`, expected ..."
// Enum rules:
//   Names<E>{...}.otherwise(E::unknown)          an unknown name reads as that variant
//   Tagged<V>(...).otherwise<Unknown>()          an unknown tag reads as that (listed) variant

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/content.hpp"
#include "zqv-core/json/record_codec.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/json/writer.hpp"

namespace zqv::json {

// The field table of record T. See the header comment for the rules.
template <class T>
class Fields {
 public:
  explicit Fields(std::string name = {}) { table_.name = std::move(name); }

  template <class M, class... Flags>
  Fields& req(std::string_view key, M T::*member, Flags... flags) {
    add(key, member, detail::Presence::required, flags...);
    return *this;
  }

  template <class M, class... Flags>
  Fields& opt(std::string_view key, M T::*member, Flags... flags) {
    static_assert(detail::is_optional<M>::value, "opt() takes a std::optional member");
    add(key, member, detail::Presence::optional, flags...);
    table_.fields.back().fill = [](void* m) { static_cast<M*>(m)->reset(); };
    return *this;
  }

  template <class M, class... Flags>
    requires(detail::is_flag_v<Flags> && ...)
  Fields& def(std::string_view key, M T::*member, Flags... flags) {
    add(key, member, detail::Presence::defaulted, flags...);
    return *this;
  }

  template <class M, class D, class... Flags>
    requires(!detail::is_flag_v<std::remove_cvref_t<D>> && (detail::is_flag_v<Flags> && ...))
  Fields& def(std::string_view key, M T::*member, D&& value, Flags... flags) {
    add(key, member, detail::Presence::defaulted, flags...);
    table_.fields.back().fill = [v = M(std::forward<D>(value))](void* m) { *static_cast<M*>(m) = v; };
    return *this;
  }

  template <class M>
  Fields& flatten(M T::*member) {
    const std::size_t base = detail::offset_of(member);
    table_.has_flatten = true;
    if constexpr (std::is_same_v<M, std::map<std::string, Value>>) {
      detail::FieldDesc field;
      field.offset = base;
      field.ops = &detail::ops_for<M>;
      field.collects_rest = true;
      table_.fields.push_back(std::move(field));
    } else {
      static_assert(detail::RecordType<M>, "flatten() takes a described record or a map of values");
      const detail::RecordTable& from = detail::record_table<M>();
      for (detail::FieldDesc field : from.fields) {
        field.offset += base;
        field.from = &from;
        table_.fields.push_back(std::move(field));
      }
    }
    return *this;
  }

  Fields& deny_unknown() {
    table_.deny_unknown = true;
    return *this;
  }

  detail::RecordTable finish() { return std::move(table_); }

 private:
  template <class M, class... Flags>
  void add(std::string_view key, M T::*member, detail::Presence presence, Flags... flags) {
    static_assert((detail::is_flag_v<Flags> && ...), "unknown field flag");
    detail::FieldDesc field;
    field.key = std::string(key);
    field.offset = detail::offset_of(member);
    field.ops = &detail::ops_for<M>;
    field.presence = presence;
    if constexpr ((std::is_same_v<Flags, OmitNone> || ...)) {
      static_assert(detail::is_optional<M>::value, "omit_none needs a std::optional member");
      field.omit = &detail::erased_is_none<M>;
    }
    if constexpr ((std::is_same_v<Flags, OmitEmpty> || ...)) field.omit = &detail::erased_is_empty<M>;
    if constexpr ((std::is_same_v<Flags, AsUsize> || ...)) field.word = "usize";
    (
        [&field](const auto& flag) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(flag)>, Holds>) field.text = flag.kind;
        }(flags),
        ...);
    table_.fields.push_back(std::move(field));
  }

  detail::RecordTable table_;
};

// The JSON names of unit enum E, in declaration order (E's values 0, 1, ...).
template <class E>
class Names {
 public:
  Names(std::initializer_list<const char*> names) {
    for (const char* n : names) table_.names.emplace_back(n);
  }
  Names& otherwise(E fallback) {
    table_.fallback = static_cast<std::size_t>(fallback);
    return *this;
  }
  detail::NameTable finish() { return std::move(table_); }

 private:
  detail::NameTable table_;
};

// Tagged enum over std::variant<Alts...>: the tag member names the variant,
// the variant's own fields sit beside it.
template <class... Alts>
class Tagged<std::variant<Alts...>> {
  using V = std::variant<Alts...>;

 public:
  Tagged(std::string name, std::string tag) {
    table_.name = std::move(name);
    table_.tag = std::move(tag);
    table_.index = [](const void* v) { return static_cast<const V*>(v)->index(); };
  }

  // `label` is the variant's name in messages; by default the tag value with
  // its first letter in upper case ("remoteServer" -> "RemoteServer").
  template <class A>
  Tagged& variant(std::string name, std::string label = {}) {
    constexpr std::size_t index = detail::alternative_index<A, Alts...>();
    static_assert(index < sizeof...(Alts), "not an alternative of this variant");
    if (label.empty()) {
      label = name;
      if (!label.empty() && label[0] >= 'a' && label[0] <= 'z') label[0] = char(label[0] - 'a' + 'A');
    }
    detail::VariantDesc d;
    d.name = std::move(name);
    d.label = table_.name + "::" + label;
    if constexpr (detail::RecordType<A>) {
      d.body = &detail::record_table<A>();
    } else {
      static_assert(std::is_empty_v<A>, "a variant with fields needs describe(json::Tag<A>)");
      d.body = &detail::empty_table();
    }
    d.alternative = index;
    d.emplace = [](void* v) -> void* { return &static_cast<V*>(v)->template emplace<index>(); };
    d.get = [](const void* v) -> const void* { return &std::get<index>(*static_cast<const V*>(v)); };
    table_.variants.push_back(std::move(d));
    return *this;
  }

  // An unknown tag reads as variant A (already listed); its other members are dropped.
  template <class A>
  Tagged& otherwise() {
    constexpr std::size_t index = detail::alternative_index<A, Alts...>();
    for (std::size_t i = 0; i < table_.variants.size(); ++i)
      if (table_.variants[i].alternative == index) table_.fallback = i;
    return *this;
  }

  detail::TaggedTable finish() { return std::move(table_); }

 private:
  detail::TaggedTable table_;
};

// ---- Entry points ---------------------------------------------------------

// Reads T from JSON text.
template <class T>
Result<T> read(std::string_view text) {
  T out{};
  ZQV_CHECK(detail::read_text(text, detail::ops_for<T>, &out));
  return out;
}

// Reads T like `read`, for text that may carry secrets: a failure's text
// quotes no value of the text; it names the field and what was expected
// ("field `secrets`: invalid type: string, expected a map at line 1 column 30").
template <class T>
Result<T> read_without_values(std::string_view text) {
  T out{};
  ZQV_CHECK(detail::read_text(text, detail::ops_for<T>, &out, false));
  return out;
}

// Reads T from an already-parsed value (command arguments).
template <class T>
Result<T> from_value(const Value& value) {
  T out{};
  ZQV_CHECK(detail::read_value_root(value, detail::ops_for<T>, &out));
  return out;
}

// Reads T from a value the page sent, as the page's boundary does: a failure
// names what the page knows, each member by its JSON key ("field `schedule`:
// missing field `start`") and what was expected by its JSON form ("an
// object", "`small` or `large`"), never a type of the app's ("struct Task").
template <class T>
Result<T> from_page_value(const Value& value) {
  T out{};
  ZQV_CHECK(detail::read_value_root(value, detail::ops_for<T>, &out, true));
  return out;
}

// Reads T from buffered content (members of a tagged message read after its tag).
template <class T>
Result<T> from_content(const Content& content) {
  T out{};
  ZQV_CHECK(detail::read_content_root(content, detail::ops_for<T>, &out));
  return out;
}

// Writes through any writer; on failure the writer's output must be dropped.
template <class T>
Result<void> write(const T& value, Sink& out) {
  return detail::Codec<T>::write(value, out);
}

template <class T>
Result<std::string> write_compact(const T& value) {
  std::string text;
  ZQV_CHECK(detail::append_compact(detail::ops_for<T>, &value, text));
  return text;
}

// Appends the compact text to `out`; on failure `out` is left as it was.
template <class T>
Result<void> append_compact(const T& value, std::string& out) {
  return detail::append_compact(detail::ops_for<T>, &value, out);
}

template <class T>
Result<std::string> write_indented(const T& value) {
  IndentedWriter writer;
  ZQV_CHECK(detail::Codec<T>::write(value, writer));
  return writer.take();
}

// What T's JSON is (the record, enum and field tables its codec uses).
template <class T>
const Shape& shape_of() {
  return detail::shape_of<T>();
}

template <class T>
Result<Value> to_value(const T& value) {
  ValueBuilder builder;
  ZQV_CHECK(detail::Codec<T>::write(value, builder));
  return builder.take();
}

}  // namespace zqv::json
