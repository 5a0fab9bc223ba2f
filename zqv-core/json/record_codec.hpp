#pragma once
// The machinery under the record codecs (record.hpp): one type-erased codec
// per member type, the field, name and variant tables that the declarations
// build, and the non-template engine they call. Include record.hpp, not this.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/content.hpp"
#include "zqv-core/json/text_kind.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/json/writer.hpp"

namespace zqv::json {

// The argument of `describe`, found by argument-dependent lookup in the
// namespace of the described type.
template <class T>
struct Tag {};

template <class T>
class Fields;
template <class E>
class Names;
template <class V>
class Tagged;
struct Shape;

// A member type with a JSON form of its own: specialize with
//   using As = std::string;  // the type whose JSON form it shares, for descriptions
//   static Result<void> write(const T&, Sink&);
//   static Result<T> read(const Content&);
template <class T>
struct Custom;

// "invalid type: <what was found>, expected <expected>", for Custom readers.
Error invalid_type(const Content& found, std::string_view expected);

// Write flags.
struct OmitNone {};
struct OmitEmpty {};
struct AsUsize {};
inline constexpr OmitNone omit_none{};
inline constexpr OmitEmpty omit_empty{};
inline constexpr AsUsize as_usize{};
// What a text member (or the texts of a list or map member) holds; the
// page's boundary holds it to that kind's bound, no other reader does.
struct Holds {
  TextKind kind;
};
constexpr Holds holds(TextKind kind) { return {kind}; }

namespace detail {

struct ReadCtx;  // reader state (record.cpp)

// One codec per member type, type-erased so that a field table is a plain
// vector of descriptors and the rules live in one non-template engine.
struct Ops {
  Result<void> (*write)(const void* self, Sink& out);
  bool (*read)(void* self, const Content& in, ReadCtx& ctx);
  bool (*is_none)(const void* self);  // set for std::optional only
  const Shape& (*shape)();
};

enum class Presence : std::uint8_t { required, optional, defaulted };

struct FieldDesc {
  std::string key;
  std::size_t offset = 0;
  const Ops* ops = nullptr;
  Presence presence = Presence::required;
  bool collects_rest = false;                  // a flattened map of unlisted members
  bool (*omit)(const void* member) = nullptr;  // leave the key out when true
  std::function<void(void*)> fill;             // sets an absent member (none or a default)
  const char* word = nullptr;                  // number word override ("usize")
  TextKind text = TextKind::unset;             // what its texts hold (json::holds)
  const struct RecordTable* from = nullptr;    // the flattened record the field came from
};

struct RecordTable {
  std::string name;
  std::vector<FieldDesc> fields;
  bool deny_unknown = false;
  bool has_flatten = false;  // such a record has no array form
};

struct NameTable {
  std::vector<std::string> names;
  std::optional<std::size_t> fallback;
};

struct VariantDesc {
  std::string name;   // the tag's value
  std::string label;  // "Transport::Stdio", for messages
  const RecordTable* body = nullptr;
  std::size_t alternative = 0;  // index in the std::variant
  void* (*emplace)(void* variant) = nullptr;
  const void* (*get)(const void* variant) = nullptr;
};

struct TaggedTable {
  std::string name;
  std::string tag;
  std::vector<VariantDesc> variants;  // declaration order
  std::optional<std::size_t> fallback;
  std::size_t (*index)(const void* variant) = nullptr;  // the held alternative
};

}  // namespace detail

// What a type's JSON is, for the tools that describe the program's records
// (the boundary listing). It points at the codec's own tables, so a
// description can't say other than what the codec reads and writes.
struct Shape {
  enum class Kind : std::uint8_t {
    boolean,
    string,
    integer,
    number,
    path,
    value,  // any JSON, null included
    optional,
    list,
    set,
    map,  // keyed by text
    pair,
    record,
    names,   // a unit enum: one of its names
    tagged,  // a tagged enum
  };
  Kind kind = Kind::value;
  const Shape& (*element)() = nullptr;  // optional, list, set, map: the element; pair: the first
  const Shape& (*second)() = nullptr;   // pair
  const detail::RecordTable& (*record)() = nullptr;
  const detail::NameTable& (*names)() = nullptr;
  const detail::TaggedTable& (*tagged)() = nullptr;
  const char* word = nullptr;  // integer: "u8" ... "i64"
  // map: what its keys hold and the most members it may have, which the
  // page's boundary holds a map it sends to (text_kind.hpp)
  TextKind keys = TextKind::unset;
  std::size_t max_members = 0;
};

namespace detail {

// The engine (record.cpp).
Result<void> write_record(const RecordTable& table, const void* record, Sink& out);
bool read_record(const RecordTable& table, void* record, const Content& in, ReadCtx& ctx);
Result<void> write_unit(const NameTable& table, std::size_t index, Sink& out);
bool read_unit(const NameTable& table, std::size_t& index, const Content& in, ReadCtx& ctx);
Result<void> write_tagged(const TaggedTable& table, const void* variant, Sink& out);
bool read_tagged(const TaggedTable& table, void* variant, const Content& in, ReadCtx& ctx);

bool read_bool(bool& out, const Content& in, ReadCtx& ctx);
bool read_string(std::string& out, const Content& in, ReadCtx& ctx);
bool read_path(std::filesystem::path& out, const Content& in, ReadCtx& ctx);
bool read_unsigned(std::uint64_t& out, std::uint64_t max, const char* word, const Content& in, ReadCtx& ctx);
bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, const char* word, const Content& in,
                 ReadCtx& ctx);
bool read_f64(double& out, const Content& in, ReadCtx& ctx);
bool read_value(Value& out, const Content& in, ReadCtx& ctx);
// The elements of an array, or null after failing with "expected a sequence".
const std::vector<Content>* sequence(const Content& in, ReadCtx& ctx);
// The members of an object, or null after failing with "expected a map".
const std::vector<Content::Member>* map(const Content& in, ReadCtx& ctx);
// The two elements of a pair, or null after failing.
const Content* pair(const Content& in, ReadCtx& ctx);
Result<void> write_path(const std::filesystem::path& path, Sink& out);
// Fails with a Custom reader's error text, placed at `in`.
bool fail_custom(const Error& error, const Content& in, ReadCtx& ctx);

Result<void> read_text(std::string_view text, const Ops& ops, void* out, bool values_shown = true);
// `page_words`: a failure names what the page knows (record.hpp, from_page_value).
Result<void> read_value_root(const Value& value, const Ops& ops, void* out, bool page_words = false);
Result<void> read_content_root(const Content& content, const Ops& ops, void* out);
Result<void> append_compact(const Ops& ops, const void* in, std::string& out);

template <class T>
concept Described = requires { describe(Tag<T>{}); };

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};
template <class T>
struct is_fields : std::false_type {};
template <class T>
struct is_fields<Fields<T>> : std::true_type {};

