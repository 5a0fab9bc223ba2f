// The record engine: one set of reading rules and one writer walk for every
// record, unit enum and tagged enum of the program.
//
// Reading happens on one of three roads that share the rules and differ only
// in a few messages:
//   text     - a document's text (parsed to Content first); messages carry a position
//   value    - an already-parsed json::Value (command arguments)
//   buffered - the members of a tagged object, read after its tag was found

#include <algorithm>

#include "zqv-core/json/detail/syntax.hpp"
#include "zqv-core/json/format.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::json::detail {

enum class Road : std::uint8_t { text, value, buffered };

struct ReadCtx {
  Road road = Road::value;
  std::string_view text;
  // Inside buffered content read from text, every error reports the end of
  // the enclosing tagged object: that is where reading of it stopped.
  std::optional<std::size_t> pinned;
  const char* word = nullptr;  // number word of the field being read, when overridden

  // Off for text that may carry secrets: a failure then names no value it
  // read, and says in which field it happened instead.
  bool values_shown = true;
  // On for a value the page sent: a failure says in which field it happened,
  // and names what was expected by its JSON form, not by the app's types.
  bool page_words = false;
  std::string field;  // the record keys down to the failure, outermost first

  std::string message;
  std::size_t offset = 0;

  bool fail(std::string text_of_error, std::size_t at) {
    message = std::move(text_of_error);
    offset = pinned ? *pinned : at;
    return false;
  }
  // Called as a failure unwinds out of the member `key` of a record.
  bool failed_in(std::string_view key) {
    if (!values_shown || page_words) field = field.empty() ? std::string(key) : std::string(key) + "." + field;
    return false;
  }
};

namespace {

using Kind = Content::Kind;

// "struct Name" or "struct variant Enum::Name", formatted only on failure;
// in the page's words "an object".
struct Expecting {
  std::string_view kind;
  std::string_view name;
  std::string text(const ReadCtx& ctx) const {
    if (ctx.page_words) return "an object";
    std::string s(kind);
    s += ' ';
    s += name;
    return s;
  }
};

}  // namespace

std::string found(const Content& c, bool value_shown) {
  if (!value_shown) {
    switch (c.kind) {
      case Kind::null: return "null";
      case Kind::boolean: return "boolean";
      case Kind::u64:
      case Kind::i64: return "integer";
      case Kind::f64: return "floating point";
      case Kind::string: return "string";
      case Kind::array: return "sequence";
      case Kind::object: return "map";
    }
  }
  std::string s;
  switch (c.kind) {
    case Kind::null: return "null";
    case Kind::boolean: return c.boolean ? "boolean `true`" : "boolean `false`";
    case Kind::u64:
      s = "integer `";
      format::append_u64(s, c.u64);
      return s + "`";
    case Kind::i64:
      s = "integer `";
      format::append_i64(s, c.i64);
      return s + "`";
    case Kind::f64:
      s = "floating point `";
      format::append_f64(s, c.f64, false);
      return s + "`";
    case Kind::string: return "string " + text::escaped_quote(c.string);
    case Kind::array: return "sequence";
    case Kind::object: return "map";
  }
  return {};
}

