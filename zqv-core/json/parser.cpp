// The strict JSON text parser. One recursive-descent parser serves three trees:
// json::Value (objects keep the last of repeated members), Content (the
// buffered tree that keeps everything) and the outline (the top level only). Error texts and the position each one
// reports follow one rule: a failure at a byte that was looked at reports that
// byte's 1-based column; a failure after consuming reports the bytes consumed
// on the line; running out of text reports the end.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "zqv-core/json/content.hpp"
#include "zqv-core/json/cut_text.hpp"
#include "zqv-core/json/detail/syntax.hpp"
#include "zqv-core/json/format.hpp"
#include "zqv-core/json/outline.hpp"
#include "zqv-core/json/string_scan.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/text/ascii.hpp"

namespace zqv::json {
namespace {

constexpr const char* kEofList = "EOF while parsing a list";
constexpr const char* kEofObject = "EOF while parsing an object";
constexpr const char* kEofString = "EOF while parsing a string";
constexpr const char* kEofValue = "EOF while parsing a value";
constexpr const char* kExpectedValue = "expected value";
constexpr const char* kExpectedIdent = "expected ident";
constexpr const char* kKeyMustBeString = "key must be a string";
constexpr const char* kExpectedColon = "expected `:`";
constexpr const char* kExpectedListEnd = "expected `,` or `]`";
constexpr const char* kExpectedObjectEnd = "expected `,` or `}`";
constexpr const char* kTrailingComma = "trailing comma";
constexpr const char* kInvalidEscape = "invalid escape";
constexpr const char* kUnexpectedEndOfHex = "unexpected end of hex escape";
constexpr const char* kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr const char* kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* kInvalidNumber = "invalid number";
constexpr const char* kOutOfRange = "number out of range";
constexpr const char* kRecursion = "recursion limit exceeded";
constexpr const char* kTrailingCharacters = "trailing characters";
constexpr const char* kInvalidUnicode = "invalid unicode code point";

constexpr int kDepthBudget = 128;

// Bytes that end a run of plain string content.
constexpr std::array<bool, 256> kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  for (int c = 0x80; c < 0x100; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when none of eight bytes ends a plain run (quote, backslash, control
// byte or non-ASCII byte). Exact for "none"; a hit is re-checked byte by byte.
inline bool plain8(std::uint64_t x) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highs = 0x8080808080808080ull;
  const std::uint64_t quote = x ^ (ones * '"');
  const std::uint64_t slash = x ^ (ones * '\\');
  const std::uint64_t stops = ((x - ones * 0x20) & ~x) | ((quote - ones) & ~quote) | ((slash - ones) & ~slash) | x;
  return (stops & highs) == 0;
}

void append_utf8(std::string& s, std::uint32_t cp) {
  if (cp < 0x80) {
    s.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    s.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    s.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    s.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    s.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Whether a number that from_chars found out of range is too large (rather
// than too small, which reads as zero).
bool overflows(std::string_view token) {
  std::size_t i = token[0] == '-' ? 1 : 0;
  long magnitude = 0;  // decimal exponent of the first significant digit, plus one
  bool significant = false;
  for (; i < token.size() && is_digit(token[i]); ++i) {
    if (token[i] != '0') significant = true;
    if (significant) ++magnitude;
  }
  if (i < token.size() && token[i] == '.') {
    for (++i; i < token.size() && is_digit(token[i]); ++i) {
      if (significant) continue;
      if (token[i] != '0') significant = true;
      else --magnitude;
    }
  }
  long exponent = 0;
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    const bool negative = token[i] == '-';
    if (token[i] == '+' || token[i] == '-') ++i;
    for (; i < token.size(); ++i)
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (token[i] - '0');
    if (negative) exponent = -exponent;
  }
  return magnitude + exponent > 0;
}

struct ValueTree {
  using Node = Value;
  static void null(Value&) {}
  static void boolean(Value& v, bool b) { v = b; }
  static void u64(Value& v, std::uint64_t n) { v = n; }
  static void i64(Value& v, std::int64_t n) { v = n; }
  static void f64(Value& v, double x) { v = x; }
  static std::string& string(Value& v) {
    v = Value::string_t();
    return *v.get_ptr<Value::string_t*>();
  }
  static void start_array(Value& v) { v = Value::array(); }
  static Value& push(Value& v) {
    auto& elements = *v.get_ptr<Value::array_t*>();
    elements.emplace_back();
    return elements.back();
  }
  static void start_object(Value& v) { v = Value::object(); }
  static Value& member(Value& v, std::string&& key, std::size_t) {
    return v.get_ptr<Value::object_t*>()->insert_or_assign(std::move(key), Value()).first->second;
  }
  static void span(Value&, std::size_t, std::size_t) {}
};

struct ContentTree {
  using Node = Content;
  static void null(Content& c) { c.kind = Content::Kind::null; }
  static void boolean(Content& c, bool b) {
    c.kind = Content::Kind::boolean;
    c.boolean = b;
  }
  static void u64(Content& c, std::uint64_t n) {
    c.kind = Content::Kind::u64;
    c.u64 = n;
  }
  static void i64(Content& c, std::int64_t n) {
    c.kind = Content::Kind::i64;
    c.i64 = n;
  }
  static void f64(Content& c, double x) {
    c.kind = Content::Kind::f64;
    c.f64 = x;
  }
  static std::string& string(Content& c) {
    c.kind = Content::Kind::string;
    return c.string;
  }
  static void start_array(Content& c) { c.kind = Content::Kind::array; }
  static Content& push(Content& c) { return c.elements.emplace_back(); }
  static void start_object(Content& c) { c.kind = Content::Kind::object; }
  static Content& member(Content& c, std::string&& key, std::size_t key_end) {
    Content::Member& m = c.members.emplace_back();
    m.key = std::move(key);
    m.key_end = key_end;
    return m.value;
  }
  static void span(Content& c, std::size_t begin, std::size_t end) {
    c.begin = begin;
    c.end = end;
  }
};

// Builds only the top level (and, when asked, the object under one named
// member): member names, string values and where each value stands. Every
// deeper node reuses one scratch node per depth, so nothing grows with the
// values.
struct OutlineTree {
  struct Node {
    const char* base = nullptr;                     // the text outlined
    std::vector<OutlineMember>* members = nullptr;  // where this object's members go, when they are outlined
    OutlineMember* member = nullptr;                // an outlined member, for its value
    // The root's: the member whose object is outlined too, and where.
    std::string_view nested_name;
    std::optional<std::vector<OutlineMember>>* nested = nullptr;
    // A value that is that member's: its object's members go to `*nested`.
    std::optional<std::vector<OutlineMember>>* fills = nullptr;
    std::string scratch;
    std::unique_ptr<Node> below;
  };
  static Node& child(Node& n) {
    if (!n.below) n.below = std::make_unique<Node>();
    Node& c = *n.below;
    c.base = n.base;
    c.members = nullptr;
    c.member = nullptr;
    c.fills = nullptr;
    return c;
  }
  static void null(Node&) {}
  static void boolean(Node&, bool) {}
  static void u64(Node&, std::uint64_t) {}
  static void i64(Node&, std::int64_t) {}
  static void f64(Node&, double) {}
  static std::string& string(Node& n) {
    if (n.member) return n.member->text.emplace();
    n.scratch.clear();
    return n.scratch;
  }
  static void start_array(Node&) {}
  static Node& push(Node& n) { return child(n); }
  static void start_object(Node& n) {
    if (!n.fills) return;
    n.members = &n.fills->emplace();
    n.members->reserve(8);
  }
  static Node& member(Node& n, std::string&& key, std::size_t) {
    Node& value = child(n);
    if (!n.members) return value;
    if (n.nested && key == n.nested_name) {
      n.nested->reset();  // the last of repeated members counts, object or not
      value.fills = n.nested;
    }
    value.member = &n.members->emplace_back(OutlineMember{std::move(key), std::nullopt, {}});
    return value;
  }
  static void span(Node& n, std::size_t begin, std::size_t end) {
    if (n.member) n.member->source = std::string_view(n.base + begin, end - begin);
  }
};

template <class Tree>
class Parser {
  using Node = typename Tree::Node;

 public:
  explicit Parser(std::string_view text) : text_(text), p_(text.data()), end_(text.data() + text.size()) {}
  // A parser of pieces (`parse_piece`): the strings of members named in
  // `keys`, and a document that is one string, may be cut at their ends.
  Parser(std::string_view text, std::span<const std::string_view> keys) : Parser(text) {
    cut_keys_ = keys;
    pieces_ = true;
    cut_here_ = true;
  }

  Result<void> document(Node& out) {
    if (value(out)) {
      skip_whitespace();
      if (p_ == end_) return {};
      fail_peek(kTrailingCharacters);
    }
    return fail(syntax::with_position(error_, text_, error_at_));
  }

 private:
  std::size_t pos() const { return static_cast<std::size_t>(p_ - text_.data()); }

  // Fails at a byte that was looked at but not consumed: its 1-based column.
  bool fail_peek(const char* message) { return fail_at(message, std::min(text_.size(), pos() + 1)); }
  // Fails after what was consumed.
  bool fail_here(const char* message) { return fail_at(message, pos()); }
  bool fail_at(const char* message, std::size_t at) {
    error_ = message;
    error_at_ = at;
    return false;
  }

  void skip_whitespace() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
  }

  bool value(Node& out) {
    const bool cut = std::exchange(cut_here_, false);
    skip_whitespace();
    if (p_ == end_) return fail_peek(kEofValue);
    const std::size_t begin = pos();
    switch (*p_) {
      case 'n':
        ++p_;
        if (!ident("ull", 3)) return false;
        Tree::null(out);
        break;
      case 't':
        ++p_;
        if (!ident("rue", 3)) return false;
        Tree::boolean(out, true);
        break;
      case 'f':
        ++p_;
        if (!ident("alse", 4)) return false;
        Tree::boolean(out, false);
        break;
      case '"':
        ++p_;
        if (!string(Tree::string(out), cut)) return false;
        break;
      case '[':
        if (!array(out)) return false;
        break;
      case '{':
        if (!object(out)) return false;
        break;
      default:
        if (*p_ != '-' && !is_digit(*p_)) return fail_peek(kExpectedValue);
        if (!number(out)) return false;
        break;
    }
    Tree::span(out, begin, pos());
    return true;
  }

  bool ident(const char* rest, int n) {
    for (int i = 0; i < n; ++i) {
      if (p_ == end_) return fail_here(kEofValue);
      if (*p_++ != rest[i]) return fail_here(kExpectedIdent);
    }
    return true;
  }

  bool number(Node& out) {
    const char* start = p_;
    const bool negative = *p_ == '-';
    if (negative) {
      ++p_;
      if (p_ == end_) return fail_here(kEofValue);
      if (!is_digit(*p_)) {
        ++p_;
        return fail_here(kInvalidNumber);
      }
    }
    const char* digits = p_;
    if (*p_ == '0') {
      ++p_;
      if (p_ != end_ && is_digit(*p_)) return fail_peek(kInvalidNumber);
    } else {
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }
    const char* digits_end = p_;
    bool fraction = false;
    if (p_ != end_ && *p_ == '.') {
      fraction = true;
      ++p_;
      const char* first = p_;
      while (p_ != end_ && is_digit(*p_)) ++p_;
      if (p_ == first) return fail_peek(p_ == end_ ? kEofValue : kInvalidNumber);
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      fraction = true;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail_here(kEofValue);
      if (!is_digit(*p_)) {
        ++p_;
        return fail_here(kInvalidNumber);
      }
      while (p_ != end_ && is_digit(*p_)) ++p_;
    }

    if (!fraction) {
      std::uint64_t n = 0;
      bool overflow = false;
      for (const char* d = digits; d != digits_end; ++d) {
        const auto digit = static_cast<std::uint64_t>(*d - '0');
        if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          overflow = true;
          break;
        }
        n = n * 10 + digit;
      }
      if (!overflow) {
        constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
        if (!negative) {
          Tree::u64(out, n);
          return true;
        }
        if (n == 0) {
          Tree::f64(out, -0.0);
          return true;
        }
        if (n <= kMinMagnitude) {
          Tree::i64(out, n == kMinMagnitude ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(n));
          return true;
        }
      }
      // Integers beyond 64 bits are read as floats.
    }
    double x = 0;
    auto r = std::from_chars(start, p_, x);
    if (r.ec == std::errc::result_out_of_range) {
      if (overflows(std::string_view(start, static_cast<std::size_t>(p_ - start)))) return fail_here(kOutOfRange);
      x = negative ? -0.0 : 0.0;
    }
    Tree::f64(out, x);
    return true;
  }

  // Reads string content after the opening quote, through the closing one.
  // `cut`: the string may begin and end with the halves of characters cut
  // between two pieces.
  bool string(std::string& s, bool cut = false) {
    bool invalid_utf8 = false;
    const char* const first = p_;
    const char* run = p_;
    for (;;) {
#ifdef ZQV_JSON_SCAN16
      for (; end_ - p_ >= scan::block; p_ += scan::block) {
        if (const unsigned stops = scan::stops16(p_)) {
          p_ += std::countr_zero(stops);
          break;
        }
      }
#endif
      while (end_ - p_ >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p_, 8);
        if (!plain8(word)) break;
        p_ += 8;
      }
      while (p_ != end_ && !kStringStop[static_cast<unsigned char>(*p_)]) ++p_;
      if (p_ == end_) return fail_at(kEofString, text_.size());
      const auto c = static_cast<unsigned char>(*p_);
      if (c >= 0x80) {
        const std::size_t n = format::utf8_sequence(reinterpret_cast<const unsigned char*>(p_),
                                                    reinterpret_cast<const unsigned char*>(end_));
        if (n == 0 && cut) {
          if (const std::size_t kept = cut_bytes(first); kept > 0) {
            p_ += kept;
            continue;
          }
        }
        if (n == 0) invalid_utf8 = true;
        p_ += n == 0 ? 1 : n;
        continue;
      }
      s.append(run, p_);
      if (c == '"') {
        ++p_;
        // The whole string is checked once its end is found.
        if (invalid_utf8) return fail_here(kInvalidUnicode);
        return true;
      }
      ++p_;
      if (c != '\\') return fail_here(kControlCharacter);
      if (!escape(s, cut)) return false;
      run = p_;
    }
  }

  // The bytes of a cut character at `p_` that a piece's string keeps: the
  // ends of one at its start (continuation bytes only since `first`), the
  // front of one right before its closing quote. 0 when they are neither.
  std::size_t cut_bytes(const char* first) const {
    const auto* at = reinterpret_cast<const unsigned char*>(p_);
    if (p_ - first < 3 && (*at & 0xC0) == 0x80 &&
        std::all_of(first, p_, [](char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; })) {
      return 1;
    }
    const auto* quote = static_cast<const char*>(std::memchr(p_, '"', std::min<std::size_t>(4, end_ - p_)));
    if (quote == nullptr || !format::utf8_cut_short(at, reinterpret_cast<const unsigned char*>(quote))) return 0;
    return static_cast<std::size_t>(quote - p_);
  }

  bool escape(std::string& s, bool cut) {
    if (p_ == end_) return fail_at(kEofString, text_.size());
    switch (*p_++) {
      case '"': s.push_back('"'); return true;
      case '\\': s.push_back('\\'); return true;
      case '/': s.push_back('/'); return true;
      case 'b': s.push_back('\b'); return true;
      case 'f': s.push_back('\f'); return true;
      case 'n': s.push_back('\n'); return true;
      case 'r': s.push_back('\r'); return true;
      case 't': s.push_back('\t'); return true;
      case 'u': return unicode_escape(s, cut);
      default: return fail_here(kInvalidEscape);
    }
  }

  bool hex4(std::uint32_t& n) {
    if (end_ - p_ < 4) {
      p_ = end_;
      return fail_at(kEofString, text_.size());
    }
    n = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      const int d = text::hex_digit_value(p_[i]);
      if (d < 0) ok = false;
      n = n * 16 + static_cast<std::uint32_t>(d < 0 ? 0 : d);
    }
    p_ += 4;
    return ok || fail_here(kInvalidEscape);
  }

