/*
 * Builds documents from hand-made blocks and compares the Markdown, outline and summary that come
 * out. Blocks go through build_sections or build_chapters, and describe_document turns the result
 * into the summary. The table helpers are called directly, without a document.
 */
#include "zqv-docs/detail/sections.hpp"

#include <gtest/gtest.h>

#include "zqv-docs/detail/tables.hpp"

namespace zqv::docs {
namespace {

TEST(Sections, GroupAtTheTopHeadingLevel) {
  // The highest heading level present, 2 here, starts sections, so A.1 stays inside A. List items
  // that share a key are joined by one line break; the change from k to other gives a blank line.
  Document doc = build_sections({Paragraph{"intro"}, Heading{"A", 2}, Paragraph{"a"}, Heading{"A.1", 3},
                                 ListItem{"- x", "k"}, ListItem{"- y", "k"}, ListItem{"- z", "other"}, Heading{"B", 2}},
                                1);
  ASSERT_EQ(doc.sections.size(), 3u);
  EXPECT_FALSE(doc.sections[0].title);
  EXPECT_EQ(doc.sections[0].text, "intro");
  EXPECT_EQ(doc.sections[1].title, "A");
  EXPECT_EQ(doc.sections[1].text, "## A\n\na\n\n### A.1\n\n- x\n- y\n\n- z");
  EXPECT_EQ(doc.sections[2].text, "## B");
  ASSERT_EQ(doc.outline.size(), 3u);
  EXPECT_EQ(doc.outline[1].section, 1u);
  EXPECT_EQ(doc.outline[2].section, 2u);
  EXPECT_EQ(doc.unit, "section");
}

TEST(Sections, EmptyAndExtremeLevels) {
  Document empty = build_sections({}, 0);
  ASSERT_EQ(empty.sections.size(), 1u);
  EXPECT_EQ(empty.sections[0].text, "");
  // Levels are clamped to 1 to 6: 0 becomes one mark and 9 becomes six.
  Document levels = build_sections({Heading{"zero", 0}, Heading{"nine", 9}}, 0);
  ASSERT_EQ(levels.sections.size(), 1u);
  EXPECT_EQ(levels.sections[0].text, "# zero\n\n###### nine");
}

TEST(Sections, DescribeWithOutline) {
  Document doc =
      build_sections({Paragraph{std::string(14000, 'a')}, Heading{"A", 2}, Heading{"A.1", 3}, Heading{"B", 2}}, 2);
  // At four characters a token the 14,000 letters make 3,500; the headings' text adds the last 5,
  // rounded up.
  EXPECT_EQ(describe_document(doc),
            "About 3,505 tokens of text, 2 tables: about 2 calls with read_document.\n"
            "3 sections (read_document's pages picks them, e.g. \"3\" for section 3):\n"
            "1. (before the first heading)\n"
            "2. A\n"
            "  - A.1\n"
            "3. B");
}

TEST(Sections, DescribeChaptersAndEmptyBodies) {
  Document book = build_chapters({{"Alpha", {Paragraph{std::string(10000, 'x')}}},
                                  {std::nullopt, {Paragraph{std::string(5000, 'y')}}},
                                  {"Gamma", {Paragraph{std::string(5000, 'z')}}}},
                                 0);
  EXPECT_EQ(describe_document(book),
            "About 5,000 tokens of text: about 2 calls with read_document.\n"
            "3 chapters (read_document's pages picks them, e.g. \"3\" for chapter 3):\n"
            "1. Alpha\n2. (untitled)\n3. Gamma");
  Document blank = build_sections({}, 3);
  blank.notes.push_back("Encoding: windows-1252 (detected).");
  blank.title = "T";
  EXPECT_EQ(describe_document(blank),
            "Encoding: windows-1252 (detected).\nTitle: T\nIts body has no text. It may be pictures, or its words may "
            "be only in headers, footers or master pages, which aren't read.");
}

TEST(Sections, OutlineStopsAt120Lines) {
  std::vector<Block> blocks;
  for (int i = 0; i < 121; ++i) blocks.emplace_back(Heading{"h" + std::to_string(i), 1});
  const std::string text = describe_document(build_sections(std::move(blocks), 0));
  // h0 to h119 fill the 120 lines, which leaves h120 to the closing count.
  EXPECT_NE(text.find("\n120. h119\n… and 1 more headings."), std::string::npos);
}

TEST(Tables, MarkdownRendering) {
  EXPECT_EQ(render_table_markdown({}), "");
  EXPECT_EQ(render_table_markdown({{}, {}}), "");
  EXPECT_EQ(render_table_markdown({{"a", "b"}}), "| a | b |");
  EXPECT_EQ(render_table_markdown({{"h1", "h2", "h3"}, {"x"}}), "| h1 | h2 | h3 |\n|---|---|---|\n| x |  |  |");
  EXPECT_EQ(escape_markdown_cell("  a|b \r\n\n  c  "), "a\\|b<br>c");
  EXPECT_EQ(escape_markdown_cell("\n \n"), "");
  EXPECT_EQ(escape_markdown_cell("x<br>\\y\r"), "x<br>\\y");
}

TEST(Tables, TidyTextLines) {
  EXPECT_EQ(tidy_text_lines("  a \n\t b  "), "a b");
  // A plain line break is only wrapping and becomes a space, or nothing between two Chinese
  // characters; U+2028 is a real break and stays one.
  EXPECT_EQ(tidy_text_lines("one \u2028 two"), "one\ntwo");
  EXPECT_EQ(tidy_text_lines("\u4E2D\n\u6587 \u4E2D \u6587"), "\u4E2D\u6587 \u4E2D \u6587");
  EXPECT_EQ(tidy_text_lines(" \n "), "");
}

TEST(Tables, SparseGridKeepsOnlyRowsWithCells) {
  CellGrid dense;
  dense.set(0, 0, "a");
  dense.set(2, 1, "b");
  EXPECT_EQ(dense.rows(), (TableRows{{"a"}, {}, {"", "b"}}));
  CellGrid forged;
  forged.set(0, 0, "a");
  // The far cell spans 4097 × 257 = 1,052,929 places for two values, so the rows between are
  // dropped rather than filled; the dense grid above keeps its empty middle row.
  forged.set(4096, 256, "z");
  const TableRows rows = forged.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].back(), "z");
}

}  // namespace
}  // namespace zqv::docs