namespace {

// Where a wrong-typed value is reported on the text road: after a scalar,
// which was read to name it; before a container, which was only peeked at.
std::size_t type_offset(const Content& c) { return c.kind == Kind::array || c.kind == Kind::object ? c.begin : c.end; }

bool invalid_type(const Content& c, std::string_view expected, ReadCtx& ctx) {
  std::string m = "invalid type: " + found(c, ctx.values_shown) + ", expected ";
  m += expected;
  return ctx.fail(std::move(m), type_offset(c));
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
template <class Names>
std::string one_of(const Names& names) {
  std::string s;
  if (names.size() > 2) s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += names.size() == 2 ? " or " : ", ";
    s += '`';
    s += names[i];
    s += '`';
  }
  return s;
}

std::string quoted_name(std::string_view prefix, std::string_view name) {
  std::string s(prefix);
  s += " `";
  s += text::quoted_input(name);
  s += '`';
  return s;
}

bool unknown_variant(std::string_view name, const std::vector<std::string>& names, std::size_t at, ReadCtx& ctx) {
  std::string m = ctx.values_shown ? quoted_name("unknown variant", name) : std::string("unknown variant");
  m += names.empty() ? ", there are no variants" : ", expected " + one_of(names);
  return ctx.fail(std::move(m), at);
}

std::string plural(std::size_t n, std::string_view word) {
  std::string s = std::to_string(n);
  s += ' ';
  s += word;
  if (n != 1) s += 's';
  return s;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
  std::string s = "invalid length " + std::to_string(n) + ", expected ";
  s += expected;
  return s;
}

// An array with more elements than its reader takes.
bool too_long(const std::vector<Content>& all, std::size_t first_extra, std::size_t taken, ReadCtx& ctx) {
  switch (ctx.road) {
    case Road::text: return ctx.fail("trailing characters", all[first_extra].begin + 1);
    case Road::value: return ctx.fail(invalid_length(all.size(), "fewer elements in array"), 0);
    case Road::buffered: break;
  }
  return ctx.fail(invalid_length(all.size() - (first_extra - taken), plural(taken, "element") + " in sequence"), 0);
}

char* member_of(void* record, const FieldDesc& f) { return static_cast<char*>(record) + f.offset; }
const char* member_of(const void* record, const FieldDesc& f) { return static_cast<const char*>(record) + f.offset; }

bool read_member(const FieldDesc& f, void* record, const Content& in, ReadCtx& ctx) {
  ctx.word = f.word;
  const bool ok = f.ops->read(member_of(record, f), in, ctx);
  ctx.word = nullptr;
  return ok;
}

// Gives an absent member its absence value: none, an explicit default, or
// what the freshly constructed record already holds.
void fill_absent(const FieldDesc& f, void* record) {
  if (f.fill) f.fill(member_of(record, f));
}

// Which fields were seen while reading one object.
class Seen {
 public:
  explicit Seen(std::size_t n) : many_(n > 64 ? n : 0, false) {}
  bool test(std::size_t i) const { return many_.empty() ? (few_ >> i) & 1 : many_[i]; }
  void set(std::size_t i) {
    if (many_.empty()) few_ |= std::uint64_t{1} << i;
    else many_[i] = true;
  }

