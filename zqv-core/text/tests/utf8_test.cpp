#include "zqv-core/text/utf8.hpp"

#include <gtest/gtest.h>

namespace zqv::text {
namespace {

constexpr std::size_t npos = std::string_view::npos;

TEST(Utf8, ValidationAndLossyDecoding) {
  struct Case {
    std::string_view bytes;
    std::size_t first_invalid;
    std::string_view lossy;
  } cases[] = {
      {"", npos, ""},
      {"plain", npos, "plain"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", npos, "é€😀"},
      {"\xF4\x8F\xBF\xBF", npos, "\xF4\x8F\xBF\xBF"},       // U+10FFFF, the last one
      {"\xC0\x80", 0, "\uFFFD\uFFFD"},                      // overlong NUL
      {"\xE0\x80\xAF", 0, "\uFFFD\uFFFD\uFFFD"},            // overlong slash
      {"\xED\xA0\x80", 0, "\uFFFD\uFFFD\uFFFD"},            // a surrogate
      {"\xF4\x90\x80\x80", 0, "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF5\x80", 0, "\uFFFD\uFFFD"},
      {"a\xE2\x82"
       "b",
       1, "a\uFFFDb"},  // truncated: one replacement
      {"\xF0\x9F\x98", 0, "\uFFFD"},
      {"ok\x80", 2, "ok\uFFFD"},  // lone continuation byte
      {"\xFF\xFE", 0, "\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.first_invalid == npos);
    EXPECT_EQ(to_valid_utf8(c.bytes), c.lossy) << testing::PrintToString(c.bytes);
  }
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "plain"},
      {"h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "h\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"a\x80"
       "b",
       "a" + R + "b"},                      // stray continuation byte
      {"\xC0\x80", R + R},                  // overlong lead is never valid
      {"\xE2\x82", R},                      // cut at the end: one replacement
      {"\xE2\x82x", R + "x"},               // cut in the middle
      {"\xED\xA0\x80", R + R + R},          // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xF0\x9F\x98", R},                  // three of four bytes
      {"\xFF\xFE", R + R},
  };
  for (const auto& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
}

TEST(Utf8, CountsAndCutsByCharacter) {
  std::string_view text = "aé😀z";
  EXPECT_EQ(char_count(text), 4u);
  EXPECT_EQ(take_chars(text, 3), "aé😀");
  EXPECT_EQ(take_chars(text, 10), text);
  EXPECT_EQ(take_chars(text, 0), "");
  EXPECT_EQ(char_count("a\xE2\x82z"), 3u);  // an ill-formed part counts once

  std::string out;
  for (char32_t c : {U'a', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t{0xD800}}) append_utf8(out, c);
  EXPECT_EQ(out, "aé€😀\uFFFD");
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/caf\xE9")), "/tmp/caf\uFFFD");
}

TEST(Utf8, QuotesOutsideInputAtMostAHundredCharacters) {
  const std::string hundred = std::string(99, 'a').append("\u00E9");
  EXPECT_EQ(quoted_input(hundred), hundred);
  EXPECT_EQ(quoted_input(hundred + "z"), hundred + "\u2026");
  EXPECT_EQ(quoted_input(std::string(8 << 20, 'b')), std::string(100, 'b').append("\u2026"));
  EXPECT_EQ(quoted_input(""), "");
}

// A quote shown as it stands (reveal_path's error, a reader's "string ..."):
// no line end or escape sequence of the input acts on the screen.
TEST(Utf8, EscapedQuoteShowsControlCharactersAsEscapes) {
  EXPECT_EQ(escaped_quote("/tmp/\x1b[2J\n\"a\\b\"\t\r"), R"("/tmp/\u{1b}[2J\n\"a\\b\"\t\r")");
  EXPECT_EQ(escaped_quote("caf\u00e9 \u009b1m \x7f"), R"("café \u{9b}1m \u{7f}")");
  EXPECT_EQ(escaped_quote(std::string(1, '\0')), R"("\0")");
  EXPECT_EQ(escaped_quote(std::string(200, '\n'), 2), R"("\n\n…")");
}

}  // namespace
}  // namespace zqv::text
