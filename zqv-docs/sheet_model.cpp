/*
 * Holds one sheet's cells as sorted rows within a limit on their number, and turns stored number
 * formats and codes into cell values. In-order cells go straight into rows_; others wait in
 * pending_ until finish() merges both, so finish() must run before rows are looked up. When the
 * limit is passed, trim() keeps whole rows from the top, while the extent goes on covering cells
 * that were dropped. NumberFormats decides whether a number is shown as a plain number, a date or
 * a duration.
 */
#include "zqv-docs/detail/sheet_model.hpp"

#include <algorithm>
#include <cstring>
#include <tuple>

namespace zqv::docs {

void SheetGrid::set(std::uint32_t row, std::uint32_t column, CellValue value) {
  // A cell in a row that isn't held still counts towards the extent; only its value is dropped.
  if (!holds_row(row)) {
    extend(row, column);
    return;
  }
  // Cells in reading order, as most files store them, go straight to their
  // row; the first one out of order sends the rest through finish()'s sort.
  if (pending_.empty()) {
    // The column test is strict, so a second value for the last cell goes to pending_ and replaces
    // the first in finish(). cells.back() is valid because a row is only added together with a
    // cell.
    const bool after_last = rows_.empty() || rows_.back().row < row ||
                            (rows_.back().row == row && rows_.back().cells.back().column < column);
    if (after_last) {
      if (rows_.empty() || rows_.back().row != row) {
        // Rows of a sheet tend to be alike: room for as many cells as the last one had.
        const std::size_t room = rows_.empty() ? 0 : rows_.back().cells.size();
        rows_.push_back({row, {}});
        rows_.back().cells.reserve(room);
      }
      rows_.back().cells.push_back({column, std::move(value)});
      ++count_;
      // Must come before trim(), which may drop this very row.
      extend(row, column);
      if (count_ > window_cells_) trim();
      return;
    }
  }
  // The extent isn't widened here; finish() does it for pending cells.
  pending_.push_back({row, column, pending_.size(), std::move(value)});
  if (cell_count() > window_cells_) trim();
}

void SheetGrid::trim() {
  // Merging first removes duplicates, so the sizes below are true counts.
  finish();
  std::size_t kept = 0, rows = 0;
  while (rows < rows_.size() && kept + rows_[rows].cells.size() <= window_cells_) kept += rows_[rows++].cells.size();
  if (rows == rows_.size()) return;  // cells set twice made fewer than it seemed
  // Not even the first row fits the window. Rows are never split, so no cells are kept.
  if (rows == 0) {
    too_wide_ = true;
    rows_.clear();
    count_ = 0;
    return;
  }
  // The last row kept whole. With a window of 10 and rows of 4, 4 and 4 cells, two rows stay and
  // count_ becomes 8.
  held_through_ = rows_[rows - 1].row;
  rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(rows), rows_.end());
  count_ = kept;
}

void SheetGrid::extend(std::uint32_t row, std::uint32_t column) {
  if (!has_extent_) {
    first_row_ = last_row_ = row;
    first_column_ = last_column_ = column;
    has_extent_ = true;
    return;
  }
  first_row_ = std::min(first_row_, row);
  last_row_ = std::max(last_row_, row);
  first_column_ = std::min(first_column_, column);
  last_column_ = std::max(last_column_, column);
}

void SheetGrid::finish() {
  if (pending_.empty()) return;
  // Cells already in rows were set before every pending one: they go first,
  // so that a pending cell at the same place wins.
  std::vector<Pending> all;
  all.reserve(count_ + pending_.size());
  for (SheetRow& r : rows_)
    for (SheetCell& c : r.cells) all.push_back({r.row, c.column, all.size(), std::move(c.value)});
  for (Pending& p : pending_) all.push_back(std::move(p));
  pending_ = std::move(all);
  rows_.clear();
  // Stability keeps cells at one place in the order they were set, which the duplicate check below
  // needs.
  std::stable_sort(pending_.begin(), pending_.end(), [](const Pending& a, const Pending& b) {
    return std::tie(a.row, a.column) < std::tie(b.row, b.column);
  });
  count_ = 0;
  for (std::size_t i = 0; i < pending_.size(); ++i) {
    Pending& p = pending_[i];
    // Of several cells at one place the last set() wins.
    if (i + 1 < pending_.size() && pending_[i + 1].row == p.row && pending_[i + 1].column == p.column) continue;
    if (rows_.empty() || rows_.back().row != p.row) rows_.push_back({p.row, {}});
    rows_.back().cells.push_back({p.column, std::move(p.value)});
    ++count_;
  }
  pending_.clear();
  pending_.shrink_to_fit();
  for (const SheetRow& r : rows_) {
    // Cells are sorted by column, so the first and last of a row give its full width.
    extend(r.row, r.cells.front().column);
    extend(r.row, r.cells.back().column);
  }
}

