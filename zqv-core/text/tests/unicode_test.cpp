/*
 * Checks the character classes, trimming, case mapping and display cleaning of UTF-8 text against
 * small tables and literals. The inputs mix ill-formed bytes, look-alike spaces and invisible
 * characters, since those are where neighbouring functions differ: a zero-width space, for
 * example, is invisible yet isn't trimmed. Limits are counted in code points for one_line_clipped,
 * but in user-perceived characters for text_line.
 */
#include "zqv-core/text/unicode.hpp"

#include <gtest/gtest.h>

#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::text {
namespace {

TEST(CharacterClasses, Membership) {
  struct Case {
    char32_t c;
    bool white, control, bidi, zero_width, invisible;
  } cases[] = {
      {U' ', true, false, false, false, false},    {U'\t', true, true, false, false, false},
      {0x85, true, true, false, false, false},     {0xA0, true, false, false, false, false},
      {0x3000, true, false, false, false, false},  {0x202F, true, false, false, false, false},
      {0x200B, false, false, false, true, true},  // zero width space is not white space
      {0x200D, false, false, false, true, true},   {0x202E, false, false, true, false, true},
      {0x061C, false, false, true, false, true},   {0x2066, false, false, true, false, true},
      {0x9F, false, true, false, false, false},    {0xAD, false, false, false, false, true},
      {0xE0041, false, false, false, false, true},  // a tag character
      {U'a', false, false, false, false, false},
  };
  for (const auto& c : cases) {
    // Failures inside the loop would otherwise not say which row they belong to, so the code point
    // is added in hex.
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<uint32_t>(c.c));
    EXPECT_EQ(is_white_space(c.c), c.white);
    EXPECT_EQ(is_control(c.c), c.control);
    EXPECT_EQ(is_bidi_control(c.c), c.bidi);
    EXPECT_EQ(is_zero_width(c.c), c.zero_width);
    // The classes overlap: tab and U+0085 are both white space and control, and the zero-width and
    // bidi rows are invisible too, while the soft hyphen and the tag character are invisible
    // alone.
    EXPECT_EQ(is_invisible(c.c), c.invisible);
  }
  EXPECT_FALSE(has_control("/home/ann/Notes \u00e9t\u00e9"));
  // U+0085 is stored as the two bytes C2 85 and has to be found as a decoded character, not as a
  // byte.
  for (std::string_view held : {"a\nb", "\x7f", "a\u0085", "\x1b[2J"}) EXPECT_TRUE(has_control(held)) << held;
}

TEST(Trim, UnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim("\u3000\u00A0 hi there\t\r\n\u2029"), "hi there");
  EXPECT_EQ(trim_start("  x "), "x ");
  EXPECT_EQ(trim_end("  x "), "  x");
  EXPECT_EQ(trim("\u200Bx\u200B"), "\u200Bx\u200B");  // zero-width isn't white space
  // An ill-formed byte isn't white space, so trimming stops at it and keeps it.
  EXPECT_EQ(trim(" \xFF "), "\xFF");
  EXPECT_EQ(trim(" \t "), "");
  // Endings read from the back, ill-formed ones from the front.
  EXPECT_EQ(trim_end("x\u00e9\u3000 \n"), "x\u00e9");
  // E3 80 is U+3000 without its last byte; cut short, it no longer counts as a space.
  EXPECT_EQ(trim_end("x\xE3\x80"), "x\xE3\x80");
  // Only the space after the stray byte goes; the one before it is now inside the text.
  EXPECT_EQ(trim_end("x \x80 "), "x \x80");
  // Four continuation bytes with no lead make the backward step reach its limit without finding a
  // character.
  EXPECT_EQ(trim_end("\x80\x80\x80\x80 "), "\x80\x80\x80\x80");
}

TEST(Trim, BlankIsNothingButWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\u3000\u00A0\n"));
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\u200B"));
  EXPECT_FALSE(is_blank(" \xFF"));
}

TEST(CaseMapping, FoldsAndLowers) {
  // Folding turns ß into ss, so both spellings become strasse; to_lower below keeps the ß.
  EXPECT_EQ(fold_case("Straße"), fold_case("STRASSE"));
  EXPECT_EQ(fold_case("ΣΑΣ"), fold_case("σας"));
  EXPECT_EQ(fold_case("ÉCOLE"), "école");
  // Dotted capital İ becomes i followed by the combining dot U+0307, so lowercasing can lengthen a
  // text.
  EXPECT_EQ(to_lower("ÀB İ"), "àb i\u0307");
  EXPECT_EQ(to_lower("Straße"), "straße");  // lowercasing doesn't expand
  EXPECT_EQ(to_lower("A\xFF"), "a\uFFFD");
}

