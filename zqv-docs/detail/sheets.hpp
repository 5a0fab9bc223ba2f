#pragma once
// Spreadsheets for the agent: the sheet listing of document_info, any range
// of a sheet as a Markdown grid cut to one answer, and whole sheets as the
// units read_document pages through. CSV and TSV files are one-sheet workbooks.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-docs/detail/sheet_model.hpp"
#include "zqv-docs/detail/tables.hpp"
#include "zqv-docs/model.hpp"
#include "zqv-docs/source.hpp"

namespace zqv::docs {

// Errors are sentences for the model.
Result<std::unique_ptr<Workbook>> open_workbook(const SourceFile& file);

std::string cell_text(const CellValue* value, bool date1904);
std::string column_letters(std::uint32_t column);
std::string cell_range_text(std::uint32_t first_row, std::uint32_t first_column, std::uint32_t last_row,
                            std::uint32_t last_column);
std::string render_sheet_header(std::uint32_t first_column, std::uint32_t last_column);
std::optional<std::string> render_sheet_row(const SheetGrid& grid, std::uint32_t row, std::uint32_t first_column,
                                            std::uint32_t last_column);
std::optional<std::string> first_row_text(const SheetGrid& grid, std::uint32_t row);

struct CellRef {
  std::optional<std::uint32_t> column;
  std::optional<std::uint32_t> row;
};
Result<CellRef> parse_cell_ref(std::string_view range, std::string_view part);

// The same, on an opened workbook (what the tools call after opening).
std::string list_sheets_of(Workbook& book);
Result<std::string> read_sheet_range_of(Workbook& book, const std::string& summary,
                                        const std::optional<std::string>& sheet,
                                        const std::optional<std::string>& range, std::size_t tokens, std::size_t bytes);
Result<PageUnit> render_sheet_unit(Workbook& book, std::size_t index);

// CSV and TSV.
using Records = std::vector<std::vector<std::string>>;
Records parse_delimited(std::string_view text, char32_t separator);
char32_t sniff_separator(std::string_view text);
// A one-sheet workbook of the text; the note says encoding and separator.
std::unique_ptr<Workbook> delimited_workbook(std::string name, std::string note, std::string text, char32_t separator);
Result<std::unique_ptr<Workbook>> open_delimited(const SourceFile& file);

}  // namespace zqv::docs