template <class T>
concept RecordType = Described<T> && is_fields<decltype(describe(Tag<T>{}))>::value;
template <class T>
concept UnitEnum = std::is_enum_v<T> && Described<T>;
template <class T>
concept TaggedEnum = is_variant<T>::value && Described<T>;

template <class T>
const RecordTable& record_table() {
  static const RecordTable table = describe(Tag<T>{}).finish();
  return table;
}
template <class E>
const NameTable& name_table() {
  static const NameTable table = describe(Tag<E>{}).finish();
  return table;
}
template <class V>
const TaggedTable& tagged_table() {
  static const TaggedTable table = describe(Tag<V>{}).finish();
  return table;
}

template <class M>
struct Codec {
  static_assert(sizeof(M) == 0, "no JSON codec for this type: declare describe(json::Tag<T>) beside it");
};

// The shape of M's JSON, made once.
template <class M>
const Shape& shape_of() {
  static const Shape shape = Codec<M>::shape();
  return shape;
}

template <>
struct Codec<bool> {
  static Result<void> write(const bool& v, Sink& out) {
    out.boolean(v);
    return {};
  }
  static bool read(bool& v, const Content& in, ReadCtx& ctx) { return read_bool(v, in, ctx); }
  static Shape shape() { return {.kind = Shape::Kind::boolean}; }
};

template <>
struct Codec<std::string> {
  static Result<void> write(const std::string& v, Sink& out) {
    out.string(v);
    return {};
  }
  static bool read(std::string& v, const Content& in, ReadCtx& ctx) { return read_string(v, in, ctx); }
  static Shape shape() { return {.kind = Shape::Kind::string}; }
};

template <>
struct Codec<double> {
  static Result<void> write(const double& v, Sink& out) {
    out.f64(v);
    return {};
  }
  static bool read(double& v, const Content& in, ReadCtx& ctx) { return read_f64(v, in, ctx); }
  static Shape shape() { return {.kind = Shape::Kind::number}; }
};

template <>
struct Codec<std::filesystem::path> {
  static Result<void> write(const std::filesystem::path& v, Sink& out) { return write_path(v, out); }
  static bool read(std::filesystem::path& v, const Content& in, ReadCtx& ctx) { return read_path(v, in, ctx); }
  static Shape shape() { return {.kind = Shape::Kind::path}; }
};

template <>
struct Codec<Value> {
  static Result<void> write(const Value& v, Sink& out) {
    out.value(v);
    return {};
  }
  static bool read(Value& v, const Content& in, ReadCtx& ctx) { return read_value(v, in, ctx); }
  static Shape shape() { return {.kind = Shape::Kind::value}; }
};

