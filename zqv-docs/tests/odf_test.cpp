/*
 * Checks the OpenDocument reader at two depths. The first test parses XML in memory, collects the
 * numbered list styles and runs OdfWalker over the body, comparing the blocks in a short printed
 * form. The second goes through read_odt and read_odp with real zip files and looks at text,
 * metadata, slides, notes and error messages. Both wrap their bodies with content(), so the list
 * styles N and B are available everywhere.
 */
#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/detail/odf.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/tests/zip_fixture.hpp"

namespace zqv::docs {
namespace odf_test {

// N is numbered at level 1. B has a bullet at level 1 and a number only at level 2, and must not
// count as numbered, so it is the first level that decides.
constexpr std::string_view kStyles =
    R"(<office:automatic-styles><text:list-style style:name="N"><text:list-level-style-number text:level="1"/></text:list-style>)"
    R"(<text:list-style style:name="B"><text:list-level-style-bullet text:level="1"/><text:list-level-style-number text:level="2"/></text:list-style>)"
    R"(</office:automatic-styles>)";

// The body kind becomes the element inside office:body, and the readers look for it by name.
// Passing "spreadsheet" therefore gives a well-formed file that neither reader accepts.
std::string content(std::string_view body_kind, std::string_view body) {
  return R"(<office:document-content xmlns:office="o" xmlns:text="t" xmlns:table="tb" xmlns:draw="d" xmlns:style="s" xmlns:presentation="p">)" +
         std::string(kStyles) + "<office:body><office:" + std::string(body_kind) + ">" + std::string(body) +
         "</office:" + std::string(body_kind) + "></office:body></office:document-content>";
}

// Turns a block into one comparable string, so a mismatch prints readable text. The list key is
// included because it shows which items belong to the same list. A new block type needs its own
// branch here, since the last line throws for anything but a Paragraph.
std::string show(const Block& b) {
  if (const auto* h = std::get_if<Heading>(&b)) return "H" + std::to_string(h->level) + ":" + h->text;
  if (const auto* l = std::get_if<ListItem>(&b)) return "L[" + l->key + "]:" + l->text;
  if (const auto* t = std::get_if<Table>(&b)) return "T:" + t->text;
  return "P:" + std::get<Paragraph>(b).text;
}

TEST(Odf, BodyHeadingsListsInlineTextAndTables) {
  // Every construct here has its counterpart in the expected list below, in the same order except
  // for the list header. Empty headings, empty list paragraphs, footnotes, the empty table and the
  // table of contents must leave no block.
  const std::string body =
      R"(<text:h text:outline-level="12">Deep <text:line-break/>one</text:h><text:h text:outline-level="0">Zero</text:h>)"
      R"(<text:h text:outline-level="-2">Minus</text:h><text:h text:outline-level="+2">Plus</text:h><text:h> </text:h>)"
      R"(<text:p>a<text:s text:c="3"/>b<text:s text:c="250"/>c<text:s text:c="0"/>d<text:s text:c="x"/>e<text:s/>f<text:tab/>g</text:p>)"
      R"(<text:p>note<text:note><text:note-body><text:p>foot</text:p></text:note-body></text:note><text:span> kept</text:span></text:p>)"
      R"(<text:p>anchor<draw:frame><draw:text-box><text:p>one</text:p><text:p>two</text:p></draw:text-box></draw:frame></text:p>)"
      R"(<text:list text:style-name="N"><text:list-header><text:p>header</text:p></text:list-header>)"
      R"(<text:list-item><text:p>a</text:p><text:list><text:list-item><text:p>x</text:p></text:list-item></text:list></text:list-item>)"
      R"(<text:list-item><text:p>b</text:p><text:p> </text:p><text:h>c</text:h>)"
      R"(<text:list><text:list-item><text:p>y</text:p></text:list-item></text:list></text:list-item></text:list>)"
      R"(<text:list text:style-name="B"><text:list-item><text:p>Fruit</text:p><text:list text:style-name="N">)"
      R"(<text:list-item><text:p>Apples</text:p></text:list-item><text:list-item><text:p>Pears</text:p></text:list-item></text:list>)"
      R"(<text:list><text:list-item><text:p>inherited</text:p></text:list-item></text:list></text:list-item>)"
      R"(<text:list-item><text:p>Bread</text:p></text:list-item></text:list>)"
      R"(<text:section><table:table><table:table-column/><table:table-header-rows><table:table-row><table:table-cell><text:p>h|1</text:p><text:p>h2</text:p></table:table-cell>)"
      R"(<table:covered-table-cell/><table:table-cell><text:p>c</text:p></table:table-cell><table:table-cell table:number-columns-repeated="1000"/></table:table-row></table:table-header-rows>)"
      R"(<table:table-row table:number-rows-repeated="1048576"><table:table-cell table:number-columns-repeated="5"/></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="1000"><table:table-cell/><table:table-cell><text:p>r</text:p></table:table-cell></table:table-row>)"
      R"(</table:table><table:table><table:table-row><table:table-cell/></table:table-row></table:table></text:section>)"
      R"(<text:table-of-content><text:p>toc</text:p></text:table-of-content>)";
  Result<XmlElement> root = parse_xml(content("text", body));
  ASSERT_TRUE(root);
  OdfWalker walker;
  // This has to run before the walk: walk_body gets only the body element and can't see the
  // styles, so the walker relies on this set to choose between numbers and bullets.
  odf_numbered_list_styles(*root->child("automatic-styles"), "list-style", walker.numbered_styles);
  EXPECT_EQ(walker.numbered_styles, (std::set<std::string>{"N"}));
  std::vector<Block> blocks;
  walker.walk_body(*root->find("text"), blocks);
  std::vector<std::string> shown;
  for (const Block& b : blocks) shown.push_back(show(b));
  // The 1000 repeated empty cells after "c" are trimmed, leaving three columns, and the covered
  // cell keeps its place as an empty field. The million empty rows vanish. The row with "r" asks
  // for 1000 copies and gets 16, each padded to three columns.
  std::string table = "T:| h\\|1<br>h2 |  | c |\n|---|---|---|";
  for (int i = 0; i < 16; ++i) table += "\n|  | r |  |";
  // Heading levels are held within 1 to 9, so 12 gives 9 while 0 and -2 give 1. A space count of
  // 250 is cut to 100, 0 adds nothing and the malformed "x" counts as one. In lists, each
  // paragraph of an item takes its own number, which is why "c" is 3, and nested lists start again
  // at 1. The list header comes after the items, as 4. A nested list without a style takes its
  // parent's, so "inherited" gets a bullet.
  EXPECT_EQ(shown,
            (std::vector<std::string>{
                "H9:Deep one", "H1:Zero", "H1:Minus", "H2:Plus", "P:a   b" + std::string(100, ' ') + "cd e f\tg",
                "P:note kept", "P:anchor\nonetwo", "L[odf-0]:1. a", "L[odf-0]:  1. x", "L[odf-0]:2. b", "L[odf-0]:3. c",
                "L[odf-0]:  1. y", "L[odf-0]:4. header", "L[odf-1]:- Fruit", "L[odf-1]:  1. Apples",
                "L[odf-1]:  2. Pears", "L[odf-1]:  - inherited", "L[odf-1]:- Bread", table}));
  // The second table has one empty cell and yields no block, yet it is counted.
  EXPECT_EQ(walker.table_count, 2u);
  // A row of 300 cells keeps 256.
  Result<XmlElement> wide = parse_xml(
      R"(<table><table-row><table-cell table:number-columns-repeated="300"><p>x</p></table-cell></table-row></table>)");
  const std::string md = odf_table_markdown(*wide);
  EXPECT_EQ(std::count(md.begin(), md.end(), 'x'), 256);
}

TEST(Odf, TextDocumentsAndPresentations) {
  zqv::test::TempDir dir;
  // The title is only a blank, so it must come back as absent and not as an empty string. The
  // empty initial-creator is passed over in the same way and the author is taken from dc:creator.
  ASSERT_TRUE(test::make_zip(
      dir / "a.odt",
      {{"content.xml", content("text", R"(<text:h text:outline-level="1">Top</text:h><text:p>Body</text:p>)")},
       {"meta.xml",
        R"(<office:document-meta xmlns:office="o" xmlns:meta="m" xmlns:dc="d"><office:meta><dc:title> </dc:title>)"
        R"(<meta:initial-creator></meta:initial-creator><dc:creator>Kim</dc:creator></office:meta></office:document-meta>)"}}));
  Result<Document> doc = read_odt(dir / "a.odt");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->sections.at(0).text, "# Top\n\nBody");
  EXPECT_EQ(doc->title, std::nullopt);
  EXPECT_EQ(doc->author, "Kim");
  ASSERT_TRUE(test::make_zip(dir / "b.odt", {{"mimetype", "x"}}));
  EXPECT_EQ(read_odt(dir / "b.odt").error().message(), "The file is damaged: it has no content.xml.");
  // One file serves both error checks: its content.xml is present and valid but has neither a text
  // nor a presentation body.
  ASSERT_TRUE(test::make_zip(dir / "c.odt", {{"content.xml", content("spreadsheet", "")}}));
  EXPECT_EQ(read_odt(dir / "c.odt").error().message(), "The file is damaged: it has no text body.");
  EXPECT_EQ(read_odp(dir / "c.odt").error().message(), "The file is damaged: it has no presentation body.");