 private:
  std::uint64_t few_ = 0;
  std::vector<bool> many_;
};

// Object form. `skip` is a member already consumed by the caller (the tag).
bool read_object(const RecordTable& t, void* record, const Content& in, ReadCtx& ctx, const Content::Member* skip) {
  const std::size_t n = t.fields.size();
  Seen seen(n);
  const FieldDesc* rest = nullptr;
  for (const FieldDesc& f : t.fields)
    if (f.collects_rest) rest = &f;

  for (const Content::Member& m : in.members) {
    if (&m == skip) continue;
    std::size_t i = 0;
    while (i < n && (t.fields[i].collects_rest || t.fields[i].key != m.key)) ++i;
    if (i == n) {
      if (rest != nullptr) {
        auto& extra = *reinterpret_cast<std::map<std::string, Value>*>(member_of(record, *rest));
        extra.insert_or_assign(m.key, value_of(m.value));
      } else if (t.deny_unknown) {
        std::vector<std::string_view> keys;
        for (const FieldDesc& f : t.fields)
          if (!f.collects_rest) keys.push_back(f.key);
        std::string msg = quoted_name("unknown field", m.key);
        msg += keys.empty() ? ", there are no fields" : ", expected " + one_of(keys);
        return ctx.fail(std::move(msg), m.key_end);
      }
      continue;
    }
    if (seen.test(i)) return ctx.fail(quoted_name("duplicate field", m.key), m.key_end);
    seen.set(i);
    if (!read_member(t.fields[i], record, m.value, ctx)) return ctx.failed_in(m.key);
  }

  for (std::size_t i = 0; i < n; ++i) {
    const FieldDesc& f = t.fields[i];
    if (f.collects_rest || seen.test(i)) continue;
    if (f.presence == Presence::required) return ctx.fail(quoted_name("missing field", f.key), in.end);
    fill_absent(f, record);
  }
  return true;
}

// Array form: members by declaration order, from elements [first, end) of `in`.
bool read_positional(const RecordTable& t, void* record, const Content& in, std::size_t first, ReadCtx& ctx,
                     const Expecting& expecting) {
  const std::size_t given = in.elements.size() - first;
  const std::size_t n = t.fields.size();
  for (std::size_t i = 0; i < n; ++i) {
    const FieldDesc& f = t.fields[i];
    if (i < given) {
      if (!read_member(f, record, in.elements[first + i], ctx)) return ctx.failed_in(f.key);
    } else if (f.presence == Presence::defaulted) {
      fill_absent(f, record);
    } else {
      const std::string expected = ctx.page_words ? "an array of " + plural(n, "element")
                                                  : expecting.text(ctx) + " with " + plural(n, "element");
      return ctx.fail(invalid_length(i, expected), in.end);
    }
  }
  if (given > n) return too_long(in.elements, first + n, n, ctx);
  return true;
}

bool read_fields(const RecordTable& t, void* record, const Content& in, ReadCtx& ctx, const Expecting& expecting) {
  if (in.kind == Kind::object) return read_object(t, record, in, ctx, nullptr);
  if (in.kind == Kind::array && !t.has_flatten) return read_positional(t, record, in, 0, ctx, expecting);
  return invalid_type(in, expecting.text(ctx), ctx);
}

std::optional<std::size_t> find_name(const std::vector<std::string>& names, std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return std::nullopt;
}

// A unit enum's name; `at` is where an unknown one is reported.
bool unit_name(const NameTable& t, std::size_t& index, std::string_view name, std::size_t at, ReadCtx& ctx) {
  if (auto i = find_name(t.names, name)) {
    index = *i;
    return true;
  }
  if (t.fallback) {
    index = *t.fallback;
    return true;
  }
  return unknown_variant(name, t.names, at, ctx);
}

std::size_t skip_whitespace(std::string_view text, std::size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\n' || text[i] == '\t' || text[i] == '\r')) ++i;
  return i;
}

// The tag of a tagged object: a variant name, or on the buffered road also a
// variant's position. Sets `index` to the declared variant, or to npos for an
// unknown tag that falls back.
bool tag_variant(const TaggedTable& t, const Content& tag, std::size_t& index, ReadCtx& ctx) {
  const std::size_t n = t.variants.size();
  if (tag.kind == Kind::string) {
    for (std::size_t i = 0; i < n; ++i)
      if (t.variants[i].name == tag.string) {
        index = i;
        return true;
      }
    if (t.fallback) {
      index = std::string::npos;
      return true;
    }
    std::vector<std::string> names;
    for (const VariantDesc& v : t.variants) names.push_back(v.name);
    return unknown_variant(tag.string, names, tag.end, ctx);
  }
  if (tag.kind == Kind::u64 && ctx.road == Road::buffered) {
    if (tag.u64 < n) {
      index = static_cast<std::size_t>(tag.u64);
      return true;
    }
    return ctx.fail(
        "invalid value: " + found(tag, ctx.values_shown) + ", expected variant index 0 <= i < " + std::to_string(n),
        tag.end);
  }
  return invalid_type(tag, "variant identifier", ctx);
}

// Reads the body of the chosen variant on the buffered road.
bool read_variant_body(const TaggedTable& t, std::size_t index, void* variant, const Content& in,
                       const Content::Member* tag, ReadCtx& ctx) {
  if (index == std::string::npos) {
    t.variants[*t.fallback].emplace(variant);  // unknown tag: the rest is dropped
    return true;
  }
  const VariantDesc& d = t.variants[index];
  void* body = d.emplace(variant);
  const Road road = ctx.road;
  const std::optional<std::size_t> pinned = ctx.pinned;
  if (road == Road::text && !pinned) ctx.pinned = in.end;
  ctx.road = Road::buffered;
  const Expecting expecting{"struct variant", d.label};
  const bool ok = in.kind == Kind::object ? read_object(*d.body, body, in, ctx, tag)
                                          : read_positional(*d.body, body, in, 1, ctx, expecting);
  ctx.road = road;
  ctx.pinned = pinned;
  return ok;
}

Result<void> write_fields(const RecordTable& t, const void* record, Sink& out) {
  for (const FieldDesc& f : t.fields) {
    const char* member = member_of(record, f);
    if (f.collects_rest) {
      for (const auto& [k, v] : *reinterpret_cast<const std::map<std::string, Value>*>(member)) {
        out.key(k);
        out.value(v);
      }
      continue;
    }
    if (f.omit != nullptr && f.omit(member)) continue;
    out.key(f.key);
    ZQV_CHECK(f.ops->write(member, out));
  }
  return {};
}

Result<void> finish_read(bool ok, ReadCtx& ctx) {
  if (ok) return {};
  if (!ctx.field.empty()) ctx.message = "field `" + ctx.field + "`: " + ctx.message;
  if (ctx.road == Road::text) return fail(syntax::with_position(ctx.message, ctx.text, ctx.offset));
  return fail(std::move(ctx.message));
}

}  // namespace

const RecordTable& empty_table() {
  static const RecordTable table;
  return table;
}

