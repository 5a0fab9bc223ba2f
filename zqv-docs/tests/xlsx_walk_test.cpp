// The .xlsx sheet walk, which reads cells as the XML is parsed: which
// elements count where a sheet repeats or nests them, and cells that come
// out of order or twice.

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/sheets.hpp"
#include "zqv-docs/tests/zip_fixture.hpp"

namespace zqv::docs {
namespace {

// Writes a one-sheet workbook around the given XML and reads the whole sheet. Each call replaces
// w.xlsx, so one directory serves several calls. The helper uses EXPECT because gtest's ASSERT
// macros can't be used in a function that returns a value.
Result<std::string> sheet_of(const zqv::test::TempDir& dir, const std::string& sheet_xml) {
  const auto path = dir / "w.xlsx";
  EXPECT_TRUE(test::make_zip(
      path, {{"xl/workbook.xml", R"(<workbook xmlns:r="r"><sheets><sheet name="S" r:id="a"/></sheets></workbook>)"},
             {"xl/_rels/workbook.xml.rels",
              R"(<Relationships><Relationship Id="a" Type="x/worksheet" Target="worksheets/s.xml"/></Relationships>)"},
             {"xl/worksheets/s.xml", sheet_xml}}));
  return read_sheet_range({path, "w.xlsx", 100, FileKind::Xlsx}, std::nullopt, std::nullopt, 3500, 20000);
}

TEST(XlsxWalk, OnlyTheElementsThatHoldCellsCount) {
  zqv::test::TempDir dir;
  // In row 1, B1 comes before A1 and then again, and the later 3 wins over 2; A1 keeps its first
  // v, 1, and not 9. In row 2, C2 is skipped because it sits inside x. A2 joins "a" and the run's
  // first t, "b", leaving out the run's second t and the rPh text. B2 joins its text across the
  // comment and the nested y: 1, 2, 3 give 123.
  Result<std::string> text = sheet_of(
      dir,
      R"(<?xml version="1.0" encoding="UTF-8"?><worksheet><mergeCells><mergeCell ref="A1:B1"/></mergeCells>)"
      R"(<sheetData><row r="1"><c r="B1"><v>2</v></c><c r="A1"><v>1</v><v>9</v></c><c r="B1"><v>3</v></c></row>)"
      R"(<row r="2"><x><c r="C2"><v>7</v></c></x><c r="A2" t="inlineStr"><is><t>a</t><r><rPr/><t>b</t><t>x</t></r>)"
      R"(<rPh><t>y</t></rPh></is></c><c r="B2"><v>1<!-- -->2<y>3</y></v></c></row></sheetData>)"
      R"(<sheetData><row r="3"><c r="A3"><v>5</v></c></row></sheetData><mergeCells><mergeCell ref="A2:A3"/></mergeCells>)"
      R"(</worksheet>)");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find("| 1 | 1 | 3 |\n| 2 | ab | 123 |\n"), std::string::npos) << *text;
  // The newline right after A1:B1 proves that A2:A3, from the second mergeCells, isn't listed.
  EXPECT_NE(text->find("Merged cells (the value is in each area's first cell): A1:B1\n"), std::string::npos) << *text;
  EXPECT_EQ(text->find("\n| 3 |"), std::string::npos) << "a second sheetData is passed over";

  // Unclosed tags, no root element and mismatched tags all end in the same message, which names
  // the sheet.
  for (const std::string& broken : {std::string("<worksheet><sheetData><row><c><v>1</v></c></row>"),
                                    std::string("<!-- nothing but a comment -->"), std::string("<a></b>")})
    EXPECT_EQ(sheet_of(dir, broken).error().message(), "Sheet \"S\" is a chart or can't be read.") << broken;
}

}  // namespace
}  // namespace zqv::docs
