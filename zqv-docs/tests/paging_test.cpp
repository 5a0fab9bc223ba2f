/*
 * Checks how a document, held as a list of labelled units, is cut into pages and how the answer
 * around a page is worded. Parsers turn one-based text into a zero-based Cursor, paginate starts
 * there and returns a page whose next cursor feeds the following call, and page_answer adds the
 * heading and the closing line. The tests share no state. Offsets in a cursor are bytes into the
 * unit's own text, so they differ from positions in the page once a label line is printed.
 */
#include "zqv-docs/detail/paging.hpp"

#include <gtest/gtest.h>

#include "zqv-docs/detail/sections.hpp"

namespace zqv::docs {
namespace {

// The optional context is text that a page starting inside the unit shows again before the rest,
// such as a table's heading rows.
PageUnit unit(std::string label, std::string text, std::optional<std::string> context = std::nullopt) {
  return {std::move(label), std::move(text), std::move(context)};
}

TEST(Paging, CursorsAndRanges) {
  // A case with no range must be refused. The text counts from one and Cursor from zero, so " 3-8
  // " gives unit 2, offset 0, last unit 7. A single number sets the last unit to the first, and
  // "10-" leaves it empty.
  struct Case {
    std::string_view text;
    std::optional<Cursor> range;
  } ranges[] = {
      {"5", Cursor{4, 0, 4}},
      {" 3-8 ", Cursor{2, 0, 7}},
      {"10-", Cursor{9, 0, std::nullopt}},
      {"+3", Cursor{2, 0, 2}},
      {"3\u20135", Cursor{2, 0, 4}},
      {"5\u20133", std::nullopt},
      {"0", std::nullopt},
      {"-4", std::nullopt},
      {"x", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const Case& c : ranges) {
    Result<Cursor> got = parse_page_range(c.text);
    ASSERT_EQ(got.ok(), c.range.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.range) << c.text;
    }
  }
  EXPECT_EQ(parse_page_range("x").error().message(), "\"x\" isn't a page range: write \"5\", \"3-8\" or \"10-\"");
  // Refused because the last unit, 1, comes before the starting unit, 2. The next two fail on a
  // unit of zero and on a fourth field.
  EXPECT_FALSE(parse_cursor("2:0:1"));
  EXPECT_FALSE(parse_cursor("0"));
  EXPECT_FALSE(parse_cursor("1:2:3:4"));
  EXPECT_EQ(parse_cursor("1:x").error().message(),
            "\"1:x\" isn't a cursor: pass the one the previous result gave, like \"4\" or \"4:1200\"");
  // The zero offset stays here because the last unit is the third field and needs the second one
  // before it. Without a last unit, "4:0" shortens to "4".
  EXPECT_EQ(format_cursor(*parse_cursor("2:0:2")), "2:0:2");
  EXPECT_EQ(format_cursor(*parse_cursor(" 4 : 1200 ")), "4:1200");
  EXPECT_EQ(format_cursor(*parse_cursor("4:0")), "4");
}

// A document of one unit gets no "--- label ---" line, so the page's text is an exact prefix of
// the unit and its size equals the next offset. The unit is about 65,000 bytes, more than one page
// holds, and the cut falls after a newline.
TEST(Paging, OneUnitCutAtLineEndsWithoutLabels) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i) + " of the text\n";
  UnitList source({unit("section 1 of 1", text)});
  Result<Page> first = paginate(source, {}, kPageTokens, kPageBytes);
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->finished);
  EXPECT_TRUE(first->text.starts_with("line 0 of"));
  EXPECT_TRUE(first->text.ends_with("\n"));
  EXPECT_EQ(first->next.unit, 0u);
  EXPECT_EQ(first->next.offset, first->text.size());
  EXPECT_LE(estimate_tokens(first->text), kPageTokens);
  const std::string answer = page_answer("a.txt — text file, 70 KB", "section", 1, {}, *first);
  EXPECT_TRUE(
      answer.starts_with("a.txt — text file, 70 KB\nPart of it (section 1 continues in the next part):\n\nline 0"));
  EXPECT_TRUE(answer.ends_with("[More: call read_document with cursor \"1:" + std::to_string(first->next.offset) +
                               "\" to continue at partway through section 1.]"));
}