const SheetRow* SheetGrid::row(std::uint32_t row) const {
  const std::size_t i = row_index_from(row);
  return i < rows_.size() && rows_[i].row == row ? &rows_[i] : nullptr;
}

// Gives the first row at or after the one asked for, or rows_.size() if there is none, so callers
// can start inside a gap.
std::size_t SheetGrid::row_index_from(std::uint32_t row) const {
  auto it =
      std::lower_bound(rows_.begin(), rows_.end(), row, [](const SheetRow& r, std::uint32_t v) { return r.row < v; });
  return static_cast<std::size_t>(it - rows_.begin());
}

NumberFormatKind builtin_format_kind(std::uint32_t id) {
  // Must come before the range test, since 45 to 47 would make it a Date.
  if (id == 46) return NumberFormatKind::Duration;  // "[h]:mm:ss"
  if ((id >= 14 && id <= 22) || (id >= 45 && id <= 47)) return NumberFormatKind::Date;
  return NumberFormatKind::Number;
}

NumberFormatKind format_code_kind(std::string_view code) {
  bool date = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const std::size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) break;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown or padded, not a code
    } else if (c == '[') {
      const std::size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) break;
      const std::string_view inside = code.substr(i + 1, end - i - 1);
      if (!inside.empty() && inside.find_first_not_of("hH") == std::string_view::npos)
        return NumberFormatKind::Duration;
      if (!inside.empty() && inside.find_first_not_of("mM") == std::string_view::npos)
        return NumberFormatKind::Duration;
      if (!inside.empty() && inside.find_first_not_of("sS") == std::string_view::npos)
        return NumberFormatKind::Duration;
      i = end;
    } else {
      // Setting this bit lowers ASCII capitals, so D and d both match.
      const char l = static_cast<char>(c | 0x20);
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') date = true;
    }
  }
  return date ? NumberFormatKind::Date : NumberFormatKind::Number;
}

// The two low bits are flags: 2 marks a signed 30-bit integer, 1 a division by 100. 4939 is 1234 *
// 4 + 3 and gives 12.34. Without flag 2 the other bits are the top of a double, so 0x3FF00000
// gives 1.
double rk_number(std::uint32_t rk) {
  double value;
  if (rk & 2) {
    value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
  } else {
    const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
    std::memcpy(&value, &bits, sizeof value);
  }
  return (rk & 1) ? value / 100 : value;
}

std::string error_code_text(std::uint8_t code) {
  switch (code) {
    case 0x00: return "#NULL!";
    case 0x07: return "#DIV/0!";
    case 0x0F: return "#VALUE!";
    case 0x17: return "#REF!";
    case 0x1D: return "#NAME?";
    case 0x24: return "#NUM!";
    case 0x2A: return "#N/A";
    default: return "#DATA!";
  }
}

// A format defined by the file wins over the built-in meaning of the same id.
NumberFormatKind NumberFormats::kind(std::uint32_t id) const {
  auto it = custom_.find(id);
  return it != custom_.end() ? it->second : builtin_format_kind(id);
}

CellValue NumberFormats::value(double number, std::uint32_t id) const {
  const NumberFormatKind k = kind(id);
  if (k == NumberFormatKind::Number) return number;
  return DateTimeValue{number, k == NumberFormatKind::Duration};
}

}  // namespace zqv::docs
