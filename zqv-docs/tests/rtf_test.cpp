/*
 * Runs short RTF documents through parse_rtf and compares the resulting section text exactly. One
 * table of inputs covers characters, skipped groups and damaged nesting; another document covers
 * headings and tables.
 */
#include "zqv-docs/detail/rtf.hpp"

#include <gtest/gtest.h>

namespace zqv::docs {
namespace rtf_test {

// The sections' texts joined, for short documents.
std::string text_of(const Document& doc) {
  std::string out;
  for (const Section& s : doc.sections) out += (out.empty() ? "" : "\n\n") + s.text;
  return out;
}

TEST(Rtf, TextAndItsCodePages) {
  struct Case {
    std::string rtf;
    std::string text;
  } cases[] = {
      {R"({\rtf1\ansi\ansicpg1251 \'cf\'f0\'e8\'e2\'e5\'f2\par})", "\u041F\u0440\u0438\u0432\u0435\u0442"},
      {R"({\rtf1{\fonttbl{\f0\fcharset128 MS;}}\f0 \'82\'a0\par})", "\u3042"},
      {R"({\rtf1{\fonttbl{\f0\fcharset0 Arial;}}\f0 caf\'e9\par})", "caf\u00E9"},
      {R"({\rtf1 \u8212\'61\par})", "\u2014"},
      {R"({\rtf1\uc0 \u8212\'97\par})", "\u2014\u2014"},
      {R"({\rtf1 \u-10179?\u-8704?\par})", "\U0001F600"},
      {R"({\rtf1 \u-8704?\par})", "\uFFFD"},
      {R"({\rtf1 {\*\unknown dropped}{\*\fldinst HYPERLINK}{\fldrslt kept} {\footer gone}\par})", "kept"},
      {R"({\rtf1 \lquote x\rquote  \ldblquote y\rdblquote\par})", "\u2018x\u2019 \u201Cy\u201D"},
      {"{\\rtf1 a\\tab b\\par}", "a\tb"},
      {R"({\rtf1 \bin3 }}}text\par})", "text"},
      {R"(}}}{\rtf1 after\par)", "after"},
      {"{\\rtf1 \xEF\xBB\xBF\xC3\xA9t\xC3\xA9\\par}", "\u00E9t\u00E9"},
      {R"({\rtf1 one  two\par})", "one  two"},
      {R"({\rtf1 end\)", "end"},
      {R"({\rtf1 x\'4)", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(text_of(parse_rtf(c.rtf)), c.text) << c.rtf;
}

TEST(Rtf, HeadingsAndTables) {
  // The outline level outlasts \par and ends at \pard, so the second paragraph is a heading too;
  // level 9 is plain text. The row with one cell is padded to two.
  Document doc = parse_rtf(R"({\rtf1 \outlinelevel0 Title  here\par Still heading\par\pard Body\par)"
                           R"(\intbl a|\cell line1\par line2\cell\row\pard\par\intbl c\cell\row\pard after\par)"
                           R"(\outlinelevel9 plain\par\intbl last\cell\row})");
  ASSERT_EQ(doc.sections.size(), 2u);
  EXPECT_EQ(doc.sections[0].text, "# Title here");
  EXPECT_EQ(doc.sections[1].text,
            "# Still heading\n\nBody\n\n| a\\| | line1<br>line2 |\n|---|---|\n| c |  |\n\nafter\n\nplain\n\n| last |");
  EXPECT_EQ(doc.tables, 2u);
}

}  // namespace rtf_test
}  // namespace zqv::docs