TEST(Paging, LongLineIsCutAtACharacterBoundary) {
  std::string text;
  for (int i = 0; i < 10000; ++i) text += "\u00E9\u00E8a";  // 5 bytes, 3 tokens-ish
  UnitList source({unit("u", text)});
  Result<Page> page = paginate(source, {}, kPageTokens, kPageBytes);
  ASSERT_TRUE(page);
  const std::size_t offset = page->next.offset;
  ASSERT_GT(offset, 0u);
  EXPECT_NE(static_cast<unsigned char>(text[offset]) & 0xC0, 0x80);
  Result<Page> next = paginate(source, page->next, kPageTokens, kPageBytes);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text.substr(0, 10), text.substr(offset, 10));
}

TEST(Paging, UnitsFitWholeOrMoveToTheNextPage) {
  UnitList source({unit("section 1 of 3: A", "alpha"), unit("section 2 of 3", std::string(30000, 'b')),
                   unit("section 3 of 3", "gamma")});
  Result<Page> page = paginate(source, {}, kPageTokens, kPageBytes);
  ASSERT_TRUE(page);
  // The long unit's first line alone doesn't fit after the first unit.
  EXPECT_EQ(page->text, "--- section 1 of 3: A ---\nalpha\n");
  // The cursor names the start of unit 1, not an offset inside it, so the long unit begins under
  // its own label on the next page.
  EXPECT_EQ(page->next, (Cursor{1, 0, std::nullopt}));
  EXPECT_EQ(page->last, 0u);
  Result<Page> second = paginate(source, page->next, kPageTokens, kPageBytes);
  ASSERT_TRUE(second);
  // Here the long unit opens the page, so it is cut inside instead of being moved again. Without
  // that, the cursor would stay at the same place and a caller following it would never finish.
  EXPECT_EQ(second->next.unit, 1u);
  EXPECT_GT(second->next.offset, 0u);
  const std::string answer = page_answer("d — x, 1 KB", "section", 3, page->next, *second);
  EXPECT_NE(answer.find("\nSection 2 of 3 (section 2 continues in the next part):\n\n--- section 2 of 3 ---\n"),
            std::string::npos);
  Result<Page> third = paginate(source, second->next, kPageTokens, kPageBytes);
  ASSERT_TRUE(third);
  EXPECT_TRUE(third->text.starts_with("--- section 2 of 3 (continued) ---\n"));
}

TEST(Paging, ExactFitAndSelections) {
  // 20000 bytes in all: the header, the text, no more.
  const std::string header = "--- a ---\n";
  // The header is 10 bytes, so the text is kPageBytes - 10. The token limit is doubled to let the
  // byte limit decide. Unit "a" must be complete, with the cursor on unit 1 at offset 0 and not at
  // the end of unit 0.
  UnitList fits({unit("a", std::string(kPageBytes - header.size(), 'a')), unit("b", "x")});
  Result<Page> page = paginate(fits, {}, kPageTokens * 2, kPageBytes);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->last, 0u);
  EXPECT_EQ(page->next, (Cursor{1, 0, std::nullopt}));

  std::vector<PageUnit> ten;
  for (int i = 1; i <= 10; ++i) ten.push_back(unit("section " + std::to_string(i) + " of 10", "s"));
  UnitList sections(ten);
  const Cursor some = *parse_page_range("3-5");
  Result<Page> picked = paginate(sections, some, kPageTokens, kPageBytes);
  ASSERT_TRUE(picked);
  // The range ends at unit index 4, so the page counts as finished although five more sections
  // follow. The closing line therefore speaks of the sections asked for, not of the document.
  EXPECT_TRUE(picked->finished);
  const std::string answer = page_answer("f", "section", 10, some, *picked);
  EXPECT_NE(answer.find("\nSections 3\u20135 of 10:\n"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("[End of the sections asked for.]"));
  // The range runs past the tenth section. It is cut short at the end instead of refused, and the
  // closing line says that the document has ended.
  const Cursor tail = *parse_page_range("8-12");
  EXPECT_TRUE(page_answer("f", "section", 10, tail, *paginate(sections, tail, kPageTokens, kPageBytes))
                  .ends_with("[End of the document.]"));
  EXPECT_EQ(check_start("report.pdf", 12, "page", *parse_page_range("15")),
            "report.pdf has 12 pages, so there is no page 15.");
  // With no units at all there is no complaint about the start, which leaves page_answer to say
  // that the document has no text.
  EXPECT_FALSE(check_start("x", 0, "page", *parse_page_range("15")));
}

