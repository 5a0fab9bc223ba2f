#include "codex-responses-shim/dialect/detail/chat_chunk.hpp"

#include <array>

#include "zqv-core/json/cut_text.hpp"
#include "zqv-core/json/string_scan.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/text/ascii.hpp"

namespace zqv::shim {
namespace {

// A scalar as written: text between its quotes, or the bytes of a number or
// literal.
struct Scalar {
  std::string_view written;
  bool text = false;
  bool escaped = false;  // text holding a backslash
};

// The keys of one object seen so far; a chunk's objects have a handful.
class Keys {
 public:
  bool first_time(std::string_view key) {
    for (std::size_t i = 0; i < count_; ++i) {
      if (keys_[i] == key) return false;
    }
    if (count_ == keys_.size()) return false;
    keys_[count_++] = key;
    return true;
  }

 private:
  std::array<std::string_view, 16> keys_;
  std::size_t count_ = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void space() {
    while (p_ != end_ && text::is_xml_space(*p_)) ++p_;
  }
  bool take(char c) {
    space();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool at_end() {
    space();
    return p_ == end_;
  }

  // One object; `member(key)` reads each member's value and returns false to
  // give up. Keys are plain text given once.
  template <class Member>
  bool object(Member member) {
    if (!take('{')) return false;
    if (take('}')) return true;
    Keys keys;
    do {
      if (!take('"')) return false;
      const auto key = text_after_quote();
      if (!key || key->escaped || !keys.first_time(key->written) || !take(':')) return false;
      space();
      if (!member(key->written)) return false;
    } while (take(','));
    return take('}');
  }

  // A string, a short whole number, true, false or null.
  std::optional<Scalar> scalar() {
    space();
    if (p_ == end_) return std::nullopt;
    if (*p_ == '"') {
      ++p_;
      return text_after_quote();
    }
    const char* begin = p_;
    if (*p_ == 't' || *p_ == 'f' || *p_ == 'n') {
      const std::string_view word = *p_ == 't' ? "true" : *p_ == 'f' ? "false" : "null";
      if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
        return std::nullopt;
      }
      p_ += word.size();
      return Scalar{word};
    }
    if (*p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ != end_ && text::is_ascii_digit(*p_)) ++p_;
    const auto count = static_cast<std::size_t>(p_ - digits);
    // Leading zeros aren't JSON; fractions, exponents and long numbers are
    // left to the parser, which knows their ranges.
    if (count == 0 || count > 15 || (count > 1 && *digits == '0')) return std::nullopt;
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return std::nullopt;
    return Scalar{std::string_view(begin, static_cast<std::size_t>(p_ - begin))};
  }

  // The one object of an array, read by `member` as `object` does.
  template <class Member>
  bool array_of_one_object(Member member) {
    return take('[') && object(member) && take(']');
  }

 private:
  // The text up to its closing quote, which is consumed. Control characters
  // aren't JSON; after a backslash only the closing quote is looked for, and
  // the parser checks the escapes.
  std::optional<Scalar> text_after_quote() {
    const char* begin = p_;
    bool escaped = false;
    while (p_ != end_) {
#ifdef ZQV_JSON_SCAN16
      // Plain runs are passed over sixteen bytes at a time.
      if (end_ - p_ >= json::scan::block) {
        const unsigned stops = json::scan::escapes16(p_);
        if (stops == 0) {
          p_ += json::scan::block;
          continue;
        }
        p_ += __builtin_ctz(stops);
      }
#endif
      const char c = *p_;
      if (c == '"') {
        Scalar s{std::string_view(begin, static_cast<std::size_t>(p_ - begin)), true, escaped};
        ++p_;
        return s;
      }
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c == '\\') {
        escaped = true;
        if (++p_ == end_) return std::nullopt;
      }
      ++p_;
    }
    return std::nullopt;
  }

  const char* p_;
  const char* end_;
};

// A member the reading passes over: any scalar but text with escapes.
bool plain(const std::optional<Scalar>& value) { return value && !value->escaped; }

bool is_null(const std::optional<Scalar>& value) { return value && !value->text && value->written == "null"; }

// The text of a scalar that is text; none for another kind. False when its
// escapes aren't JSON. A streamed text (`cut`) may begin or end with half
// of an escaped pair, kept as json::parse_piece keeps it.
bool text_of(const Scalar& value, std::optional<ChunkText>& out, bool cut = false) {
  if (!value.text) return true;
  if (!value.escaped) {
    out.emplace(value.written);
    return true;
  }
  std::string quoted;
  quoted.reserve(value.written.size() + 2);
  quoted += '"';
  quoted += value.written;
  quoted += '"';
  auto parsed = cut ? json::parse_piece(quoted, {}) : json::parse(quoted);
  if (!parsed || !parsed->is_string()) return false;
  out.emplace(std::move(parsed->get_ref<std::string&>()));
  return true;
}

}  // namespace

std::optional<ChatDelta> skim_chat_delta(std::string_view data) {
  Reader reader(data);
  std::optional<Scalar> content, reasoning_content, reasoning, finish_reason;
  bool has_delta = false;
  auto delta_member = [&](std::string_view key) {
    if (key == "content") return (content = reader.scalar()).has_value();
    if (key == "reasoning_content") return (reasoning_content = reader.scalar()).has_value();
    if (key == "reasoning") return (reasoning = reader.scalar()).has_value();
    return plain(reader.scalar());
  };
  auto choice_member = [&](std::string_view key) {
    if (key == "delta") return has_delta = reader.object(delta_member);
    if (key == "finish_reason") return (finish_reason = reader.scalar()).has_value();
    return plain(reader.scalar());
  };
  bool has_choices = false;
  const bool read = reader.object([&](std::string_view key) {
    if (key == "choices") return has_choices = reader.array_of_one_object(choice_member);
    // An "error" of any kind but null fails the reply: the full reading's work.
    if (key == "error") return is_null(reader.scalar());
    return plain(reader.scalar());
  });
  if (!read || !reader.at_end() || !has_choices || !has_delta) return std::nullopt;

  ChatDelta out;
  // "reasoning_content" wins whenever it is present, text or not; the
  // "reasoning" it hides still has to be JSON.
  if (reasoning_content) {
    std::optional<ChunkText> hidden;
    if (reasoning && !text_of(*reasoning, hidden, true)) return std::nullopt;
    if (!text_of(*reasoning_content, out.reasoning, true)) return std::nullopt;
  } else if (reasoning && !text_of(*reasoning, out.reasoning, true)) {
    return std::nullopt;
  }
  if (content && !text_of(*content, out.content, true)) return std::nullopt;
  if (finish_reason && !text_of(*finish_reason, out.finish_reason)) return std::nullopt;
  return out;
}

}  // namespace zqv::shim
