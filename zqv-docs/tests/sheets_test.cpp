/*
 * Follows spreadsheet values from raw bytes to the text a caller reads, for CSV, TSV, XLSX, ODS,
 * XLSB and XLS. The first tests pin the small steps: cell text, number formats, references and
 * separator choice. The middle ones drive range reading and sheet listing through FakeBook, an
 * in-memory Workbook, so limits and messages are tested apart from the file formats. The last ones
 * build small files, some with damaged records, and read them back through describe_workbook and
 * read_sheet_range.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/sheets.hpp"
#include "zqv-docs/tests/binary_sheets_fixture.hpp"
#include "zqv-docs/tests/ole_fixture.hpp"
#include "zqv-docs/tests/zip_fixture.hpp"

namespace zqv::docs {
namespace sheets_test {

TEST(SheetText, CellTexts) {
  struct Case {
    CellValue value;
    bool date1904;
    std::string_view text;
  };
  // The flag in DateTimeValue marks an elapsed time, which keeps counting past 24 hours: 1.5 is
  // 36:00:00. As a date, 45000.5 has half a day left over and so shows 12:00:00, while a value
  // from 0 to under 1 shows the time alone. Serial 60 would be 29 February 1900, a day that never
  // was, so it stays a number, and 59 and 61 fall on either side. With date1904 set, day 1 is
  // 1904-01-02.
  const Case cases[] = {
      {std::monostate{}, false, ""},
      {std::int64_t{-5}, false, "-5"},
      {2.0, false, "2"},
      {-0.0, false, "0"},
      {2.5, false, "2.5"},
      {0.1, false, "0.1"},
      {1e15, false, "1000000000000000"},
      {1e20, false, "100000000000000000000"},
      {true, false, "TRUE"},
      {false, false, "FALSE"},
      {std::string("a|b"), false, "a|b"},
      {CellError{"#DIV/0!"}, false, "#DIV/0!"},
      {DateTimeValue{0.75, false}, false, "18:00:00"},
      {DateTimeValue{45000.0, false}, false, "2023-03-15"},
      {DateTimeValue{45000.5, false}, false, "2023-03-15 12:00:00"},
      {DateTimeValue{1.0, false}, false, "1900-01-01"},
      {DateTimeValue{59.0, false}, false, "1900-02-28"},
      {DateTimeValue{60.0, false}, false, "60"},
      {DateTimeValue{61.0, false}, false, "1900-03-01"},
      {DateTimeValue{0.0, false}, true, "00:00:00"},
      {DateTimeValue{1.0, false}, true, "1904-01-02"},
      {DateTimeValue{-1.5, false}, false, "-1.5"},
      {DateTimeValue{1.5, true}, false, "36:00:00"},
      {DateTimeValue{-0.5 / 24, true}, false, "0:30:00"},
      {DateTimeValue{-1.25 / 24, true}, false, "-1:15:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(cell_text(&c.value, c.date1904), c.text) << c.text;
  EXPECT_EQ(cell_text(nullptr, false), "");
}

TEST(SheetText, NumberFormatsThatShowTime) {
  using K = NumberFormatKind;
  // Letters count as date parts only outside quotes, brackets and backslash escapes: "day" 0,
  // [Red]0 and \d0 all contain a d and are still numbers. A bracketed h, mm or ss means elapsed
  // time and gives Duration, while plain mm:ss is a Date.
  for (auto [code, kind] : std::vector<std::pair<std::string_view, K>>{{"General", K::Number},
                                                                       {"0.00", K::Number},
                                                                       {"yyyy-mm-dd", K::Date},
                                                                       {"h:mm AM/PM", K::Date},
                                                                       {"\"day\" 0", K::Number},
                                                                       {"[Red]0", K::Number},
                                                                       {"[$-409]0", K::Number},
                                                                       {"\\d0", K::Number},
                                                                       {"[h]:mm:ss", K::Duration},
                                                                       {"[mm]:ss", K::Duration},
                                                                       {"[ss]", K::Duration},
                                                                       {"mm:ss", K::Date}}) {
    EXPECT_EQ(format_code_kind(code), kind) << code;
  }
  EXPECT_EQ(builtin_format_kind(14), K::Date);
  EXPECT_EQ(builtin_format_kind(22), K::Date);
  EXPECT_EQ(builtin_format_kind(46), K::Duration);
  EXPECT_EQ(builtin_format_kind(23), K::Number);
  EXPECT_EQ(builtin_format_kind(0), K::Number);
}

TEST(SheetText, ColumnLettersAndReferences) {
  // Columns are counted from 0, but the letters have no zero digit: Z is 25 and the next is AA.
  // 701 + 1 = 26 × 26 + 26 gives ZZ, so 702 needs a third letter.
  for (auto [n, letters] : std::vector<std::pair<std::uint32_t, std::string>>{
           {0, "A"}, {25, "Z"}, {26, "AA"}, {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}})
    EXPECT_EQ(column_letters(n), letters);
  // The arguments are first row, first column, last row, last column, from 0: row 2 and column 1
  // are B3.
  EXPECT_EQ(cell_range_text(2, 1, 8, 3), "B3:D9");
  struct Ref {
    std::string_view part;
    std::optional<std::uint32_t> column, row;
  };
  // ZZZ is 26 × 676 + 26 × 26 + 26 = 18278, index 18277. The row beside it is the largest that 32
  // bits hold; one more, in the list below, is refused instead of wrapping round to a small row.
  for (const Ref& r : {Ref{"a1", 0, 0}, Ref{" $B$2 ", 1, 1}, Ref{"C", 2, std::nullopt}, Ref{"10", std::nullopt, 9},
                       Ref{"ZZZ4294967295", 18277, 4294967294u}}) {
    Result<CellRef> ref = parse_cell_ref("x", r.part);
    ASSERT_TRUE(ref) << r.part;
    EXPECT_EQ(ref->column, r.column) << r.part;
    EXPECT_EQ(ref->row, r.row) << r.part;
  }
  // The message quotes the first argument, the range as the caller wrote it, and not the part that
  // failed.
  for (std::string_view bad : {"AAAA1", "A0", "1A", "", "  ", "A-1", "A4294967296", "B 2"})
    EXPECT_EQ(parse_cell_ref("R", bad).error().message(),
              "\"R\" isn't a range: write it like \"A1:F200\", \"B7\", \"A:C\" or \"3:10\"")
        << bad;
}

TEST(Delimited, ParsingQuotesAndRecords) {
  using R = Records;
  // A quote opens a quoted field only at its start, so x"y keeps its quote. Inside one, a doubled
  // quote is one quote and separators are plain text. The comma at the very end still makes an
  // empty last field.
  EXPECT_EQ(parse_delimited("a,\"b,c\",\"say \"\"hi\"\"\"\nx\"y,", U','),
            (R{{"a", "b,c", "say \"hi\""}, {"x\"y", ""}}));
  // Text after a closing quote joins the field, and the empty line is a record of one empty field.
  // The final line break ends that record and doesn't start another.
  EXPECT_EQ(parse_delimited("\"ab\"cd,\"line\nbreak\"\n\n", U','), (R{{"abcd", "line\nbreak"}, {""}}));
  EXPECT_EQ(parse_delimited("a\tb,c\n", U'\t'), (R{{"a", "b,c"}}));
  EXPECT_EQ(parse_delimited("\"open", U','), (R{{"open"}}));
  EXPECT_EQ(parse_delimited("", U','), R{});
  EXPECT_EQ(parse_delimited("a\r,b", U','), (R{{"a\r", "b"}}));
}

TEST(Delimited, SeparatorSniffing) {
  EXPECT_EQ(sniff_separator("a,b;c;d,e\nf,g;h;i,j\n"), U';');  // equal scores: the later one
  EXPECT_EQ(sniff_separator("one\ntwo\n"), U',');
  EXPECT_EQ(sniff_separator(""), U',');
  std::string twenty = "a,b,c,d\n";
  for (int i = 0; i < 19; ++i) twenty += "a,b,c,d,e\n";
  EXPECT_EQ(sniff_separator(twenty), U',');
  std::string with_semis = "a,b,c,d;x;y\n";
  for (int i = 0; i < 19; ++i) with_semis += "a,b,c,d,e;x;y\n";
  // The commas give 4 fields on the first line and 5 on the others, while the semicolons give 3 on
  // each: an even split beats a larger one.
  EXPECT_EQ(sniff_separator(with_semis), U';');
  // The blank first line is passed over and the comma inside quotes isn't counted, which leaves
  // the tab.
  EXPECT_EQ(sniff_separator("  \n\"a,b\"\tc\n"), U'\t');
}

SourceFile write_file(const std::filesystem::path& path, std::string_view bytes, FileKind kind) {
  // Binary mode keeps \r\n and the odd bytes as given on all platforms. The stream is a temporary
  // that closes at the end of its statement, so the file is complete before a reader opens it.
  std::ofstream(path, std::ios::binary) << bytes;
  return {path, path.filename().string(), bytes.size(), kind};
}

TEST(Delimited, FilesAsOneSheetWorkbooks) {
  zqv::test::TempDir dir;
  // The sheet's name is the file name without its last extension, so data.backup.tsv below becomes
  // data.backup, and a file called just .csv keeps its name.
  Result<std::string> listing =
      describe_workbook(write_file(dir / "report.csv", "h1,h2\r\n1,\"x|y\ny\"\r\n", FileKind::Csv));
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(
      *listing,
      "Encoding: UTF-8; values separated by commas. read_sheet reads a range of rows; read_document reads it all.\n"
      "1. \"report\": 2 rows \u00D7 2 columns in A1:B2; first row 1: h1 | h2");
  Result<std::string> tsv = describe_workbook(write_file(dir / "data.backup.tsv", "a,b\tc\n", FileKind::Tsv));
  EXPECT_TRUE(tsv->starts_with("Encoding: UTF-8; values separated by tabs.")) << *tsv;
  EXPECT_NE(tsv->find("\"data.backup\": 1 rows \u00D7 2 columns"), std::string::npos) << *tsv;
  // The lone E9 and EF bytes aren't valid UTF-8, so the encoding has to be detected. The check
  // starts at "(detected)" and leaves the encoding's name open.
  Result<std::string> legacy = describe_workbook(write_file(dir / ".csv", "caf\xE9;na\xEFve\n", FileKind::Csv));
  EXPECT_NE(legacy->find(" (detected); values separated by semicolons."), std::string::npos) << *legacy;
  EXPECT_NE(legacy->find("first row 1: caf\u00E9 | na\u00EFve"), std::string::npos) << *legacy;
  EXPECT_NE(legacy->find("1. \".csv\""), std::string::npos) << *legacy;
  EXPECT_NE(describe_workbook(write_file(dir / "e.csv", "", FileKind::Csv))->find("1. \"e\": empty"),
            std::string::npos);

  // Two line breaks are two records of one empty field each, so the extent is A1:A2 while no row
  // has text to show. The table is then its header alone.
  const SourceFile breaks = write_file(dir / "b.csv", "\n\n", FileKind::Csv);
  Result<std::string> range = read_sheet_range(breaks, std::nullopt, std::nullopt, 3500, 20000);
  EXPECT_EQ(*range, describe_line(breaks) +
                        "\nSheet 1 of 1: \"b\", cells in A1:A2. Rows 1–1 of the range A1:A2:\n| | A |\n|---|---|\n[End "
                        "of the range.]");
  const SourceFile report = write_file(dir / "r.csv", "h1,h2\n0012,\"x|y\ny\"\n", FileKind::Csv);
  EXPECT_EQ(*read_sheet_range(report, std::nullopt, "A2:B2", 3500, 20000),
            describe_line(report) +
                "\nSheet 1 of 1: \"r\", cells in A1:B2. Rows 2–2 of the range A2:B2:\n"
                "| | A | B |\n|---|---|---|\n| 2 | 0012 | x\\|y<br>y |\n[End of the range.]");
}

// A workbook of made-up sheets, for the range and listing texts.
class FakeBook final : public Workbook {
 public:
  std::vector<SheetEntry> entries;
  // Keyed by sheet name. A listed sheet without an entry here acts as one that can't be read.
  std::map<std::string, std::shared_ptr<const SheetGrid>> grids;
  std::vector<MergedArea> areas;
  const std::vector<SheetEntry>& sheets() const override { return entries; }
  // The number is ignored, so the same grid comes back whatever is asked for. A null pointer, not
  // an error, is how a chart or unreadable sheet is reported.
  std::shared_ptr<const SheetGrid> grid(std::string_view name, std::uint32_t) override {
    auto it = grids.find(std::string(name));
    return it == grids.end() ? nullptr : it->second;
  }
  // Only a sheet named Data has merged areas, so a test that needs them must use that name.
  std::vector<MergedArea> merged(std::string_view name) override {
    return name == "Data" ? areas : std::vector<MergedArea>{};
  }
};

std::shared_ptr<const SheetGrid> grid_of(
    std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, CellValue>> cells) {
  auto g = std::make_shared<SheetGrid>();
  for (const auto& [r, c, v] : cells) g->set(r, c, v);
  g->finish();
  return g;
}

FakeBook sample_book() {
  FakeBook book;
  // Each entry is a name, then whether it is hidden, then whether it is a chart. Sales is no chart
  // but gets no grid below, so it stands for an unreadable sheet.
  book.entries = {{"Data", false, false},
                  {"2", true, false},
                  {"Chart1", false, true},
                  {"My data", false, false},
                  {"Sales", false, false}};
  // The cells span B2:D6 with sheet row 5 empty, so the listing says 5 rows while a table shows
  // only 4.
  book.grids["Data"] = grid_of({{1, 1, std::string("name")},
                                {1, 2, std::string("qty")},
                                {2, 1, std::string("pen")},
                                {2, 2, std::int64_t{3}},
                                {3, 1, std::string("ink")},
                                {3, 2, 2.5},
                                {5, 3, true}});
  book.grids["2"] = grid_of({});
  book.grids["My data"] = grid_of({{0, 2, std::string("c")}, {0, 0, std::string("a")}});
  // First row, first column, last row, last column, from 0: B2:C2 and J10:K11. The second lies
  // outside the cells, so a listing counts it but a range doesn't show it.
  book.areas = {{1, 1, 1, 2}, {9, 9, 10, 10}};
  return book;
}

TEST(SheetRange, ChoosingSheetsAndRanges) {
  FakeBook book = sample_book();
  const auto read = [&](std::optional<std::string> sheet, std::optional<std::string> range) {
    Result<std::string> r = read_sheet_range_of(book, "f.xlsx — Excel workbook, 1 KB", sheet, range, 3500, 20000);
    return r ? *r : "ERROR " + r.error().message();
  };
  EXPECT_EQ(read(std::nullopt, "b2:c3"),
            "f.xlsx — Excel workbook, 1 KB\nSheet 1 of 5: \"Data\", cells in B2:D6. Rows 2–3 of the range B2:C3:\n"
            "| | B | C |\n|---|---|---|\n| 2 | name | qty |\n| 3 | pen | 3 |\n"
            "Merged cells (the value is in each area's first cell): B2:C2\n[End of the range.]");
  // A lone column letter means the whole column, cut to the sheet's rows 2 to 6. Rows without a
  // value in D are skipped, and the row number in the first column tells which one was kept.
  EXPECT_EQ(read(std::nullopt, "Data!D"),
            "f.xlsx — Excel workbook, 1 KB\nSheet 1 of 5: \"Data\", cells in B2:D6. Rows 2–6 of the range D2:D6:\n"
            "| | D |\n|---|---|\n| 6 | TRUE |\n[End of the range.]");
  EXPECT_NE(
      read(std::nullopt, "'My data'!C:C")
          .find(
              "Sheet 4 of 5: \"My data\", cells in A1:C1. Rows 1–1 of the range C1:C1:\n| | C |\n|---|---|\n| 1 | c |"),
      std::string::npos);
  // A sheet given by itself wins over the one named in the range.
  EXPECT_NE(read("Data", "My data!A1").find("Sheet 1 of 5"), std::string::npos);
  EXPECT_EQ(read(" 2 ", std::nullopt), "f.xlsx — Excel workbook, 1 KB\nSheet 2 of 5: \"2\" is empty.");
  // No sheet is called 4, so the text is taken as a position, counted from 1.
  EXPECT_NE(read("4", std::nullopt).find("\"My data\""), std::string::npos);
  EXPECT_EQ(read("sales", std::nullopt), "ERROR Sheet \"Sales\" is a chart or can't be read.");
  EXPECT_EQ(
      read("0", std::nullopt),
      "ERROR There is no sheet \"0\". The sheets are: 1 \"Data\", 2 \"2\", 3 \"Chart1\", 4 \"My data\", 5 \"Sales\".");
  EXPECT_EQ(read("Chart1", std::nullopt), "ERROR Sheet \"Chart1\" is a chart or can't be read.");
  EXPECT_EQ(read("Sales", std::nullopt), "ERROR Sheet \"Sales\" is a chart or can't be read.");
  EXPECT_EQ(read(std::nullopt, "Z100:Z200"),
            "f.xlsx — Excel workbook, 1 KB\nSheet 1 of 5: \"Data\": the range Z100:Z200 has nothing in it. The sheet's "
            "cells are in B2:D6.");
  EXPECT_NE(read(std::nullopt, "C5:A1").find("has nothing in it"), std::string::npos);
  EXPECT_EQ(read(std::nullopt, "A1:"),
            "ERROR \"A1:\" isn't a range: write it like \"A1:F200\", \"B7\", \"A:C\" or \"3:10\"");
  // Asked rows that are all empty: the header alone, rows from the first to the first.
  EXPECT_NE(read(std::nullopt, "5:5").find("Rows 5–5 of the range B5:D5:\n| | B | C | D |\n|---|---|---|---|\n[End"),
            std::string::npos);
}

TEST(SheetRange, BudgetsColumnsAndCutRows) {
  FakeBook book;
  book.entries = {{"Wide", false, false}, {"Data", false, false}};
  auto wide = std::make_shared<SheetGrid>();
  // The 150 columns run from A to ET, more than the 100 shown at once. A cell's value is row ×
  // 1000 + column, so no two are alike.
  for (std::uint32_t r = 0; r < 400; ++r)
    for (std::uint32_t c = 0; c < 150; ++c) wide->set(r, c, std::int64_t{r * 1000 + c});
  wide->finish();
  book.grids["Wide"] = wide;
  auto long_row = std::make_shared<SheetGrid>();
  // One cell longer than the 20,000 limit passed below forces the row to be cut. Rows 2 to 4 stay
  // empty, and the note about more rows has to skip them.
  long_row->set(0, 0, std::string(30000, 'x'));
  long_row->set(0, 1, std::string("tail"));
  long_row->set(4, 0, std::string("next"));
  long_row->finish();
  book.grids["Data"] = long_row;
  book.areas = {{0, 0, 0, 1}};

  Result<std::string> page = read_sheet_range_of(book, "w", "Wide", std::nullopt, 3500, 20000);
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("| | A | B |"), std::string::npos);
  EXPECT_NE(page->find(" | CV |\n"), std::string::npos);
  EXPECT_EQ(page->find(" CW "), std::string::npos);
  EXPECT_LE(page->size(), 20000u);
  const std::size_t more_columns = page->find(
      "\n[More columns: this shows A to CV; call read_sheet with sheet \"Wide\" and range \"CW1:ET400\" for the next "
      "ones.]");
  const std::size_t more_rows = page->find("\n[More rows: call read_sheet with sheet \"Wide\" and range \"A");
  EXPECT_NE(more_columns, std::string::npos) << *page;
  EXPECT_GT(more_rows, more_columns);
  EXPECT_EQ(page->find("[End of the range.]"), std::string::npos);
  // All rows fit: the columns note and no end note.
  Result<std::string> all_rows = read_sheet_range_of(book, "w", "Wide", "A1:EZ2", 3500, 20000);
  // EZ lies past the last column, so the range is cut to ET. Both rows fit, but the columns aren't
  // finished, and the note about them takes the place of the end note.
  EXPECT_TRUE(all_rows->ends_with("for the next ones.]")) << *all_rows;

  Result<std::string> cut = read_sheet_range_of(book, "w", "Data", std::nullopt, 3500, 20000);
  ASSERT_TRUE(cut);
  // The row is cut at 10,000 characters counted with its own lead: "| 1 | " takes 6, which leaves
  // 9,994 of the 30,000.
  EXPECT_NE(cut->find("| 1 | " + std::string(9994, 'x') + " \u2026\n"), std::string::npos);
  // Reading goes on at row 5, the next with a cell. The cut row isn't offered again there; its own
  // note says to read it by columns.
  EXPECT_NE(cut->find("\nMerged cells (the value is in each area's first cell): A1:B1\n(Row 1 is too long for one "
                      "result and is cut short: read it a few columns at a time, e.g. range \"A1:A1\".)\n[More rows: "
                      "call read_sheet with sheet \"Data\" and range \"A5:B5\".]"),
            std::string::npos)
      << cut->substr(cut->size() - 400);
}

TEST(SheetListing, SheetsUnitsAndHostileGrids) {
  FakeBook book = sample_book();
  book.entries.pop_back();
  EXPECT_EQ(
      list_sheets_of(book),
      "4 sheets. Values are as last saved (formulas aren't recalculated). read_sheet reads a range; read_document "
      "reads whole sheets.\n"
      "1. \"Data\": 5 rows \u00D7 3 columns in B2:D6, 2 merged areas; first row 2: name | qty\n"
      "2. \"2\" (hidden): empty\n3. \"Chart1\": a chart\n4. \"My data\": 1 rows \u00D7 3 columns in A1:C1; first row "
      "1: a |  | c");
  Result<PageUnit> unit = render_sheet_unit(book, 0);
  EXPECT_EQ(unit->label, "sheet 1 of 4: \"Data\"");
  EXPECT_EQ(unit->text,
            "| | B | C | D |\n|---|---|---|---|\n| 2 | name | qty |  |\n| 3 | pen | 3 |  |\n| 4 | ink | 2.5 |  |\n| 6 "
            "|  |  | TRUE |");
  EXPECT_EQ(unit->context, "| | B | C | D |\n|---|---|---|---|");
  EXPECT_EQ(render_sheet_unit(book, 2)->text, "(Empty, or a chart.)");
  EXPECT_EQ(render_sheet_unit(book, 4).error().message(), "there is no sheet 5");

  // Two cells at the far corners: a 1.7e10-place grid that is walked by its cells.
  FakeBook far;
  far.entries = {{"Far", false, false}};
  far.grids["Far"] = grid_of({{0, 0, std::string("first")}, {1048575, 16383, std::string("last")}});
  EXPECT_NE(list_sheets_of(far).find("1048576 rows \u00D7 16384 columns in A1:XFD1048576; first row 1: first"),
            std::string::npos);
  // A unit shows 100 columns, A to CV. The hint covers the next 100, CW to GR, over all the
  // sheet's rows.
  EXPECT_NE(render_sheet_unit(far, 0)->text.find(
                "(Columns after CV aren't shown here: read_sheet reads them, e.g. \"CW1:GR1048576\".)"),
            std::string::npos);
  Result<std::string> corner = read_sheet_range_of(far, "f", std::nullopt, "XFD1048576", 3500, 20000);
  EXPECT_NE(corner->find("| 1048576 | last |"), std::string::npos) << *corner;

  auto rows = std::make_shared<SheetGrid>();
  // Row numbers count from 1 and values from 0, so sheet row 5000 shows 4999. The two rows past
  // the limit of 5,000 must lead to the hint.
  for (std::uint32_t r = 0; r < 5002; ++r) rows->set(r, 0, std::int64_t{r});
  rows->finish();
  far.grids["Far"] = rows;
  Result<PageUnit> many = render_sheet_unit(far, 0);
  EXPECT_TRUE(many->text.ends_with(
      "\n| 5000 | 4999 |\n(Rows after 5000 aren't shown here: read_sheet reads any range, e.g. \"A5001:A5002\".)"));
}

// A window holds whole rows from its first, within its cells; the extent is
// the whole sheet's, in whatever order the cells come.
TEST(SheetGrid, AWindowHoldsWholeRowsOfTheSheet) {
  const auto filled = [](bool backwards) {
    // The window starts at row 2 and has room for 7 cells. At 3 cells a row two whole rows fit and
    // a third would need 9, so rows 2 and 3 are kept and one place stays unused.
    auto grid = std::make_shared<SheetGrid>(2, 7);
    for (std::uint32_t i = 0; i < 10; ++i)
      for (std::uint32_t c = 0; c < 3; ++c) {
        // Backwards, rows 9 and 8 arrive first and could already fill the window; they have to
        // make way as lower rows come, or the caller would get rows far from the one asked for.
        const std::uint32_t r = backwards ? 9 - i : i;
        grid->set(r, c, std::int64_t{r * 10 + c});
      }
    grid->finish();
    return grid;
  };
  for (bool backwards : {false, true}) {
    std::shared_ptr<SheetGrid> grid = filled(backwards);
    EXPECT_EQ(cell_range_text(grid->first_row(), grid->first_column(), grid->last_row(), grid->last_column()),
              "A1:C10");
    EXPECT_EQ(grid->held_through(), std::optional<std::uint32_t>(3)) << backwards;  // rows 3 and 4 of the sheet
    ASSERT_EQ(grid->rows().size(), 2u);
    EXPECT_EQ(grid->rows().front().row, 2u);
    EXPECT_EQ(grid->cell_count(), 6u);
  }
  SheetGrid fits(0, 30);
  fits.set(0, 0, true);
  fits.finish();
  // No value means that nothing was left out after the window.
  EXPECT_EQ(fits.held_through(), std::nullopt);
  SheetGrid wide(0, 2);
  for (std::uint32_t c = 0; c < 3; ++c) wide.set(0, c, true);
  // Three cells in one row exceed the room for two. Whole rows are the smallest thing a window
  // holds, so it is marked too wide, and this shows even before finish.
  EXPECT_TRUE(wide.too_wide());

  // A sheet past its window says where its other rows are.
  FakeBook book;
  book.entries = {{"Big", false, false}};
  book.grids["Big"] = filled(false);
  EXPECT_TRUE(render_sheet_unit(book, 0)->text.ends_with(
      "| 4 | 30 | 31 | 32 |\n(Rows after 4 aren't shown here: read_sheet reads any range, e.g. \"A5:C10\".)"));
  Result<std::string> range = read_sheet_range_of(book, "f", std::nullopt, "A3:C10", 3500, 20000);
  EXPECT_TRUE(
      range->ends_with("| 4 | 30 | 31 | 32 |\n[More rows: call read_sheet with sheet \"Big\" and range \"A5:C10\".]"))
      << *range;
}

// A file of more cells than one window is read a window at a time.
TEST(Delimited, AFileLargerThanAWindowIsPagedThrough) {
  zqv::test::TempDir dir;
  std::string text;
  // At 3 cells a row this is about 3,000 cells more than a window holds, whatever the constant is
  // set to.
  const std::uint32_t rows = kSheetWindowCells / 3 + 1000;
  for (std::uint32_t r = 1; r <= rows; ++r) {
    // Each cell holds its own row number, so a window read from the wrong place would show in the
    // values.
    const std::string n = std::to_string(r);
    text += n + "," + n + "," + n + "\n";
  }
  const SourceFile file = write_file(dir / "big.csv", text, FileKind::Csv);
  const std::string last = std::to_string(rows);
  EXPECT_NE(describe_workbook(file)->find(last + " rows \u00D7 3 columns in A1:C" + last + "; first row 1: 1 | 1 | 1"),
            std::string::npos);
  Result<std::string> end =
      read_sheet_range(file, std::nullopt, "A" + std::to_string(rows - 1) + ":C" + last, 3500, 20000);
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_TRUE(end->ends_with("| " + last + " | " + last + " | " + last + " | " + last + " |\n[End of the range.]"))
      << *end;
}

std::string sheet_xml(std::string_view data, std::string_view extra = "") {
  // The extra text goes after sheetData, where a worksheet keeps its merged areas. The namespace
  // names are made up; the reader gets by without the real ones.
  return R"(<worksheet xmlns="m" xmlns:r="r"><sheetData>)" + std::string(data) + "</sheetData>" + std::string(extra) +
         "</worksheet>";
}

TEST(Xlsx, SheetsStatesStringsFormatsAndMerges) {
  zqv::test::TempDir dir;
  // Sheet targets are relative except for Hid, whose path is absolute. Lost names zz, an id that
  // no relationship has, and Deep's XML is broken. The runs ri and ch join to one shared string,
  // rich, while the phonetic text beside them is left out. C1 asks for shared string 99 of a table
  // of two and gets no cell. The rows of Hid carry no references, so their places come from
  // counting.
  ASSERT_TRUE(test::make_zip(
      dir / "b.xlsx",
      {{"_rels/.rels",
        R"(<Relationships><Relationship Id="1" Type="x/officeDocument" Target="xl/workbook.xml"/></Relationships>)"},
       {"xl/workbook.xml",
        R"(<workbook xmlns="m" xmlns:r="r"><workbookPr date1904="1"/><sheets>)"
        R"(<sheet name="Data" sheetId="1" r:id="a"/><sheet name="Hid" state="hidden" r:id="b"/>)"
        R"(<sheet name="Deep" state="veryHidden" r:id="c"/><sheet name="Chart" r:id="d"/><sheet name="Lost" r:id="zz"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="a" Type="x/worksheet" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="b" Type="x/worksheet" Target="/xl/worksheets/sheet2.xml"/>)"
        R"(<Relationship Id="c" Type="x/worksheet" Target="worksheets/sheet3.xml"/>)"
        R"(<Relationship Id="d" Type="x/chartsheet" Target="chartsheets/sheet1.xml"/>)"
        R"(<Relationship Id="s" Type="x/sharedStrings" Target="sharedStrings.xml"/>)"
        R"(<Relationship Id="t" Type="x/styles" Target="styles.xml"/></Relationships>)"},
       {"xl/sharedStrings.xml",
        R"(<sst xmlns="m"><si><t>name</t></si><si><r><t>ri</t></r><r><t>ch</t></r><rPh><t>ルビ</t></rPh></si></sst>)"},
       {"xl/styles.xml",
        R"(<styleSheet xmlns="m"><numFmts><numFmt numFmtId="164" formatCode="[h]:mm:ss"/>)"
        R"(<numFmt numFmtId="165" formatCode="&quot;day&quot; 0"/><numFmt numFmtId="166" formatCode="yyyy\-mm"/></numFmts>)"
        R"(<cellXfs><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="165"/><xf numFmtId="166"/></cellXfs></styleSheet>)"},
       {"xl/worksheets/sheet1.xml",
        sheet_xml(
            R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c><c r="C1" t="s"><v>99</v></c></row>)"
            R"(<row r="2"><c r="A2" s="1"><v>1</v></c><c r="B2" s="2"><v>1.5</v></c><c r="C2" s="3"><v>7</v></c>)"
            R"(<c r="D2" t="b"><v>1</v></c><c r="E2" t="e"><v>#N/A</v></c><c r="F2" t="str"><v>f</v></c>)"
            R"(<c r="G2" t="inlineStr"><is><t>in</t></is></c><c r="H2" t="d"><v>2024-01-02T00:00:00</v></c>)"
            R"(<c r="I2" s="4"><v>0.25</v></c><c r="J2"/></row>)",
            R"(<mergeCells count="2"><mergeCell ref="A1:B1"/><mergeCell ref="C3:D4"/></mergeCells>)")},
       {"xl/worksheets/sheet2.xml",
        sheet_xml(R"(<row><c><v>1</v></c><c><v>2</v></c></row><row><c><v>3</v></c></row>)")},
       {"xl/worksheets/sheet3.xml", "<broken"},
       {"xl/chartsheets/sheet1.xml", "<chartsheet/>"}}));
  const SourceFile file{dir / "b.xlsx", "b.xlsx", 1000, FileKind::Xlsx};
  Result<std::string> listing = describe_workbook(file);
  ASSERT_TRUE(listing) << listing.error().message();
  // Deep and Lost cost only their own lines: one unreadable sheet must not keep the others from
  // being listed. J2 holds no value, so the columns end at I.
  EXPECT_EQ(
      *listing,
      "5 sheets. Values are as last saved (formulas aren't recalculated). read_sheet reads a range; read_document "
      "reads whole sheets.\n"
      "1. \"Data\": 2 rows \u00D7 9 columns in A1:I2, 2 merged areas; first row 1: name | rich\n"
      "2. \"Hid\" (hidden): 2 rows \u00D7 2 columns in A1:B2; first row 1: 1 | 2\n"
      "3. \"Deep\" (hidden): can't be read\n4. \"Chart\": a chart\n5. \"Lost\": can't be read");
  Result<std::string> range = read_sheet_range(file, std::nullopt, "A2:I2", 3500, 20000);
  ASSERT_TRUE(range);
  // A cell's s picks an entry of cellXfs, whose number format decides the text. s 1 is format 14,
  // and with date1904 the 1 becomes 1904-01-02; s 2 is [h]:mm:ss, so 1.5 days are 36:00:00; s 3
  // has its letters in quotes, so 7 stays a number. I2 holds a quarter of a day.
  EXPECT_NE(range->find("| 2 | 1904-01-02 | 36:00:00 | 7 | TRUE | #N/A | f | in | 2024-01-02T00:00:00 | 06:00:00 |"),
            std::string::npos)
      << *range;
  EXPECT_EQ(read_sheet_range(file, "Deep", std::nullopt, 3500, 20000).error().message(),
            "Sheet \"Deep\" is a chart or can't be read.");
  // Without the list of sheets there is nothing to show, so damage here fails the whole call,
  // unlike damage in one sheet.
  ASSERT_TRUE(test::make_zip(dir / "bad.xlsx", {{"xl/workbook.xml", "<workbook><unclosed"}}));
  EXPECT_TRUE(describe_workbook({dir / "bad.xlsx", "bad.xlsx", 10, FileKind::Xlsx})
                  .error()
                  .message()
                  .starts_with("The spreadsheet can't be read (the file's XML is damaged"));
}

TEST(Ods, TablesValueTypesRepeatsAndHiddenSheets) {
  zqv::test::TempDir dir;
  // Data begins with two empty repeated rows, so its cells start at row 3, and the 1,048,000 empty
  // rows at the end must not stretch it. Typed values come from the attributes: the date is
  // 2024-02-29 although its text says 29/02/24. Hidden is hidden through its style ta2, and the
  // covered cell keeps G's place so that 0.25 lands in H.
  const std::string content =
      R"(<office:document-content xmlns:office="o" xmlns:table="t" xmlns:text="x" xmlns:style="s"><office:automatic-styles>)"
      R"(<style:style style:name="ta2" style:family="table"><style:table-properties table:display="false"/></style:style>)"
      R"(<style:style style:name="ta1" style:family="table"><style:table-properties table:display="true"/></style:style>)"
      R"(</office:automatic-styles><office:body><office:spreadsheet>)"
      R"(<table:table table:name="Data" table:style-name="ta1"><table:table-row table:number-rows-repeated="2"><table:table-cell table:number-columns-repeated="3"/></table:table-row>)"
      R"(<table:table-row><table:table-cell/><table:table-cell office:value-type="float" office:value="2.50"><text:p>2.5</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="date" office:date-value="2024-02-29"><text:p>29/02/24</text:p></table:table-cell>)"
      R"(<table:table-cell office:value-type="time" office:time-value="PT36H00M00S"/><table:table-cell office:value-type="boolean" office:boolean-value="true"/>)"
      R"(<table:table-cell office:value-type="string"><text:p>a|b</text:p><text:p>c</text:p></table:table-cell><table:covered-table-cell/>)"
      R"(<table:table-cell office:value-type="percentage" office:value="0.25"/></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="3"><table:table-cell table:number-columns-repeated="2"><text:p>r</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell table:number-columns-repeated="16384"/></table:table-row></table:table>)"
      R"(<table:table table:name="Hidden" table:style-name="ta2"><table:table-row table:number-rows-repeated="100000">)"
      R"(<table:table-cell table:number-columns-repeated="1000"><text:p>x</text:p></table:table-cell></table:table-row></table:table>)"
      R"(<table:table table:name="Blank"/>)"
      R"(<table:table table:name="Wide"><table:table-row><table:table-cell table:number-columns-repeated="2000000">)"
      R"(<text:p>w</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>)";
  ASSERT_TRUE(test::make_zip(dir / "s.ods", {{"content.xml", content}}));
  const SourceFile file{dir / "s.ods", "s.ods", 2000, FileKind::Ods};
  Result<std::string> listing = describe_workbook(file);
  ASSERT_TRUE(listing) << listing.error().message();
  // Row 3 and three repeats of the next make 4 rows. Hidden's 1,000 columns end at ALL, 676 + 12 ×
  // 26 + 12, and its first row is shown up to 12 cells.
  EXPECT_EQ(
      *listing,
      "4 sheets. Values are as last saved (formulas aren't recalculated). read_sheet reads a range; read_document "
      "reads whole sheets.\n"
      "1. \"Data\": 4 rows \u00D7 8 columns in A3:H6; first row 3:  | 2.5 | 2024-02-29 | PT36H00M00S | TRUE | "
      "a\\|b<br>c |  | 0.25\n"
      "2. \"Hidden\" (hidden): 100000 rows \u00D7 1000 columns in A1:ALL100000; first row 1: x | x | x | x | x | x | x "
      "| "
      "x | x | x | x | x\n3. \"Blank\": empty\n4. \"Wide\": can't be read");
  // A hundred million cells from a few bytes of repeats are read a window at a time.
  Result<std::string> corner = read_sheet_range(file, "hidden", "ALK99999:ALL100000", 3500, 20000);
  ASSERT_TRUE(corner) << corner.error().message();
  EXPECT_TRUE(corner->ends_with("| 99999 | x | x |\n| 100000 | x | x |\n[End of the range.]")) << *corner;
  // One row wider than a window can't be held.
  EXPECT_EQ(read_sheet_range(file, "Wide", std::nullopt, 3500, 20000).error().message(),
            "Sheet \"Wide\" is a chart or can't be read.");
}

// A BIFF12 record: type and size as 7-bit varints, then the data.
std::string rec(std::uint32_t type, std::string_view data) {
  std::string out;
  const auto varint = [&](std::uint32_t v) {
    do {
      // The low seven bits go first, and the top bit says that another byte follows: 153 is
      // written as 99 01 in hex and 626 as F2 04. The loop runs at least once, because 0 still
      // needs a byte.
      out += static_cast<char>((v & 0x7F) | (v > 0x7F ? 0x80 : 0));
      v >>= 7;
    } while (v != 0);
  };
  varint(type);
  varint(static_cast<std::uint32_t>(data.size()));
  return out + std::string(data);
}
// The count in front is in characters; taking it from the byte length holds only for ASCII.
std::string wide(std::string_view ascii) { return test::le(ascii.size(), 4) + test::utf16(ascii); }
std::string cell(std::uint32_t column, std::uint32_t style) { return test::le(column, 4) + test::le(style, 4); }

TEST(Xlsb, RecordsOfSheetsStringsStylesAndCells) {
  using test::le;
  zqv::test::TempDir dir;
  // Each 156 record has the sheet's state, its id, the relationship id and the name; state 2 marks
  // a hidden sheet. NoPart has FFFFFFFF as the length of its relationship id, which means no
  // string, so it is listed but can't be read.
  const std::string workbook = rec(153, le(0, 4)) + rec(156, le(0, 4) + le(1, 4) + wide("rId1") + wide("Data")) +
                               rec(156, le(2, 4) + le(2, 4) + wide("rId2") + wide("Secret")) +
                               rec(156, le(0, 4) + le(3, 4) + wide("rId3") + wide("Chart")) +
                               rec(156, le(0, 4) + le(4, 4) + le(0xFFFFFFFF, 4) + wide("NoPart")) +
                               rec(156, le(0, 4) + le(5, 4) + wide("rId1") + le(1000, 4));  // name runs past the record
  // Only the 47 records between 617 and 618 count as cell styles. If the one between 626 and 627
  // were counted, all style numbers would move by one, and plain numbers with style 0 would turn
  // into dates.
  const std::string styles = rec(44, le(164, 2) + wide("[mm]:ss")) + rec(626, "") + rec(47, le(0, 2) + le(14, 2)) +
                             rec(627, "") + rec(617, "") + rec(47, le(0, 2) + le(0, 2)) +
                             rec(47, le(0, 2) + le(14, 2)) + rec(47, le(0, 2) + le(164, 2)) + rec(618, "");
  const std::string shared =
      rec(159, le(2, 4) + le(2, 4)) + rec(19, le(0, 1) + wide("shared")) + rec(19, le(1, 1) + wide("rich"));
  // A 2 record packs a number above two flag bits: 2 means a whole number and 1 a division by 100,
  // so (12345 << 2) | 3 is 123.45. Style 1 makes 45000 a date, and style 2 makes 0.0625 days
  // 1:30:00. The four records from column 8 on leave no cell: shared string 99, a text of 500
  // characters with two bytes behind it, a blank, and column 16384, one past XFD.
  const std::string sheet =
      rec(0, le(0, 4)) + rec(7, cell(0, 0) + le(1, 4)) + rec(2, cell(1, 0) + le((123u << 2) | 2u, 4)) +
      rec(2, cell(2, 0) + le((12345u << 2) | 3u, 4)) + rec(5, cell(3, 0) + test::f64(-0.5)) + rec(0, le(2, 4)) +
      rec(4, cell(0, 0) + le(1, 1)) + rec(3, cell(1, 0) + le(0x07, 1)) + rec(6, cell(2, 0) + wide("a|b")) +
      rec(5, cell(3, 1) + test::f64(45000)) + rec(5, cell(4, 2) + test::f64(0.0625)) + rec(8, cell(5, 0) + wide("fs")) +
      rec(9, cell(6, 0) + test::f64(7)) + rec(11, cell(7, 0) + le(0x2A, 1)) + rec(7, cell(8, 0) + le(99, 4)) +
      rec(6, cell(9, 0) + le(500, 4) + "xy") + rec(1, cell(10, 0)) + rec(5, cell(16384, 0) + test::f64(1));
  // The second sheet ends in a record that claims 268,435,455 bytes and has none. Reading must
  // stop there and keep the cell at B5 that came before.
  ASSERT_TRUE(test::make_zip(
      dir / "b.xlsb",
      {{"xl/workbook.bin", workbook},
       {"xl/_rels/workbook.bin.rels",
        R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.bin"/>)"
        R"(<Relationship Id="rId2" Type="x/worksheet" Target="worksheets/sheet2.bin"/>)"
        R"(<Relationship Id="rId3" Type="x/chartsheet" Target="chartsheets/sheet1.bin"/>)"
        R"(<Relationship Id="s" Type="x/sharedStrings" Target="sharedStrings.bin"/><Relationship Id="t" Type="x/styles" Target="styles.bin"/></Relationships>)"},
       {"xl/styles.bin", styles},
       {"xl/sharedStrings.bin", shared},
       {"xl/worksheets/sheet1.bin", sheet},
       {"xl/worksheets/sheet2.bin",
        rec(0, le(4, 4)) + rec(6, cell(1, 0) + wide("hidden")) + std::string("\x05\xFF\xFF\xFF\x7F")}}));
  const SourceFile file{dir / "b.xlsb", "b.xlsb", 100, FileKind::Xlsb};
  Result<std::string> listing = describe_workbook(file);
  ASSERT_TRUE(listing) << listing.error().message();
  EXPECT_EQ(
      *listing,
      "4 sheets. Values are as last saved (formulas aren't recalculated). read_sheet reads a range; read_document "
      "reads whole sheets.\n"
      "1. \"Data\": 3 rows \u00D7 8 columns in A1:H3; first row 1: rich | 123 | 123.45 | -0.5\n"
      "2. \"Secret\" (hidden): 1 rows \u00D7 1 columns in B5:B5; first row 5: hidden\n3. \"Chart\": a chart\n"
      "4. \"NoPart\": can't be read");
  Result<std::string> range = read_sheet_range(file, std::nullopt, "A3:I3", 3500, 20000);
  EXPECT_NE(range->find("| 3 | TRUE | #DIV/0! | a\\|b | 2023-03-15 | 1:30:00 | fs | 7 | #N/A |\n[End of the range.]"),
            std::string::npos)
      << *range;
}

std::string biff(std::uint16_t type, std::string_view data) {
  return test::le(type, 2) + test::le(data.size(), 2) + std::string(data);
}
std::string cell8(std::uint16_t row, std::uint16_t column, std::uint16_t xf) {
  return test::le(row, 2) + test::le(column, 2) + test::le(xf, 2);
}
// A sheet list entry; its substream offset is patched in once the globals' length is known.
std::string bound_sheet(std::uint32_t offset, std::uint8_t state, std::uint8_t type, std::string_view name) {
  // The name's length is one byte and the zero after it says one byte per character, so names here
  // must be short and plain ASCII.
  return biff(0x85, test::le(offset, 4) + static_cast<char>(state) + static_cast<char>(type) +
                        static_cast<char>(name.size()) + '\0' + std::string(name));
}

// Puts the globals first, then the Data sheet, then an empty chart. In the shared strings the
// CONTINUE record switches from two bytes a character to one, and the 4 bytes of formatting after
// ab have to be skipped.
std::string xls_stream() {
  using test::le;
  // The version 0x600 sits in bytes 4 and 5 of the stream, and the whole record is 4 + 16 = 20
  // bytes long. The test below relies on both when it alters the stream.
  const std::string bof = biff(0x809, le(0x600, 2) + le(5, 2) + std::string(12, '\0'));
  // Shared strings: "plain", then "wide<U+00E9>" whose last character is cut
  // into a CONTINUE record that starts with its own flags byte, then a rich string.
  const std::string sst =
      biff(0xFC, le(3, 4) + le(3, 4) + le(5, 2) + '\0' + "plain" + le(5, 2) + '\1' + test::utf16("wide")) +
      biff(0x3C, std::string("\0\xE9", 2) + le(2, 2) + '\x08' + le(1, 2) + "ab" + le(0, 4));
  // 0xBD packs several numbers of one row into one record, here columns 0 to 1. A formula whose
  // result ends in FF FF holds no number: a first byte of 0 sends the reader to the 0x207 record
  // that follows, here fs, and 2 gives the error code 2A, #N/A. In 0x205 the second byte tells an
  // error from a boolean. Merged areas are stored as first row, last row, first column, last
  // column, unlike in MergedArea. E3 comes after row 4 and still finds its place.
  const std::string sheet1 =
      bof + biff(0x27E, cell8(0, 0, 0) + le((1234u << 2) | 2u, 4)) +
      biff(0xBD,
           le(1, 2) + le(0, 2) + le(1, 2) + le((7u << 2) | 2u, 4) + le(2, 2) + le((45000u << 2) | 2u, 4) + le(1, 2)) +
      biff(0x203, cell8(2, 0, 3) + test::f64(0.5)) + biff(0xFD, cell8(2, 1, 0) + le(1, 4)) +
      biff(0xFD, cell8(2, 2, 0) + le(99, 4)) + biff(0x204, cell8(2, 3, 0) + le(3, 2) + '\0' + "lbl") +
      biff(0x205, cell8(3, 0, 0) + '\1' + '\0') + biff(0x205, cell8(3, 1, 0) + '\x07' + '\1') +
      biff(0x06, cell8(3, 2, 0) + std::string("\0\0\0\0\0\0\xFF\xFF", 8) + le(0, 2) + le(0, 4)) +
      biff(0x207, le(2, 2) + '\0' + "fs") + biff(0x06, cell8(3, 3, 0) + test::f64(9) + le(0, 2) + le(0, 4)) +
      biff(0x06, cell8(3, 4, 0) + std::string("\2\0\x2A\0\0\0\xFF\xFF", 8) + le(0, 2) + le(0, 4)) +
      biff(0x204, cell8(3, 5, 0) + le(500, 2) + '\0' + "short") +
      biff(0xE5, le(2, 2) + le(0, 2) + le(0, 2) + le(0, 2) + le(1, 2) + le(5, 2) + le(6, 2) + le(0, 2) + le(0, 2)) +
      biff(0xFD, cell8(2, 4, 0) + le(2, 4)) + biff(0x0A, "");
  const std::string chart = bof + biff(0x0A, "");
  const auto globals = [&](std::uint32_t first, std::uint32_t second) {
    // The four 0xE0 records are styles 0 to 3 in order: plain, date 14, the custom [h]:mm, and 21,
    // a time. Lost points at an offset far past the end, so it is listed but can't be read.
    return bof + biff(0x22, le(0, 2)) + biff(0x41E, le(164, 2) + le(6, 2) + '\0' + "[h]:mm") +
           biff(0xE0, le(0, 2) + le(0, 2) + std::string(16, '\0')) +
           biff(0xE0, le(0, 2) + le(14, 2) + std::string(16, '\0')) +
           biff(0xE0, le(0, 2) + le(164, 2) + std::string(16, '\0')) +
           biff(0xE0, le(0, 2) + le(21, 2) + std::string(16, '\0')) + bound_sheet(first, 0, 0, "Data") +
           bound_sheet(second, 1, 2, "Chart") + bound_sheet(0xFFFFFF, 2, 0, "Lost") + sst + biff(0x0A, "");
  };
  // The sheet entries hold offsets that depend on the globals' own length. An offset takes four
  // bytes whatever its value, so a first pass with zeros gives the right length for the second;
  // the chart then starts where sheet1 ends.
  const std::size_t size = globals(0, 0).size();
  return globals(static_cast<std::uint32_t>(size), static_cast<std::uint32_t>(size + sheet1.size())) + sheet1 + chart;
}

TEST(Xls, GlobalsSharedStringsCellsAndMerges) {
  zqv::test::TempDir dir;
  const std::string file_bytes = test::make_compound_file({{"Workbook", xls_stream()}});
  std::ofstream(dir / "b.xls", std::ios::binary) << file_bytes;
  const SourceFile file{dir / "b.xls", "b.xls", file_bytes.size(), FileKind::Xls};
  Result<std::string> listing = describe_workbook(file);
  ASSERT_TRUE(listing) << listing.error().message();
  // The columns stop at E because F4's label is left out. Both merged areas are counted, though
  // A6:A7 lies below the cells.
  EXPECT_EQ(
      *listing,
      "3 sheets. Values are as last saved (formulas aren't recalculated). read_sheet reads a range; read_document "
      "reads whole sheets.\n"
      "1. \"Data\": 4 rows \u00D7 5 columns in A1:E4, 2 merged areas; first row 1: 1234\n"
      "2. \"Chart\" (hidden): a chart\n3. \"Lost\" (hidden): can't be read");
  // 45000 with [h]:mm is an elapsed time, 45000 × 24 = 1,080,000 hours, whereas 7 with format 14
  // is the seventh of January 1900.
  Result<std::string> range = read_sheet_range(file, std::nullopt, std::nullopt, 3500, 20000);
  ASSERT_TRUE(range);
  // C3 names a shared string past the table and F4 a label longer than its record: both are left out.
  EXPECT_NE(range->find("| 2 | 1900-01-07 | 1080000:00:00 |  |  |  |\n| 3 | 12:00:00 | wide\u00E9 |  | lbl | ab |\n"
                        "| 4 | TRUE | #DIV/0! | fs | 9 | #N/A |\n"
                        "Merged cells (the value is in each area's first cell): A1:B1\n[End of the range.]"),
            std::string::npos)
      << *range;

  std::string locked = xls_stream();
  // Position 20 is just after the opening record, so the 0x2F record that marks a locked workbook
  // is met before the sheet list. The sheet offsets are now off by ten, which doesn't matter to a
  // read that is refused.
  locked.insert(20, biff(0x2F, std::string(6, '\0')));
  EXPECT_EQ(read_xls_stream(locked).error().message(), "the workbook is password-protected");
  std::string old = xls_stream();
  // These two bytes turn version 0x600 into 0x500.
  old[4] = 0;
  old[5] = 5;
  EXPECT_EQ(read_xls_stream(old).error().message(), "it is in a format older than Excel 97");
  // A cut stream still opens; what can't be read is left out.
  for (std::size_t cut : {10, 100, 200, 300, 400}) {
    // Failing is allowed as well as opening: a cut at 10 falls inside the first 20-byte record. No
    // text is compared; opening and listing only have to end normally whatever the cut.
    Result<std::unique_ptr<Workbook>> book = read_xls_stream(xls_stream().substr(0, cut));
    if (book) (void)list_sheets_of(**book);
  }
}

}  // namespace sheets_test
}  // namespace zqv::docs
