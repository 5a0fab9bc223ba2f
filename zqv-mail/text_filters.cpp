/*
 * Decodes mail text into code points, judges each one as invisible, control or ordinary, and
 * rebuilds the text as UTF-8. Four of the cleaners share one loop, filter, and differ only in the
 * rule they hand it; clean_body_text and strip_control_chars run their own loops because they
 * carry a count from one character to the next. The address and message id checks work on bytes
 * instead and accept printable ASCII only. Nothing here keeps state between calls.
 */
#include "zqv-mail/text_filters.hpp"

#include <algorithm>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::mail {

// The ranges take in the zero width joiner U+200D and the variation selectors, so where these are
// dropped a joined emoji comes out as its separate parts.
bool is_invisible_char(char32_t c) {
  return c == 0xAD || c == 0x34F || c == 0x61C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x2800 || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         c == 0xFFA0 || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x1D173 && c <= 0x1D17A) ||
         (c >= 0xE0000 && c <= 0xE007F) || (c >= 0xE0100 && c <= 0xE01EF);
}

bool is_control_char(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

namespace {

enum class Do { drop, space, keep };

// Calls decide once for each code point and acts on the answer. A space replaces exactly one
// character, so runs of spaces are not merged.
template <class Decide>
std::string filter(std::string_view text, Decide&& decide) {
  std::string out;
  out.reserve(text.size());
  text::for_each_char(text, [&](char32_t c) {
    switch (decide(c)) {
      case Do::drop: break;
      case Do::space: out += ' '; break;
      case Do::keep: text::append_utf8(out, c); break;
    }
  });
  return out;
}

}  // namespace

std::string safe_one_line_chars(std::string_view text) {
  return filter(text, [](char32_t c) {
    // A line feed becomes a space so that words on two lines stay apart, while an invisible
    // character goes without a trace: "a\nb" gives "a b".
    return is_invisible_char(c) ? Do::drop : is_control_char(c) ? Do::space : Do::keep;
  });
}

std::string safe_body_chars(std::string_view text) {
  return filter(text, [](char32_t c) {
    if (is_invisible_char(c)) return Do::drop;
    // Tab and line feed are control characters too, so they must be let through before the test
    // below drops them.
    if (c == '\t' || c == '\n') return Do::keep;
    return is_control_char(c) ? Do::drop : Do::keep;
  });
}

std::string scrub_invisible_chars(std::string_view text) {
  return filter(text, [](char32_t c) { return is_invisible_char(c) || is_control_char(c) ? Do::space : Do::keep; });
}

std::string controls_to_spaces(std::string_view text) {
  return filter(text, [](char32_t c) { return is_control_char(c) ? Do::space : Do::keep; });
}

std::string strip_control_chars(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  text::for_each_char(text, [&](char32_t c) {
    // The limit counts code points, not bytes, so a character is never cut in half. Dropped
    // controls don't use it up.
    if (kept >= limit || is_control_char(c)) return;
    text::append_utf8(out, c);
    ++kept;
  });
  return out;
}

// Letter case stays as it is: "AB:cd-01" gives "ABcd01".
std::string strip_fingerprint_separators(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '-' && c != ':') out += c;
  return out;
}

std::string clean_body_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  int line_feeds = 0;
  const std::size_t n = text.size();
  std::string unified;
  unified.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '\r') {
      unified += '\n';
      // Skips the second half of a CR LF pair, so that it counts as one line end; a lone CR
      // becomes a line feed as well.
      if (i + 1 < n && text[i + 1] == '\n') ++i;
    } else {
      unified += text[i];
    }
  }
  text::for_each_char(unified, [&](char32_t c) {
    if (c == '\n') {
      // Two line feeds in a row make one blank line and the third and later ones are dropped:
      // "a\n\n\n\nb" gives "a\n\nb".
      if (++line_feeds > 2) return;
      out += '\n';
      return;
    }
    // This return comes before the reset, so an invisible character between line feeds can't be
    // used to stack up blank lines. A tab or a space does reset the count.
    if (is_invisible_char(c) || (c != '\t' && is_control_char(c))) return;
    line_feeds = 0;
    text::append_utf8(out, c);
  });
  return out;
}

bool usable_message_id(std::string_view id) {
  if (id.empty()) return false;
  // Bytes of a multibyte character fail this test whether char is signed or not: they are either
  // negative or above 126.
  return std::all_of(id.begin(), id.end(),
                     [](char c) { return c >= 33 && c <= 126 && c != '<' && c != '>' && c != '"' && c != '\\'; });
}

bool is_email_address(std::string_view text) {
  const std::size_t at = text.find('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = text.substr(0, at);
  const std::string_view domain = text.substr(at + 1);
  // Lengths are in bytes, 64 for the part before the "@" and 254 for the whole.
  if (local.empty() || local.size() > 64 || text.size() > 254) return false;
  if (domain.empty() || domain.find('@') != std::string_view::npos || domain.find('.') == std::string_view::npos ||
      domain.front() == '.' || domain.find("..") != std::string_view::npos || text.back() == '.') {
    return false;
  }
  constexpr std::string_view banned = "\"(),:;<>[\\]";
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return c >= '!' && c <= '~' && banned.find(c) == std::string_view::npos; });
}

std::optional<std::string> strip_angle_brackets(std::string_view text) {
  // Outer whitespace goes first, then any number of brackets: " <<a@b>> " gives "a@b". Whitespace
  // just inside the brackets stays and makes the id absent.
  std::string_view v = text::trim(text);
  while (!v.empty() && v.front() == '<') v.remove_prefix(1);
  while (!v.empty() && v.back() == '>') v.remove_suffix(1);
  if (v.empty() || v.size() > 255) return std::nullopt;
  for (char c : v) {
    if (c < '!' || c > '~' || c == '<' || c == '>') return std::nullopt;
  }
  return std::string(v);
}

std::vector<std::string> retain_unlisted_ci(std::vector<std::string> items, const std::vector<std::string>& listed) {
  // The order of the remaining items is kept, and an empty list removes nothing.
  std::erase_if(items, [&](const std::string& item) {
    return std::any_of(listed.begin(), listed.end(),
                       [&](const std::string& l) { return text::equal_ascii_ci(item, l); });
  });
  return items;
}

}  // namespace zqv::mail