// ---- records ----

Result<void> write_record(const RecordTable& table, const void* record, Sink& out) {
  out.begin_object();
  ZQV_CHECK(write_fields(table, record, out));
  out.end_object();
  return {};
}

bool read_record(const RecordTable& table, void* record, const Content& in, ReadCtx& ctx) {
  return read_fields(table, record, in, ctx, Expecting{"struct", table.name});
}

// ---- unit enums ----

Result<void> write_unit(const NameTable& table, std::size_t index, Sink& out) {
  if (index >= table.names.size()) return fail("enum value out of range");
  out.string(table.names[index]);
  return {};
}

bool read_unit(const NameTable& table, std::size_t& index, const Content& in, ReadCtx& ctx) {
  if (in.kind == Kind::string) return unit_name(table, index, in.string, in.end, ctx);
  const bool text = ctx.road == Road::text;
  if (in.kind != Kind::object) {
    if (text) return ctx.fail("expected value", in.begin + 1);
    return invalid_type(in, ctx.page_words && !table.names.empty() ? one_of(table.names) : "string or map", ctx);
  }
  // {"name": null}: a single member whose value is the unit.
  if (in.members.empty()) {
    if (text) return ctx.fail("expected value", in.end);
    return ctx.fail("invalid value: map, expected map with a single key", in.end);
  }
  if (!text && in.members.size() > 1) return ctx.fail("invalid value: map, expected map with a single key", in.end);
  const Content::Member& m = in.members.front();
  if (!unit_name(table, index, m.key, m.key_end, ctx)) return false;
  const bool unit = m.value.kind == Kind::null ||
                    (ctx.road == Road::buffered && m.value.kind == Kind::object && m.value.members.empty());
  if (!unit) return invalid_type(m.value, "unit", ctx);
  if (in.members.size() > 1) return ctx.fail("expected value", skip_whitespace(ctx.text, m.value.end));
  return true;
}

// ---- tagged enums ----

Result<void> write_tagged(const TaggedTable& table, const void* variant, Sink& out) {
  const std::size_t alternative = table.index(variant);
  for (const VariantDesc& d : table.variants) {
    if (d.alternative != alternative) continue;
    out.begin_object();
    out.key(table.tag);
    out.string(d.name);
    ZQV_CHECK(write_fields(*d.body, d.get(variant), out));
    out.end_object();
    return {};
  }
  return fail("tagged enum " + table.name + " holds an undeclared variant");
}

bool read_tagged(const TaggedTable& table, void* variant, const Content& in, ReadCtx& ctx) {
  std::size_t index = 0;
  if (in.kind == Kind::object) {
    const Content::Member* tag = nullptr;
    for (const Content::Member& m : in.members) {
      if (m.key != table.tag) continue;
      if (tag != nullptr) return ctx.fail(quoted_name("duplicate field", table.tag), m.key_end);
      tag = &m;
      if (!tag_variant(table, m.value, index, ctx)) return false;
    }
    if (tag == nullptr) return ctx.fail(quoted_name("missing field", table.tag), in.end);
    return read_variant_body(table, index, variant, in, tag, ctx);
  }
  if (in.kind == Kind::array) {
    if (in.elements.empty()) return ctx.fail(quoted_name("missing field", table.tag), in.end);
    if (!tag_variant(table, in.elements.front(), index, ctx)) return false;
    return read_variant_body(table, index, variant, in, nullptr, ctx);
  }
  return invalid_type(
      in, ctx.page_words ? "an object with `" + table.tag + "`" : "internally tagged enum " + table.name, ctx);
}

// ---- scalars ----

bool read_bool(bool& out, const Content& in, ReadCtx& ctx) {
  if (in.kind != Kind::boolean) return invalid_type(in, "a boolean", ctx);
  out = in.boolean;
  return true;
}

bool read_string(std::string& out, const Content& in, ReadCtx& ctx) {
  if (in.kind != Kind::string) return invalid_type(in, "a string", ctx);
  out = in.string;
  return true;
}

bool read_path(std::filesystem::path& out, const Content& in, ReadCtx& ctx) {
  if (in.kind != Kind::string) return invalid_type(in, "path string", ctx);
  out = in.string;
  return true;
}

namespace {

bool invalid_integer(const Content& in, const char* word, ReadCtx& ctx) {
  std::string m = "invalid value: " + found(in, ctx.values_shown) + ", expected ";
  m += word;
  return ctx.fail(std::move(m), in.end);
}

}  // namespace