TEST(Paging, ContextRepeatsOnAContinuedPage) {
  UnitList sheet({unit("sheet 1 of 2: \"S\"", "| | A |\n|---|---|\n| 1 | x |\n| 2 | y |", "| | A |\n|---|---|"),
                  unit("sheet 2 of 2: \"T\"", "")});
  // Offset 18 is the start of the row "| 1 | x |": the heading row takes 8 bytes with its newline
  // and the dashes take 10. The context puts those two rows back, so the rest still reads as a
  // table.
  Result<Page> page = paginate(sheet, Cursor{0, 18, std::nullopt}, kPageTokens, kPageBytes);
  ASSERT_TRUE(page);
  EXPECT_TRUE(page->text.starts_with("--- sheet 1 of 2: \"S\" (continued) ---\n| | A |\n|---|---|\n| 1 | x |"));
}

TEST(Paging, SlidesAndTheirDescription) {
  std::vector<Slide> slides{{"body", "Intro", "say hi", false}, {"", std::nullopt, std::nullopt, true}};
  std::vector<PageUnit> units = slides_to_units(slides);
  EXPECT_EQ(units[0].text, "# Intro\n\nbody\n\nSpeaker notes: say hi");
  EXPECT_EQ(units[1].label, "slide 2 of 2 (hidden)");
  EXPECT_EQ(units[1].text, "(No text on this slide.)");
  // The 15 tokens fit four characters a token: the first unit's text has 36 characters (9 tokens)
  // and the placeholder for the empty slide has 24 (6 tokens), so the placeholder is counted too.
  EXPECT_EQ(describe_slides(slides),
            "2 slides. About 15 tokens of text: one call with read_document (its pages picks slides, e.g. \"3-5\").\n"
            "1. Intro\n2. (untitled) (hidden)");
  EXPECT_EQ(describe_slides({}),
            "0 slides. About 0 tokens of text: one call with read_document (its pages picks slides, e.g. \"3-5\").");
}

TEST(Paging, EmptyDocumentsSayTheyHaveNoText) {
  UnitList none({});
  Result<Page> page = paginate(none, {}, kPageTokens, kPageBytes);
  ASSERT_TRUE(page);
  EXPECT_EQ(page_answer("e — text file, 3 bytes", "section", 0, {}, *page),
            "e — text file, 3 bytes\nIts body has no text. It may be pictures, or its words may be only in headers, "
            "footers or master pages, which aren't read.");
}

TEST(Paging, Estimates) {
  // Part of a token rounds up, so three letters make 1 and five make 2.
  EXPECT_EQ(estimate_tokens("abc"), 1u);
  EXPECT_EQ(estimate_tokens("abcde"), 2u);
  EXPECT_EQ(estimate_tokens("\uD55C\uAE00"), 2u);
}

}  // namespace
}  // namespace zqv::docs