  // Only the first title frame names the slide. The second becomes a bullet, and a table in a
  // title frame stays a table. The shape inside a group is still found. Only the notes frame of
  // class "notes" counts, so "no" must not turn up.
  const std::string page1 =
      R"(<draw:page><draw:frame presentation:class="title"><draw:text-box><text:p>Quarterly</text:p><text:p>  results <text:line-break/>now</text:p></draw:text-box></draw:frame>)"
      R"(<draw:frame presentation:class="title"><draw:text-box><text:p>Second</text:p></draw:text-box></draw:frame>)"
      R"(<draw:g><draw:custom-shape><text:p>a<text:line-break/>b</text:p></draw:custom-shape></draw:g>)"
      R"(<draw:frame><draw:text-box><text:list text:style-name="N"><text:list-item><text:p>one</text:p></text:list-item></text:list></draw:text-box></draw:frame>)"
      R"(<draw:frame presentation:class="title"><table:table><table:table-row><table:table-cell><text:p>t</text:p></table:table-cell></table:table-row></table:table></draw:frame>)"
      R"(<draw:image/><presentation:notes><draw:frame presentation:class="notes"><draw:text-box><text:p>say</text:p><text:p>hi</text:p></draw:text-box></draw:frame>)"
      R"(<draw:frame presentation:class="other"><draw:text-box><text:p>no</text:p></draw:text-box></draw:frame></presentation:notes></draw:page>)";
  // Uses the same numbered style as the first slide, to show that numbering starts again at 1 on
  // each slide.
  const std::string page2 =
      R"(<draw:page><draw:frame><draw:text-box><text:list text:style-name="N"><text:list-item><text:p>again</text:p></text:list-item></text:list></draw:text-box></draw:frame></draw:page>)";
  // The empty third page must still give a slide, or later slide numbers would shift.
  ASSERT_TRUE(
      test::make_zip(dir / "d.odp", {{"content.xml", content("presentation", page1 + page2 + "<draw:page/>")}}));
  Result<std::vector<Slide>> slides = read_odp(dir / "d.odp");
  ASSERT_TRUE(slides) << slides.error().message();
  ASSERT_EQ(slides->size(), 3u);
  // The paragraphs of the title are joined by a space, and runs of blanks and the line break
  // shrink to one.
  EXPECT_EQ((*slides)[0].title, "Quarterly results now");
  // A line break inside a shape's paragraph becomes " / ", which keeps the bullet on one line. The
  // table is set off by an empty line.
  EXPECT_EQ((*slides)[0].text, "- Second\n- a / b\n1. one\n\n| t |\n");
  EXPECT_EQ((*slides)[0].notes, "say hi");
  EXPECT_EQ((*slides)[1].text, "1. again");
  // A page without notes gives no value, as opposed to empty text.
  EXPECT_EQ((*slides)[1].notes, std::nullopt);
  EXPECT_EQ((*slides)[2].text, "");
}

}  // namespace odf_test
}  // namespace zqv::docs
