/*
 * Reads a small presentation, zipped from XML strings, through read_pptx and compares the slides
 * it returns. The helpers nest: para makes a paragraph, sp wraps paragraphs in a shape, and slide
 * wraps shapes in a slide or a notes page. Most of the input is irregular on purpose, and the
 * expected text shows what is kept, dropped or repaired.
 */
#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/detail/paging.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/tests/zip_fixture.hpp"

namespace zqv::docs {
namespace pptx_test {

// An empty type gives a shape that is no placeholder, and "-" gives a placeholder that doesn't
// state its type. Other values are written as the type.
std::string sp(std::string_view type, std::string_view paras) {
  std::string ph = type.empty() ? "" : (type == "-" ? "<p:ph/>" : "<p:ph type=\"" + std::string(type) + "\"/>");
  return "<p:sp><p:nvSpPr><p:nvPr>" + ph + "</p:nvPr></p:nvSpPr><p:txBody>" + std::string(paras) + "</p:txBody></p:sp>";
}
// The level is text and not a number, so that values like "+1" and "x" can be tested.
std::string para(std::string_view text, std::string_view lvl = "") {
  std::string props = lvl.empty() ? "" : "<a:pPr lvl=\"" + std::string(lvl) + "\"/>";
  return "<a:p>" + props + "<a:r><a:t>" + std::string(text) + "</a:t></a:r></a:p>";
}
std::string slide(std::string_view tree, std::string_view show = "") {
  return "<p:sld xmlns:p=\"p\" xmlns:a=\"a\"" + (show.empty() ? std::string() : " show=\"" + std::string(show) + "\"") +
         "><p:cSld><p:spTree>" + std::string(tree) + "</p:spTree></p:cSld></p:sld>";
}

TEST(Pptx, SlidesTitlesTablesAndNotes) {
  zqv::test::TempDir dir;
  // The rows are uneven: the second cell has no text body and the second row has one cell. Both
  // gaps must come out as empty cells, and the bar in "x|y" must be escaped or it would split the
  // column.
  const std::string table = "<p:graphicFrame><a:graphic><a:graphicData><a:tbl><a:tr><a:tc><p:txBody>" + para("H") +
                            "</p:txBody></a:tc><a:tc/></a:tr><a:tr><a:tc><p:txBody>" + para("x|y") +
                            "</p:txBody></a:tc></a:tr></a:tbl>"
                            "</a:graphicData></a:graphic></p:graphicFrame>";
  // The list has four entries, but b points at a part that isn't in the zip and the third has no
  // r:id. Both are skipped without an error, leaving slides a and c.
  ASSERT_TRUE(test::make_zip(
      dir / "deck.pptx",
      {{"ppt/presentation.xml",
        R"(<p:presentation xmlns:p="p" xmlns:r="r"><p:sldIdLst><p:sldId r:id="a"/><p:sldId r:id="b"/>)"
        R"(<p:sldId id="nope"/><p:sldId r:id="c"/></p:sldIdLst></p:presentation>)"},
       {"ppt/_rels/presentation.xml.rels",
        R"(<Relationships><Relationship Id="a" Type="x/slide" Target="slides/slide1.xml"/>)"
        R"(<Relationship Id="b" Type="x/slide" Target="slides/missing.xml"/>)"
        R"(<Relationship Id="c" Type="x/slide" Target="slides/slide3.xml"/></Relationships>)"},
       {"ppt/slides/slide1.xml", slide(sp("title", para("Quarterly") + para("results")) + sp("dt", para("1/1/2025")) +
                                       sp("-", para("Goals") + para("Ship it", "+1") +
                                                   "<a:p><a:r><a:t>a</a:t></a:r><a:br/><a:r><a:t>b</a:t></a:r></a:p>" +
                                                   para("Deep", "12") + para("Bad", "x")) +
                                       "<p:grpSp>" + sp("title", para("Second title")) + "</p:grpSp>" +
                                       "<p:pic><p:nvPicPr><p:cNvPr descr=\" A  red\ncar \"/></p:nvPicPr></p:pic>" +
                                       "<p:pic><p:nvPicPr><p:cNvPr descr=\"  \"/></p:nvPicPr></p:pic>" + table)},
       {"ppt/slides/_rels/slide1.xml.rels",
        R"(<Relationships><Relationship Id="n" Type="x/notesSlide" Target="../notesSlides/notes1.xml"/></Relationships>)"},
       {"ppt/notesSlides/notes1.xml",
        slide(sp("body", "<a:p><a:r><a:t>say</a:t></a:r><a:br/><a:r><a:t>hi</a:t></a:r></a:p>") +
              sp("sldImg", para("no")) + sp("-", para("untyped")))},
       {"ppt/slides/slide3.xml", slide("", "0")}}));
  Result<std::vector<Slide>> slides = read_pptx(dir / "deck.pptx");
  ASSERT_TRUE(slides) << slides.error().message();
  ASSERT_EQ(slides->size(), 2u);
  const Slide& first = (*slides)[0];
  EXPECT_EQ(first.title, "Quarterly results");
  // The date shape is gone, and a second title becomes an ordinary bullet. Two spaces are added
  // per level: "+1" counts as 1, 12 is held to 8 levels (16 spaces), and "x" falls back to 0. A
  // line break turns into " / ", and a picture with a blank description leaves no line.
  EXPECT_EQ(first.text,
            "- Goals\n  - Ship it\n- a / b\n                - Deep\n- Bad\n- Second title\n[picture: A red car]\n\n"
            "| H |  |\n|---|---|\n| x\\|y |  |\n");
  // In notes a line break stays a newline. The slide image's text and the untyped placeholder are
  // left out.
  EXPECT_EQ(first.notes, "say\nhi");
  EXPECT_FALSE(first.hidden);
  const Slide& empty = (*slides)[1];
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(empty.title, std::nullopt);
  // A hidden slide is still returned, with its flag set, so slide numbers keep counting it.
  EXPECT_TRUE(empty.hidden);
  EXPECT_TRUE(describe_slides(*slides).starts_with("2 slides."));

  ASSERT_TRUE(test::make_zip(dir / "none.pptx", {{"ppt/other.xml", "<x/>"}}));
  EXPECT_EQ(read_pptx(dir / "none.pptx").error().message(), "The presentation has no slide list.");
}

}  // namespace pptx_test
}  // namespace zqv::docs
