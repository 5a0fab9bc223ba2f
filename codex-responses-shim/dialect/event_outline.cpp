#include "codex-responses-shim/dialect/detail/event_outline.hpp"

#include <array>
#include <cstddef>
#include <cstring>

#include "zqv-core/text/ascii.hpp"

namespace zqv::shim {
namespace {

bool names_call_or_reasoning(std::string_view type) {
  return type == "function_call" || type == "custom_tool_call" || type == "reasoning" ||
         type.find('\\') != std::string_view::npos;
}

class Skimmer {
 public:
  explicit Skimmer(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void skip_space() {
    while (p_ != end_ && text::is_xml_space(*p_)) ++p_;
  }
  bool at(char c) const { return p_ != end_ && *p_ == c; }
  bool take(char c) {
    if (!at(c)) return false;
    ++p_;
    return true;
  }
  bool done() const { return p_ == end_; }
  const char* position() const { return p_; }

  // After the opening quote: the string's bytes up to its closing quote,
  // which is consumed. A quote counts as closing when an even number of
  // backslashes stands before it.
  std::optional<std::string_view> string() {
    const char* begin = p_;
    for (;;) {
      const void* found = std::memchr(p_, '"', static_cast<std::size_t>(end_ - p_));
      if (found == nullptr) return std::nullopt;
      const char* quote = static_cast<const char*>(found);
      std::size_t slashes = 0;
      while (quote - slashes > begin && quote[-1 - static_cast<std::ptrdiff_t>(slashes)] == '\\') ++slashes;
      p_ = quote + 1;
      if (slashes % 2 == 0) return std::string_view(begin, static_cast<std::size_t>(quote - begin));
    }
  }

  // One value of any kind; true for an object or array. Inside one, every
  // "type" member is looked at (`calls_or_reasoning`).
  std::optional<bool> value(bool& calls_or_reasoning) {
    if (p_ == end_) return std::nullopt;
    if (take('"')) return string() ? std::optional<bool>(false) : std::nullopt;
    if (*p_ != '{' && *p_ != '[') {
      const char* begin = p_;
      while (p_ != end_ && !text::is_xml_space(*p_) && *p_ != ',' && *p_ != '}' && *p_ != ']') ++p_;
      return p_ != begin ? std::optional<bool>(false) : std::nullopt;
    }
    // A container: brackets are counted, strings inside skipped whole but
    // for the keys, whose "type" members are read.
    std::size_t depth = 0;
    while (p_ != end_) {
      const char c = *p_++;
      if (c == '"') {
        auto text = string();
        if (!text) return std::nullopt;
        skip_space();
        if (!take(':')) continue;
        if (text->find('\\') != std::string_view::npos) calls_or_reasoning = true;
        if (*text != "type") continue;
        skip_space();
        if (!take('"')) continue;
        auto type = string();
        if (!type) return std::nullopt;
        if (names_call_or_reasoning(*type)) calls_or_reasoning = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return true;
      }
    }
    return std::nullopt;
  }

  // One whole object with nothing after it. `member(key)` is called with the
  // skimmer at each member's value, which it consumes; it returns false to
  // reject the object. Keys with escapes are rejected too.
  template <class Member>
  bool object(Member member) {
    skip_space();
    if (!take('{')) return false;
    skip_space();
    if (!take('}')) {
      for (;;) {
        skip_space();
        if (!take('"')) return false;
        auto key = string();
        if (!key || key->find('\\') != std::string_view::npos) return false;
        skip_space();
        if (!take(':')) return false;
        skip_space();
        if (!member(*key)) return false;
        skip_space();
        if (take('}')) break;
        if (!take(',')) return false;
      }
    }
    skip_space();
    return done();
  }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<EventOutline> outline_event(std::string_view json) {
  Skimmer skim(json);
  EventOutline outline;
  bool has_type = false;
  // Events have a handful of keys; one with more is left to the parser.
  std::array<std::string_view, 16> keys;
  std::size_t key_count = 0;
  auto first_time = [&](std::string_view key) {
    for (std::size_t i = 0; i < key_count; ++i) {
      if (keys[i] == key) return false;
    }
    if (key_count == keys.size()) return false;
    keys[key_count++] = key;
    return true;
  };
  const bool whole = skim.object([&](std::string_view key) {
    if (!first_time(key)) return false;
    if (key == "type") {
      if (!skim.take('"')) return false;
      auto type = skim.string();
      if (!type || type->find('\\') != std::string_view::npos) return false;
      outline.type = *type;
      has_type = true;
    } else {
      auto container = skim.value(outline.holds_calls_or_reasoning);
      if (!container) return false;
      if (*container) outline.scalars_only = false;
      outline.has_item_id |= key == "item_id";
      outline.has_item |= key == "item";
      outline.has_sequence_number |= key == "sequence_number";
      outline.has_output_index |= key == "output_index";
      outline.has_content_index |= key == "content_index";
    }
    return true;
  });
  if (!whole || !has_type) return std::nullopt;
  return outline;
}

std::optional<MemberTexts> object_members(std::string_view json) {
  Skimmer skim(json);
  MemberTexts members;
  bool ignored = false;
  const bool whole = skim.object([&](std::string_view key) {
    if (member_text(members, key)) return false;
    const char* begin = skim.position();
    if (!skim.value(ignored)) return false;
    members.emplace_back(key, std::string_view(begin, static_cast<std::size_t>(skim.position() - begin)));
    return true;
  });
  if (!whole) return std::nullopt;
  return members;
}

std::optional<std::string_view> member_text(const MemberTexts& members, std::string_view key) {
  for (const auto& [name, text] : members) {
    if (name == key) return text;
  }
  return std::nullopt;
}

}  // namespace zqv::shim