  bool unicode_escape(std::string& s, bool cut) {
    std::uint32_t n = 0;
    if (!hex4(n)) return false;
    // A piece's string keeps a trailing half first in it and a leading
    // half last, in their generalized UTF-8 form.
    if (n >= 0xDC00 && n <= 0xDFFF) {
      if (!cut || !s.empty()) return fail_here(kLoneSurrogate);
      append_utf8(s, n);
      return true;
    }
    if (n < 0xD800 || n > 0xDBFF) {
      append_utf8(s, n);
      return true;
    }
    if (cut && p_ != end_ && *p_ == '"') {
      append_utf8(s, n);
      return true;
    }
    // A leading surrogate must be followed by an escaped trailing one.
    for (const char expected : {'\\', 'u'}) {
      if (p_ == end_) return fail_at(kEofString, text_.size());
      if (*p_++ != expected) return fail_here(kUnexpectedEndOfHex);
    }
    std::uint32_t low = 0;
    if (!hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail_here(kLoneSurrogate);
    append_utf8(s, (((n - 0xD800) << 10) | (low - 0xDC00)) + 0x10000);
    return true;
  }

  bool array(Node& out) {
    if (--depth_ == 0) return fail_peek(kRecursion);
    ++p_;
    Tree::start_array(out);
    skip_whitespace();
    if (p_ == end_) return fail_peek(kEofList);
    if (*p_ != ']') {
      for (;;) {
        if (!value(Tree::push(out))) return false;
        skip_whitespace();
        if (p_ == end_) return fail_peek(kEofList);
        if (*p_ == ']') break;
        if (*p_ != ',') return fail_peek(kExpectedListEnd);
        ++p_;
        skip_whitespace();
        if (p_ == end_) return fail_peek(kEofValue);
        if (*p_ == ']') return fail_peek(kTrailingComma);
      }
    }
    ++p_;
    ++depth_;
    return true;
  }

  bool object(Node& out) {
    if (--depth_ == 0) return fail_peek(kRecursion);
    ++p_;
    Tree::start_object(out);
    skip_whitespace();
    if (p_ == end_) return fail_peek(kEofObject);
    if (*p_ != '}') {
      if (*p_ != '"') return fail_peek(kKeyMustBeString);
      for (;;) {
        ++p_;
        std::string key;
        if (!string(key)) return false;
        const std::size_t key_end = pos();
        skip_whitespace();
        if (p_ == end_) return fail_peek(kEofObject);
        if (*p_ != ':') return fail_peek(kExpectedColon);
        ++p_;
        if (pieces_) cut_here_ = std::find(cut_keys_.begin(), cut_keys_.end(), key) != cut_keys_.end();
        if (!value(Tree::member(out, std::move(key), key_end))) return false;
        skip_whitespace();
        if (p_ == end_) return fail_peek(kEofObject);
        if (*p_ == '}') break;
        if (*p_ != ',') return fail_peek(kExpectedObjectEnd);
        ++p_;
        skip_whitespace();
        if (p_ == end_) return fail_peek(kEofValue);
        if (*p_ == '}') return fail_peek(kTrailingComma);
        if (*p_ != '"') return fail_peek(kKeyMustBeString);
      }
    }
    ++p_;
    ++depth_;
    return true;
  }

  std::string_view text_;
  const char* p_;
  const char* end_;
  int depth_ = kDepthBudget;
  std::span<const std::string_view> cut_keys_;
  bool pieces_ = false;
  bool cut_here_ = false;  // the next value is a string that may be cut
  const char* error_ = nullptr;
  std::size_t error_at_ = 0;
};

}  // namespace

Result<Value> parse(std::string_view text) {
  Value out;
  ZQV_CHECK(Parser<ValueTree>(text).document(out));
  return out;
}

Result<Value> parse_piece(std::string_view text, std::span<const std::string_view> keys) {
  Value out;
  ZQV_CHECK(Parser<ValueTree>(text, keys).document(out));
  return out;
}

bool is_unicode_fault(const Error& parse_error) {
  const std::string& message = parse_error.message();
  return message.starts_with(kLoneSurrogate) || message.starts_with(kUnexpectedEndOfHex) ||
         message.starts_with(kInvalidUnicode);
}

Result<Content> parse_content(std::string_view text) {
  Content out;
  ZQV_CHECK(Parser<ContentTree>(text).document(out));
  return out;
}

namespace {

Result<Outline> outline_into(std::string_view text, OutlineTree::Node& root) {
  std::vector<OutlineMember> members;
  members.reserve(8);  // members are large: growing one at a time cost as much as the parse
  root.base = text.data();
  const std::size_t first = text.find_first_not_of(" \t\n\r");
  const bool object = first != std::string_view::npos && text[first] == '{';
  if (object) root.members = &members;
  ZQV_CHECK(Parser<OutlineTree>(text).document(root));
  if (!object) return Outline();
  return Outline(std::move(members));
}

}  // namespace

Result<Outline> outline(std::string_view text) {
  OutlineTree::Node root;
  return outline_into(text, root);
}

Result<std::optional<NestedOutline>> outline_nested(std::string_view text, std::string_view name) {
  NestedOutline out;
  OutlineTree::Node root;
  root.nested_name = name;
  root.nested = &out.nested;
  ZQV_TRY(Outline members, outline_into(text, root));
  if (!members) return std::optional<NestedOutline>();
  out.members = std::move(*members);
  return std::optional<NestedOutline>(std::move(out));
}

const OutlineMember* find_member(const std::vector<OutlineMember>& members, std::string_view name) {
  for (auto it = members.rbegin(); it != members.rend(); ++it)
    if (it->name == name) return &*it;
  return nullptr;
}

}  // namespace zqv::json