template <class N>
constexpr const char* number_word() {
  if constexpr (std::is_unsigned_v<N>) {
    if constexpr (sizeof(N) == 1) return "u8";
    else if constexpr (sizeof(N) == 2) return "u16";
    else if constexpr (sizeof(N) == 4) return "u32";
    else return "u64";
  } else {
    if constexpr (sizeof(N) == 1) return "i8";
    else if constexpr (sizeof(N) == 2) return "i16";
    else if constexpr (sizeof(N) == 4) return "i32";
    else return "i64";
  }
}

template <class N>
  requires(std::is_integral_v<N> && !std::is_same_v<N, bool> && !std::is_same_v<N, char>)
struct Codec<N> {
  static Result<void> write(const N& v, Sink& out) {
    if constexpr (std::is_unsigned_v<N>) out.u64(v);
    else out.i64(v);
    return {};
  }
  static bool read(N& v, const Content& in, ReadCtx& ctx) {
    if constexpr (std::is_unsigned_v<N>) {
      std::uint64_t n = 0;
      if (!read_unsigned(n, std::numeric_limits<N>::max(), number_word<N>(), in, ctx)) return false;
      v = static_cast<N>(n);
    } else {
      std::int64_t n = 0;
      if (!read_signed(n, std::numeric_limits<N>::min(), std::numeric_limits<N>::max(), number_word<N>(), in, ctx))
        return false;
      v = static_cast<N>(n);
    }
    return true;
  }
  static Shape shape() { return {.kind = Shape::Kind::integer, .word = number_word<N>()}; }
};

template <class T>
struct Codec<std::optional<T>> {
  static Result<void> write(const std::optional<T>& v, Sink& out) {
    if (!v) {
      out.null();
      return {};
    }
    return Codec<T>::write(*v, out);
  }
  static bool read(std::optional<T>& v, const Content& in, ReadCtx& ctx) {
    if (in.kind == Content::Kind::null) {
      v.reset();
      return true;
    }
    v.emplace();
    return Codec<T>::read(*v, in, ctx);
  }
  static Shape shape() { return {.kind = Shape::Kind::optional, .element = &shape_of<T>}; }
};

// Lists and sets are the same JSON array; only how an element goes in differs.
template <class C>
struct SequenceCodec {
  using T = typename C::value_type;
  static Result<void> write(const C& v, Sink& out) {
    out.begin_array();
    for (const T& item : v) ZQV_CHECK(Codec<T>::write(item, out));
    out.end_array();
    return {};
  }
  static bool read(C& v, const Content& in, ReadCtx& ctx) {
    const std::vector<Content>* items = sequence(in, ctx);
    if (items == nullptr) return false;
    v.clear();
    if constexpr (requires { v.reserve(items->size()); }) v.reserve(items->size());
    for (const Content& item : *items) {
      T element{};
      if (!Codec<T>::read(element, item, ctx)) return false;
      v.insert(v.end(), std::move(element));
    }
    return true;
  }
};

template <class T>
struct Codec<std::vector<T>> : SequenceCodec<std::vector<T>> {
  static Shape shape() { return {.kind = Shape::Kind::list, .element = &shape_of<T>}; }
};

template <class T>
struct Codec<std::set<T>> : SequenceCodec<std::set<T>> {
  static Shape shape() { return {.kind = Shape::Kind::set, .element = &shape_of<T>}; }
};

// A JSON object keyed by text, read into an ordered or a hashed map alike.
template <class M>
struct TextKeyedCodec {
  using T = typename M::mapped_type;
  static Result<void> write(const M& v, Sink& out) {
    out.begin_object();
    for (const auto& [k, item] : v) {
      out.key(k);
      ZQV_CHECK(Codec<T>::write(item, out));
    }
    out.end_object();
    return {};
  }
  static bool read(M& v, const Content& in, ReadCtx& ctx) {
    const std::vector<Content::Member>* members = map(in, ctx);
    if (members == nullptr) return false;
    v.clear();
    for (const Content::Member& m : *members) {
      T item{};
      if (!Codec<T>::read(item, m.value, ctx)) return false;
      v.insert_or_assign(m.key, std::move(item));
    }
    return true;
  }
  static Shape shape() {
    return {.kind = Shape::Kind::map, .element = &shape_of<T>, .keys = kMapKeyKind, .max_members = kMaxMapMembers};
  }
};

template <class T>
struct Codec<std::map<std::string, T>> : TextKeyedCodec<std::map<std::string, T>> {};

template <class T>
struct Codec<std::unordered_map<std::string, T>> : TextKeyedCodec<std::unordered_map<std::string, T>> {};

