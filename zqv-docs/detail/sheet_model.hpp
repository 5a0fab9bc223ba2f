#pragma once
// The spreadsheet model every workbook reader fills: typed cell values in a
// sparse grid (a forged address or a line of ten million separators must not
// make a dense one) that holds one window of a sheet too big to hold whole,
// the sheet list, and merged areas.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::docs {

struct DateTimeValue {
  double serial = 0;
  bool duration = false;  // a length of time rather than a point in time
};
struct CellError {
  std::string code;  // "#DIV/0!", "#N/A", …
};
// Text also carries ISO date and duration texts, which are shown as stored.
using CellValue = std::variant<std::monostate, std::int64_t, double, std::string, bool, DateTimeValue, CellError>;

struct SheetCell {
  std::uint32_t column = 0;
  CellValue value;
};
struct SheetRow {
  std::uint32_t row = 0;
  std::vector<SheetCell> cells;  // by column
};

// A window holds at most this many cells (some 100 MB): a sheet with more is
// read a window of rows at a time.
inline constexpr std::size_t kSheetWindowCells = 1'000'000;

// The cells of one sheet: only rows and cells that exist, sorted. The grid
// holds the rows from `first_row` on, whole rows up to `window_cells` cells;
// the cells past them are not kept, but the extent spans every cell set
// (empty values included) whether kept or not.
class SheetGrid {
 public:
  explicit SheetGrid(std::uint32_t first_row = 0, std::size_t window_cells = kSheetWindowCells)
      : window_first_(first_row), window_cells_(window_cells) {}

  // Cells may come in any order; a later one at the same place wins.
  void set(std::uint32_t row, std::uint32_t column, CellValue value);
  // Widens the extent to a place that holds no cell (a CSV field left empty).
  void extend(std::uint32_t row, std::uint32_t column);
  // Sorts and merges what set() gathered; call before reading.
  void finish();

  bool empty() const { return !has_extent_; }
  // The cells held.
  std::size_t cell_count() const { return pending_.size() + count_; }
  std::uint32_t window_first() const { return window_first_; }
  // Whether a cell of `row` is kept: it is in the window's rows.
  bool holds_row(std::uint32_t row) const {
    return !too_wide_ && row >= window_first_ && (!held_through_ || row <= *held_through_);
  }
  // The last row held when the sheet has cells after it that aren't; none
  // when every row from the window's first is held.
  std::optional<std::uint32_t> held_through() const { return held_through_; }
  // The window's first row alone has more cells than a window holds: the
  // sheet can't be read.
  bool too_wide() const { return too_wide_; }
  std::uint32_t first_row() const { return first_row_; }
  std::uint32_t last_row() const { return last_row_; }
  std::uint32_t first_column() const { return first_column_; }
  std::uint32_t last_column() const { return last_column_; }
  const std::vector<SheetRow>& rows() const { return rows_; }
  // The row's cells, or none when the row holds no cell.
  const SheetRow* row(std::uint32_t row) const;
  // First row at or after `row`, as an index into rows(); rows().size() when none.
  std::size_t row_index_from(std::uint32_t row) const;
  bool date1904 = false;

 private:
  struct Pending {
    std::uint32_t row, column;
    std::size_t order;
    CellValue value;
  };
  // Keeps the first rows that fit the window and drops the rest.
  void trim();

  std::uint32_t window_first_;
  std::size_t window_cells_;
  std::optional<std::uint32_t> held_through_;
  bool too_wide_ = false;
  std::vector<Pending> pending_;
  std::vector<SheetRow> rows_;
  std::size_t count_ = 0;
  bool has_extent_ = false;
  std::uint32_t first_row_ = 0, last_row_ = 0, first_column_ = 0, last_column_ = 0;
};

struct SheetEntry {
  std::string name;
  bool hidden = false;
  bool chart = false;
};

struct MergedArea {
  std::uint32_t first_row = 0, first_column = 0, last_row = 0, last_column = 0;
};

// An opened workbook of any kind. grid() gives the sheet's window from
// `first_row` on (every row of a sheet that fits one window), or none for a
// chart sheet, a sheet that can't be read and a name no sheet has.
class Workbook {
 public:
  virtual ~Workbook() = default;
  virtual const std::vector<SheetEntry>& sheets() const = 0;
  virtual std::shared_ptr<const SheetGrid> grid(std::string_view name, std::uint32_t first_row) = 0;
  virtual std::vector<MergedArea> merged(std::string_view) { return {}; }
  // The encoding-and-separator line of a CSV or TSV file; none for workbooks.
  virtual std::optional<std::string> note() const { return std::nullopt; }
};

// The readers of each kind. Errors are the reader's reason, not yet a sentence.
Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_xlsb(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path& path);
Result<std::unique_ptr<Workbook>> open_ods(const std::filesystem::path& path);
// An .xls workbook from its Workbook stream (the reader and the fuzz target).
Result<std::unique_ptr<Workbook>> read_xls_stream(std::string stream);

// Number formats: whether a format code shows a point in time, a duration or a number.
enum class NumberFormatKind { Number, Date, Duration };
NumberFormatKind builtin_format_kind(std::uint32_t id);
NumberFormatKind format_code_kind(std::string_view code);

// The two binary Excel formats share these: an RK number (a packed integer
// or the top half of a double, perhaps times 100) and an error cell's code.
double rk_number(std::uint32_t rk);
std::string error_code_text(std::uint8_t code);

// Number formats by id: the custom codes a workbook declares, else the built-in ones.
class NumberFormats {
 public:
  void declare(std::uint32_t id, std::string_view code) { custom_[id] = format_code_kind(code); }
  NumberFormatKind kind(std::uint32_t id) const;
  // The value of a number cell whose style uses format `id`.
  CellValue value(double number, std::uint32_t id) const;

 private:
  std::map<std::uint32_t, NumberFormatKind> custom_;
};

}  // namespace zqv::docs