bool read_unsigned(std::uint64_t& out, std::uint64_t max, const char* word, const Content& in, ReadCtx& ctx) {
  if (ctx.word != nullptr) word = ctx.word;
  if (in.kind == Kind::u64 && in.u64 <= max) {
    out = in.u64;
    return true;
  }
  if (in.kind == Kind::u64 || in.kind == Kind::i64) return invalid_integer(in, word, ctx);
  return invalid_type(in, word, ctx);
}

bool read_signed(std::int64_t& out, std::int64_t min, std::int64_t max, const char* word, const Content& in,
                 ReadCtx& ctx) {
  if (ctx.word != nullptr) word = ctx.word;
  if (in.kind == Kind::u64 && in.u64 <= static_cast<std::uint64_t>(max)) {
    out = static_cast<std::int64_t>(in.u64);
    return true;
  }
  if (in.kind == Kind::i64 && in.i64 >= min) {
    out = in.i64;
    return true;
  }
  if (in.kind == Kind::u64 || in.kind == Kind::i64) return invalid_integer(in, word, ctx);
  return invalid_type(in, word, ctx);
}

bool read_f64(double& out, const Content& in, ReadCtx& ctx) {
  switch (in.kind) {
    case Kind::u64: out = static_cast<double>(in.u64); return true;
    case Kind::i64: out = static_cast<double>(in.i64); return true;
    case Kind::f64: out = in.f64; return true;
    default: return invalid_type(in, "f64", ctx);
  }
}

bool read_value(Value& out, const Content& in, ReadCtx&) {
  out = value_of(in);
  return true;
}

const std::vector<Content>* sequence(const Content& in, ReadCtx& ctx) {
  if (in.kind != Kind::array) {
    invalid_type(in, "a sequence", ctx);
    return nullptr;
  }
  return &in.elements;
}

const std::vector<Content::Member>* map(const Content& in, ReadCtx& ctx) {
  if (in.kind != Kind::object) {
    invalid_type(in, "a map", ctx);
    return nullptr;
  }
  return &in.members;
}

const Content* pair(const Content& in, ReadCtx& ctx) {
  if (in.kind != Kind::array) {
    invalid_type(in, "a tuple of size 2", ctx);
    return nullptr;
  }
  if (in.elements.size() < 2) {
    ctx.fail(invalid_length(in.elements.size(), "a tuple of size 2"), in.end);
    return nullptr;
  }
  if (in.elements.size() > 2) {
    too_long(in.elements, 2, 2, ctx);
    return nullptr;
  }
  return in.elements.data();
}

Result<void> write_path(const std::filesystem::path& path, Sink& out) {
  const std::string& text = path.native();
  if (!format::valid_utf8(text)) return fail("path contains invalid UTF-8 characters");
  out.string(text);
  return {};
}

bool fail_custom(const Error& error, const Content& in, ReadCtx& ctx) {
  // A reader of its own may quote what it read.
  return ctx.fail(ctx.values_shown ? error.message() : std::string("invalid value"), in.end);
}

// ---- entry points ----

Result<void> read_text(std::string_view text, const Ops& ops, void* out, bool values_shown) {
  ZQV_TRY(const Content content, parse_content(text));
  ReadCtx ctx;
  ctx.road = Road::text;
  ctx.text = text;
  ctx.values_shown = values_shown;
  return finish_read(ops.read(out, content, ctx), ctx);
}

Result<void> read_value_root(const Value& value, const Ops& ops, void* out, bool page_words) {
  const Content content = content_of(value);
  ReadCtx ctx;
  ctx.road = Road::value;
  ctx.page_words = page_words;
  return finish_read(ops.read(out, content, ctx), ctx);
}

Result<void> read_content_root(const Content& content, const Ops& ops, void* out) {
  ReadCtx ctx;
  ctx.road = Road::buffered;
  return finish_read(ops.read(out, content, ctx), ctx);
}

Result<void> append_compact(const Ops& ops, const void* in, std::string& out) {
  const std::size_t base = out.size();
  CompactWriter writer(std::move(out));
  Result<void> written = ops.write(in, writer);
  out = writer.take();
  if (!written) out.resize(base);
  return written;
}

}  // namespace zqv::json::detail

namespace zqv::json {

Error invalid_type(const Content& found, std::string_view expected) {
  std::string m = "invalid type: " + detail::found(found, true) + ", expected ";
  m += expected;
  return Error(std::move(m));
}

}  // namespace zqv::json
