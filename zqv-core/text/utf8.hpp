#pragma once
// UTF-8 checking and decoding. Ill-formed input is handled the way Unicode
// recommends: each maximal ill-formed subpart counts as one character and
// becomes one U+FFFD when text is decoded lossily.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zqv::text {

inline constexpr char32_t replacement_character = U'\uFFFD';

struct DecodedChar {
  char32_t code_point;  // U+FFFD when not valid
  std::size_t length;   // bytes consumed, at least 1
  bool valid;
};

// Decodes the character that starts at `pos` (which must be < text.size()).
DecodedChar decode_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view bytes);

// The offset of the first byte that isn't part of a well-formed character,
// or npos when the whole text is well formed.
std::size_t first_invalid_utf8(std::string_view bytes);

// The bytes as UTF-8, every ill-formed subpart replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// A path's text for showing and for text records; what isn't UTF-8 is replaced.
std::string path_text(const std::filesystem::path& path);

void append_utf8(std::string& out, char32_t code_point);

// UTF-16 code units as UTF-8; an unpaired surrogate becomes U+FFFD, or with
// `strict` makes the result none.
std::optional<std::string> utf16_to_utf8(std::u16string_view units, bool strict = false);

// Characters (Unicode scalar values) in the text.
std::size_t char_count(std::string_view text);

// The first `n` characters (the whole text when it is shorter).
std::string_view take_chars(std::string_view text, std::size_t n);

// Outside input as a message quotes it (a problem's detail or parameter, a
// reply's text): whole when it has at most `chars` characters, else those
// and "…" (a mark in no language: the page may show it in any), so that no
// reply carries a pasted megabyte back.
inline constexpr std::size_t kQuotedChars = 100;
std::string quoted_input(std::string_view input, std::size_t chars = kQuotedChars);
// The same in double quotes, with the quote, the backslash and every control
// character escaped ("\n", "\t", "\u{1b}"), for a message that shows it as
// it stands (an error's text): no pasted line end or escape sequence acts
// on what shows it.
std::string escaped_quote(std::string_view input, std::size_t chars = kQuotedChars);

// Calls f(code_point) for each character in order (U+FFFD for ill-formed parts).
template <class F>
void for_each_char(std::string_view text, F&& f) {
  for (std::size_t pos = 0; pos < text.size();) {
    DecodedChar c = decode_at(text, pos);
    f(c.code_point);
    pos += c.length;
  }
}

}  // namespace zqv::text