TEST(CleanDisplayText, DropsHiddenCharactersAndBlanksControls) {
  EXPECT_EQ(clean_display_text("Ev\u202Eil\u200Dname"), "Evilname");
  EXPECT_EQ(clean_display_text("a\tb\nc\u0085d"), "a b c d");
  EXPECT_EQ(clean_display_text("\u2061\u2064\uFEFF\u061C\u2069"), "");
  EXPECT_EQ(clean_display_text("\uFEFF\u2064\u061Cplain é"), "plain é");
  // U+2065 is kept although is_invisible covers it, so cleaning doesn't drop that whole class.
  // Spaces other than controls also stay as they are.
  EXPECT_EQ(clean_display_text("keep\u2065\u00A0\u200A"), "keep\u2065\u00A0\u200A");
}

TEST(CollapsedWhiteSpace, OneSpaceBetweenWordsNoneAtTheEnds) {
  EXPECT_EQ(collapsed_white_space(" a \u3000 b\n\tc "), "a b c");
  EXPECT_EQ(collapsed_white_space(" \t\n"), "");
}

TEST(OneLineClipped, CollapsesTrimsAndCuts) {
  EXPECT_EQ(one_line_clipped("  one\ttwo\n\nthree  ", 100), "one two three");
  // The cut comes after trimming, so a clipped line may end in a space.
  EXPECT_EQ(one_line_clipped("a bc", 2), "a ");
  EXPECT_EQ(one_line_clipped("x\u0001y\u3000z", 100), "x y z");
  // The limit counts characters, not bytes: the three kept here take nine bytes.
  EXPECT_EQ(one_line_clipped("日本語テキスト", 3), "日本語");
  EXPECT_EQ(one_line_clipped("\u200B\n", 10), "\u200B");  // only white space collapses
  EXPECT_EQ(one_line_clipped(" \n ", 10), "");
}

TEST(TextLine, FirstLineCutToWholeCharacters) {
  // Four emoji joined by three U+200D, seven code points that show as one picture.
  const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
  const std::string jamo = "\u1112\u1161\u11AB";  // one syllable of three code points
  struct Case {
    const char* what;
    std::string text;
    std::size_t limit;
    std::string line;
  } cases[] = {
      {"a short line as it is", "Plan the trip", 80, "Plan the trip"},
      {"the first line that shows anything", " \n\t\r\n  What does\t this  do?\nThe rest", 80,
       "What does this do?\u2026"},
      {"line ends after it leave nothing out", "Only line\n \n\t", 80, "Only line"},
      {"a line separator ends it too", "One\u2028Two", 80, "One\u2026"},
      {"controls as spaces, overrides dropped",
       "a\x07"
       "b\u202E"
       "c\u2066"
       "d",
       80, "a bcd"},
      {"nothing to show", " \n\u202E\t", 80, ""},
      {"cut within its bound", "abcdefgh", 5, "abcd\u2026"},
      {"exactly the bound is whole", "abcde", 5, "abcde"},
      {"an emoji counts as one", "abc" + family + family, 5, "abc" + family + family},
      {"and is never split", "abc" + family + family + "x", 5, "abc" + family + "\u2026"},
      {"nor a syllable of jamo", jamo + jamo + jamo, 2, jamo + "\u2026"},
      {"no space before the mark", "abcd efgh", 6, "abcd\u2026"},
      {"no bound, no text", "abc", 0, ""},
  };
  // The ellipsis counts towards the limit: abcdefgh at 5 keeps four letters and the mark. With a
  // space in fifth place, as in abcd efgh at 6, that space is dropped and the line comes out
  // shorter than its bound.
  for (const Case& c : cases) EXPECT_EQ(text_line(c.text, c.limit), c.line) << c.what;
}

TEST(TextLine, ReadsOnlyTheStartOfAPastedMegabyte) {
  std::string pasted = "What does this do? ";
  while (pasted.size() < 1'000'000) pasted += "lorem ipsum ";
  const std::string line = text_line(pasted);
  EXPECT_TRUE(line.starts_with("What does this do? lorem"));
  EXPECT_TRUE(line.ends_with("\u2026"));
  // At most, not exactly, because a space dropped before the mark can shorten the line. The text
  // of a single letter below has no spaces, so there the length must be exact.
  EXPECT_LE(char_count(line), kLineChars);
  // A megabyte of one letter has no breaks to find.
  EXPECT_EQ(char_count(text_line(std::string(1'000'000, 'a'))), kLineChars);
}

}  // namespace
}  // namespace zqv::text
