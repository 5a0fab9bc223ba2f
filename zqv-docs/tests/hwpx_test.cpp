/*
 * Writes small HWPX packages into a temporary directory and compares what read_hwpx returns with
 * the exact Markdown expected. The helpers nest like the format does: t goes into run, run into
 * para, and para into section or cell. One test supplies a package manifest, whose spine sets the
 * section order, and a header whose styles turn paragraphs into headings. The other has no
 * manifest, so sections are found by number, and it also covers extreme cell addresses and broken
 * XML.
 */
#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/tests/zip_fixture.hpp"

namespace zqv::docs {
namespace {

std::string section(std::string_view paragraphs) {
  return R"(<hs:sec xmlns:hs="s" xmlns:hp="p">)" + std::string(paragraphs) + "</hs:sec>";
}
// An empty style leaves the attribute out altogether, which is not the same as a reference to an
// empty id.
std::string para(std::string_view runs, std::string_view style = "") {
  return "<hp:p" + (style.empty() ? std::string() : " styleIDRef=\"" + std::string(style) + "\"") + ">" +
         std::string(runs) + "</hp:p>";
}
std::string run(std::string_view inner) { return "<hp:run>" + std::string(inner) + "</hp:run>"; }
std::string t(std::string_view inner) { return "<hp:t>" + std::string(inner) + "</hp:t>"; }
// The address element is passed in whole, so a test can give a valid address, a malformed one or
// none.
std::string cell(std::string_view addr, std::string_view paragraphs) {
  return "<hp:tc>" + std::string(addr) + "<hp:subList>" + std::string(paragraphs) + "</hp:subList></hp:tc>";
}

// Each style tries one way to a heading level: 1 by its English name, 2 by its Korean name, 3 with
// 0 raised to 1, and 4 with 12 lowered to 6. For 5 the English level 300 is refused and the other
// name gives 2. Style 6 lacks the blank before the number, so it is no heading. The last has no id
// and must not catch paragraphs without a style reference.
constexpr std::string_view kHeader =
    R"(<hh:head xmlns:hh="h"><hh:refList><hh:styles>)"
    R"(<hh:style id="1" engName="Outline 3" name="x"/><hh:style id="2" engName="Body" name="개요 1"/>)"
    R"(<hh:style id="3" engName="Outline 0"/><hh:style id="4" engName="Outline 12"/>)"
    R"(<hh:style id="5" engName="Outline 300" name="Outline 2"/><hh:style id="6" engName="Outline5"/>)"
    R"(<hh:style engName="Outline 1"/></hh:styles></hh:refList></hh:head>)";

TEST(Hwpx, SpineStylesParagraphsTablesAndTextBoxes) {
  zqv::test::TempDir dir;
  // The first cell claims column 2, so column 1 stays empty, and the second is put in column 0
  // although it comes later. Its row address "x" is no number, so the row it stands in counts. The
  // third has no address and lands at the start of the second row. Its nested table becomes cell
  // text with escaped bars.
  const std::string table =
      "<hp:tbl><hp:tr>" + cell(R"(<hp:cellAddr hp:colAddr="2" hp:rowAddr="0"/>)", para(run(t("c|2")))) +
      cell(R"(<hp:cellAddr hp:colAddr="0" hp:rowAddr="x"/>)", para(run(t("a"))) + para(run(t("b")))) +
      "</hp:tr><hp:tr>" +
      cell("", para(run(t("nested") + "<hp:tbl><hp:tr>" + cell("", para(run(t("in")))) + "</hp:tr></hp:tbl>"))) +
      "</hp:tr></hp:tbl>";
  // The same text with a line break is used twice because the break stays a newline in a plain
  // paragraph but becomes a space in a heading. Loose text in a run outside hp:t is dropped, as is
  // a paragraph inside an unknown element. Blank text box paragraphs leave no empty line.
  const std::string section0 = section(
      para(run(t("Chapter<hp:lineBreak/>one"))) + para(run(t("Chapter<hp:lineBreak/>one")), "1") +
      para(run(t("Korean")), "2") + para(run(t("zero")), "3") + para(run(t("twelve")), "4") +
      para(run(t("fallback")), "5") + para(run(t("no blank")), "6") +
      para(run(t("a<hp:tab/>b<hp:hyphen/>c<hp:nbSpace/>d<hp:fwSpace/>e<hp:other>f</hp:other>") + "text-outside") +
           run("<hp:rect><hp:drawText><hp:subList>" + para(run(t(" box one "))) + para(run(t(" "))) +
               para(run(t("box two"))) + "</hp:subList></hp:drawText></hp:rect><hp:pic/>")) +
      para(run(table)) + para(run(t("with tables") + "<hp:tbl/>" + table)) +
      "<hp:other><hp:p>skipped</hp:p></hp:other>");
  // The spine lists section1 before section0, so file order and reading order differ. It also
  // holds a doubled slash in a path, an item whose file is absent and an entry without idref, none
  // of which may stop the reading.
  ASSERT_TRUE(test::make_zip(
      dir / "a.hwpx",
      {{"mimetype", "application/hwp+zip"},
       {"Contents/content.hpf",
        R"(<opf:package xmlns:opf="o"><opf:metadata><opf:title> 보고서 </opf:title><opf:meta name="other">x</opf:meta>)"
        R"(<opf:meta name="creator">Kim</opf:meta></opf:metadata><opf:manifest><opf:item id="h" href="Contents/header.xml"/>)"
        R"(<opf:item id="s1" href="//section1.xml"/><opf:item id="s0" href="Contents/section0.xml"/><opf:item id="gone" href="section9.xml"/>)"
        R"(</opf:manifest><opf:spine><opf:itemref idref="h"/><opf:itemref idref="s1"/><opf:itemref idref="s0"/>)"
        R"(<opf:itemref idref="gone"/><opf:itemref/></opf:spine></opf:package>)"},
       {"Contents/header.xml", std::string(kHeader)},
       {"Contents/section1.xml", section(para(run(t("First by spine"))))},
       {"Contents/section0.xml", section0}}));
  Result<Document> doc = read_hwpx(dir / "a.hwpx");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->title, "보고서");
  EXPECT_EQ(doc->author, "Kim");
  // The table is used twice and holds a nested one, which makes four. The empty hp:tbl is the
  // fifth: it counts but adds no text.
  EXPECT_EQ(doc->tables, 5u);
  std::string all;
  for (const Section& s : doc->sections) all += s.text + "\n\n";
  const std::string expected_table = "| a<br>b |  | c\\|2 |\n|---|---|---|\n| nested<br>\\| in \\| |  |  |";
  EXPECT_EQ(all,
            "First by spine\n\nChapter\none\n\n### Chapter one\n\n# Korean\n\n# zero\n\n###### twelve\n\n## "
            "fallback\n\nno blank\n\n"
            "a\tb-c d ef\nbox one\nbox two\n\n" +
                expected_table + "\n\nwith tables\n\n" + expected_table + "\n\n")
      << all;
}

TEST(Hwpx, ProbedSectionsHugeAddressesAndErrors) {
  zqv::test::TempDir dir;
  const std::string far = "<hp:tbl><hp:tr>" +
                          cell(R"(<hp:cellAddr hp:colAddr="999" hp:rowAddr="9000"/>)", para(run(t("far")))) +
                          "</hp:tr></hp:tbl>";
  // With no content.hpf the sections are tried from 0 upwards. The gap at 2 ends the search, so
  // "three" must not follow "one".
  const bool made =
      test::make_zip(dir / "a.hwpx", {{"Contents/section0.xml", section(para(run(t("zero"))) + para(run(far)))},
                                      {"Contents/section1.xml", section(para(run(t("one"))))},
                                      {"Contents/section3.xml", section(para(run(t("three"))))}});
  ASSERT_TRUE(made);
  Result<Document> doc = read_hwpx(dir / "a.hwpx");
  ASSERT_TRUE(doc) << doc.error().message();
  // Both section files end up in one Section, so the first entry holds all the text checked here.
  const std::string& text = doc->sections.at(0).text;
  EXPECT_TRUE(text.starts_with("zero\n\n| ")) << text.substr(0, 50);
  EXPECT_TRUE(text.ends_with("far |\n\none")) << text.substr(text.size() - 50);
  // One cell at row 4096, column 256: a grid that size would be almost all
  // filler, so only the row that holds the cell is shown.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);
  // Columns 0 to 256 make 257 fields, and a row of 257 fields has 258 bars.
  EXPECT_EQ(std::count(text.begin(), text.end(), '|'), 258);
  // The section itself is well formed, so the error can only come from the header. Damage there
  // fails the whole read instead of just losing the headings.
  const bool broken =
      test::make_zip(dir / "b.hwpx", {{"Contents/header.xml", "<broken"}, {"Contents/section0.xml", section("")}});
  ASSERT_TRUE(broken);
  EXPECT_TRUE(read_hwpx(dir / "b.hwpx").error().message().starts_with("the file's XML is damaged"));
}

}  // namespace
}  // namespace zqv::docs