template <class T>
  requires requires { sizeof(Custom<T>); }
struct Codec<T> {
  static Result<void> write(const T& v, Sink& out) { return Custom<T>::write(v, out); }
  static bool read(T& v, const Content& in, ReadCtx& ctx) {
    Result<T> r = Custom<T>::read(in);
    if (!r) return fail_custom(r.error(), in, ctx);
    v = std::move(r).value();
    return true;
  }
  static Shape shape() {
    static_assert(
        requires { typename Custom<T>::As; }, "a json::Custom names the type its JSON form is that of: As");
    return shape_of<typename Custom<T>::As>();
  }
};

template <class A, class B>
struct Codec<std::pair<A, B>> {
  static Result<void> write(const std::pair<A, B>& v, Sink& out) {
    out.begin_array();
    ZQV_CHECK(Codec<A>::write(v.first, out));
    ZQV_CHECK(Codec<B>::write(v.second, out));
    out.end_array();
    return {};
  }
  static bool read(std::pair<A, B>& v, const Content& in, ReadCtx& ctx) {
    const Content* items = pair(in, ctx);
    return items != nullptr && Codec<A>::read(v.first, items[0], ctx) && Codec<B>::read(v.second, items[1], ctx);
  }
  static Shape shape() { return {.kind = Shape::Kind::pair, .element = &shape_of<A>, .second = &shape_of<B>}; }
};

template <class T>
  requires RecordType<T>
struct Codec<T> {
  static Result<void> write(const T& v, Sink& out) { return write_record(record_table<T>(), &v, out); }
  static bool read(T& v, const Content& in, ReadCtx& ctx) { return read_record(record_table<T>(), &v, in, ctx); }
  static Shape shape() { return {.kind = Shape::Kind::record, .record = &record_table<T>}; }
};

template <class E>
  requires UnitEnum<E>
struct Codec<E> {
  static Result<void> write(const E& v, Sink& out) {
    return write_unit(name_table<E>(), static_cast<std::size_t>(v), out);
  }
  static bool read(E& v, const Content& in, ReadCtx& ctx) {
    std::size_t index = 0;
    if (!read_unit(name_table<E>(), index, in, ctx)) return false;
    v = static_cast<E>(index);
    return true;
  }
  static Shape shape() { return {.kind = Shape::Kind::names, .names = &name_table<E>}; }
};

template <class V>
  requires TaggedEnum<V>
struct Codec<V> {
  static Result<void> write(const V& v, Sink& out) { return write_tagged(tagged_table<V>(), &v, out); }
  static bool read(V& v, const Content& in, ReadCtx& ctx) { return read_tagged(tagged_table<V>(), &v, in, ctx); }
  static Shape shape() { return {.kind = Shape::Kind::tagged, .tagged = &tagged_table<V>}; }
};

template <class M>
Result<void> erased_write(const void* self, Sink& out) {
  return Codec<M>::write(*static_cast<const M*>(self), out);
}
template <class M>
bool erased_read(void* self, const Content& in, ReadCtx& ctx) {
  return Codec<M>::read(*static_cast<M*>(self), in, ctx);
}
template <class M>
bool erased_is_none(const void* self) {
  return !static_cast<const M*>(self)->has_value();
}
template <class M>
bool erased_is_empty(const void* self) {
  return static_cast<const M*>(self)->empty();
}

template <class M>
constexpr bool (*is_none_for())(const void*) {
  if constexpr (is_optional<M>::value) return &erased_is_none<M>;
  else return nullptr;
}

template <class M>
inline constexpr Ops ops_for{&erased_write<M>, &erased_read<M>, is_none_for<M>(), &shape_of<M>};

// A default-constructed instance used to measure member offsets once per type.
template <class T>
const T& probe() {
  static const T instance{};
  return instance;
}
template <class T, class M>
std::size_t offset_of(M T::*member) {
  const T& p = probe<T>();
  return static_cast<std::size_t>(reinterpret_cast<const char*>(&(p.*member)) - reinterpret_cast<const char*>(&p));
}

template <class T>
inline constexpr bool is_flag_v = std::is_same_v<T, OmitNone> || std::is_same_v<T, OmitEmpty> ||
                                  std::is_same_v<T, AsUsize> || std::is_same_v<T, Holds>;

template <class A, class... Alts>
constexpr std::size_t alternative_index() {
  constexpr bool found[] = {std::is_same_v<A, Alts>...};
  for (std::size_t i = 0; i < sizeof...(Alts); ++i)
    if (found[i]) return i;
  return sizeof...(Alts);
}

const RecordTable& empty_table();

}  // namespace detail

}  // namespace zqv::json
