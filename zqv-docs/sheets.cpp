// Sheet listings, ranges as Markdown grids within one answer's budgets, and
// sheets as read_document units, over any opened workbook.

#include "zqv-docs/detail/sheets.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/strings.hpp"

namespace zqv::docs {
namespace {

// Most columns a single grid shows; last_shown() applies it and callers name the range that
// follows.
constexpr std::uint32_t kShownColumns = 100;
// Counts rows written, so rows that are blank in the shown columns don't use it up.
constexpr std::size_t kUnitRows = 5000;
constexpr std::size_t kMergedShown = 30;

// Without a precision, to_chars gives the fewest digits that read back as the same double, and the
// fixed format keeps exponents out. The buffer has room for the longest such text, more than 300
// characters.
std::string shortest_float(double v) {
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(v);
  return std::string(buffer, end);
}

std::string float_text(double v) {
  // Whole numbers lose their fraction, so 3.0 shows as 3. The bound keeps the cast within int64
  // and is tested first; NaN and infinity fail the condition and go on to shortest_float.
  if (std::fabs(v) < 1e15 && v == std::trunc(v)) return std::to_string(static_cast<std::int64_t>(v));
  return shortest_float(v);
}

std::string two(std::int64_t v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%02lld", static_cast<long long>(v));
  return buffer;
}

// Days since 1970-01-01 as a civil date (Howard Hinnant's algorithm).
void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  // Moves day 0 to 0000-03-01. Years then start in March, so a leap day is the last day of its
  // year and months have a regular pattern.
  z += 719468;
  // An era is 400 years, or 146097 days. Division truncates towards zero, so negative days are
  // shifted first to round down.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March: 0 is March and 10 is January. January and February belong to the
  // next civil year, which the line below adds. Day 0 comes out as 1970-01-01.
  m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
}

constexpr double kMaxSerial = 2958465.0;  // 9999-12-31

// Turns a serial day number into a date, a time or both. Nothing is returned for values outside
// the calendar's range, and cell_text then shows the bare number.
std::optional<std::string> point_in_time(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0 || serial > kMaxSerial + 1) return std::nullopt;
  // Rounds to whole seconds before splitting, so a time just short of midnight carries into the
  // next day and 23:59:60 can't appear.
  const std::int64_t total = std::llround(serial * 86400.0);
  std::int64_t day = total / 86400;
  const std::int64_t second = total % 86400;
  std::int64_t epoch;  // days from 1970-01-01 to serial day 0
  // Comes first because day 60 is an ordinary day in the 1904 system.
  if (date1904) {
    epoch = -24107;  // 1904-01-01
  } else if (day == 60) {
    return std::nullopt;  // 1900-02-29, a day that never was
  } else if (day < 60) {
    epoch = -25568;  // 1899-12-31
  } else {
    // The 1900 system counts a 29 February 1900, so later days need an epoch one day earlier. Day
    // 59 is 1900-02-28 and day 61 is 1900-03-01.
    epoch = -25569;  // 1899-12-30
  }
  std::int64_t y;
  unsigned m, d;
  civil_from_days(epoch + day, y, m, d);
  const std::string time = two(second / 3600) + ":" + two(second / 60 % 60) + ":" + two(second % 60);
  // A serial below 1 has no date part and shows as a time alone. 45000.5 shows as 2023-03-15
  // 12:00:00, and 45000 as the date only.
  if (serial < 1.0) return time;
  char date[32];
  std::snprintf(date, sizeof date, "%04lld-%02u-%02u", static_cast<long long>(y), m, d);
  if (second == 0) return std::string(date);
  return std::string(date) + " " + time;
}

// Hours aren't wrapped at 24: 1.5 days show as 36:00:00.
std::optional<std::string> duration(double serial) {
  // Keeps the product with 86400 inside the range of llround's result: 1e13 days are 8.64e17
  // seconds.
  if (!std::isfinite(serial) || std::fabs(serial) > 1e13) return std::nullopt;
  const std::int64_t s = std::llround(serial * 86400.0);
  const std::int64_t minutes = std::llabs(s % 3600) / 60;
  const std::int64_t seconds = std::llabs(s % 60);
  return std::to_string(s / 3600) + ":" + two(minutes) + ":" + two(seconds);
}

// The cell at `column` of a row, moving `at` forward (columns asked in order).
const CellValue* cell_at(const SheetRow* row, std::size_t& at, std::uint32_t column) {
  if (row == nullptr) return nullptr;
  while (at < row->cells.size() && row->cells[at].column < column) ++at;
  return at < row->cells.size() && row->cells[at].column == column ? &row->cells[at].value : nullptr;
}

// Gives one text per column from first to last, with empty ones for gaps, so that the columns line
// up with the header. Needs first <= last.
std::vector<std::string> row_cells(const SheetGrid& grid, std::uint32_t row, std::uint32_t first, std::uint32_t last) {
  std::vector<std::string> cells;
  const SheetRow* r = grid.row(row);
  std::size_t at = 0;
  for (std::uint32_t c = first;; ++c) {
    cells.push_back(escape_markdown_cell(cell_text(cell_at(r, at, c), grid.date1904)));
    // Tested before the increment, so a last column at the type's maximum neither wraps nor loops
    // for ever.
    if (c == last) break;
  }
  return cells;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const std::string& p : parts) {
    // Compares addresses, not contents, so an empty first cell is still followed by its separator
    // and the columns stay aligned.
    if (&p != &parts.front()) out += separator;
    out += p;
  }
  return out;
}

// Needs first <= last, as the subtraction is unsigned. From column 0, a last column of 99 is kept
// and 100 becomes 99, which makes 100 columns.
std::uint32_t last_shown(std::uint32_t first, std::uint32_t last) {
  return last - first >= kShownColumns ? first + (kShownColumns - 1) : last;
}

std::string extent_of(const SheetGrid& grid) {
  return cell_range_text(grid.first_row(), grid.first_column(), grid.last_row(), grid.last_column());
}

// Both rectangles include their last row and column, so sharing a single cell is enough.
bool overlaps(const MergedArea& a, std::uint32_t r0, std::uint32_t c0, std::uint32_t r1, std::uint32_t c1) {
  return a.first_row <= r1 && a.last_row >= r0 && a.first_column <= c1 && a.last_column >= c0;
}

// The index of the sheet a sheet argument names.
Result<std::size_t> choose_sheet(const std::vector<SheetEntry>& sheets, const std::optional<std::string>& asked) {
  const std::string name = asked ? std::string(text::trim(*asked)) : std::string();
  if (name.empty()) return std::size_t{0};
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (sheets[i].name == name) return i;
  const std::string lower = text::to_lower(name);
  for (std::size_t i = 0; i < sheets.size(); ++i)
    if (text::to_lower(sheets[i].name) == lower) return i;
  if (std::optional<std::uint64_t> n = whole_number(name); n && *n >= 1 && *n <= sheets.size())
    return static_cast<std::size_t>(*n - 1);
  std::string list;
  for (std::size_t i = 0; i < sheets.size(); ++i)
    list += (i ? ", " : "") + std::to_string(i + 1) + " \"" + sheets[i].name + "\"";
  return fail("There is no sheet \"" + name + "\". The sheets are: " + list + ".");
}

}  // namespace

// Shows a cell as plain text without Markdown escaping, which row_cells adds. Null and an unset
// value both give empty text.
std::string cell_text(const CellValue* value, bool date1904) {
  if (value == nullptr) return {};
  return std::visit(
      [&](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return {};
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return float_text(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "TRUE" : "FALSE";
        } else if constexpr (std::is_same_v<T, DateTimeValue>) {
          std::optional<std::string> shown = v.duration ? duration(v.serial) : point_in_time(v.serial, date1904);
          // A serial that has no date or duration form is shown as its number, so the value isn't
          // lost.
          return shown ? *shown : shortest_float(v.serial);
        } else {
          return v.code;
        }
      },
      *value);
}

// Letters have no zero digit, hence the minus 1 at each step: 25 is Z, 26 is AA, 701 is ZZ and 702
// is AAA.
std::string column_letters(std::uint32_t column) {
  std::string out;
  std::uint64_t n = column;
  for (;;) {
    out.insert(out.begin(), static_cast<char>('A' + n % 26));
    if (n < 26) break;
    n = n / 26 - 1;
  }
  return out;
}

// Takes zero-based positions and writes one-based rows: 0, 0, 9, 2 gives A1:C10. The sum is done
// in 64 bits so that the highest row number can't wrap to 0.
std::string cell_range_text(std::uint32_t first_row, std::uint32_t first_column, std::uint32_t last_row,
                            std::uint32_t last_column) {
  return column_letters(first_column) + std::to_string(std::uint64_t{first_row} + 1) + ":" +
         column_letters(last_column) + std::to_string(std::uint64_t{last_row} + 1);
}

std::string render_sheet_header(std::uint32_t first_column, std::uint32_t last_column) {
  std::string letters;
  // The rule starts with the column of row numbers, whose heading is blank. Columns 0 to 1 give "|
  // | A | B |" over "|---|---|---|".
  std::string rule = "|---|";
  for (std::uint32_t c = first_column;; ++c) {
    if (c != first_column) letters += " | ";
    letters += column_letters(c);
    rule += "---|";
    if (c == last_column) break;
  }
  return "| | " + letters + " |\n" + rule;
}

// Returns nothing when the row is blank in these columns, even if it has cells elsewhere. Callers
// skip such rows, and the row numbers written show the gap.
std::optional<std::string> render_sheet_row(const SheetGrid& grid, std::uint32_t row, std::uint32_t first_column,
                                            std::uint32_t last_column) {
  const std::vector<std::string> cells = row_cells(grid, row, first_column, last_column);
  bool any = false;
  for (const std::string& c : cells) any = any || !c.empty();
  if (!any) return std::nullopt;
  return "| " + std::to_string(std::uint64_t{row} + 1) + " | " + joined(cells, " | ") + " |";
}

std::optional<std::string> first_row_text(const SheetGrid& grid, std::uint32_t row) {
  const std::uint32_t first = grid.first_column();
  // Limits the preview to 12 columns.
  const std::uint32_t last = grid.last_column() - first >= 12 ? first + 11 : grid.last_column();
  std::vector<std::string> cells = row_cells(grid, row, first, last);
  while (!cells.empty() && cells.back().empty()) cells.pop_back();
  if (cells.empty()) return std::nullopt;
  return "row " + std::to_string(std::uint64_t{row} + 1) + ": " + joined(cells, " | ");
}

// Parses one side of a range; the whole range is only used for the error text. Either half may be
// missing: "C" sets just the column and "3" just the row, and the caller leaves an unset side at
// the sheet's extent. Dollar signs are ignored and lower case is accepted.
Result<CellRef> parse_cell_ref(std::string_view range, std::string_view part) {
  const auto error = [&] {
    return fail("\"" + std::string(range) + "\" isn't a range: write it like \"A1:F200\", \"B7\", \"A:C\" or \"3:10\"");
  };
  std::string cleaned;
  for (char c : text::trim(part)) {
    if (c == '$') continue;
    cleaned += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  std::size_t letters = 0;
  while (letters < cleaned.size() && cleaned[letters] >= 'A' && cleaned[letters] <= 'Z') ++letters;
  // Three letters at most also keep the sum below small: ZZZ is 18278.
  if (letters > 3 || cleaned.empty()) return error();
  const std::string_view digits = std::string_view(cleaned).substr(letters);
  if (digits.find_first_not_of("0123456789") != std::string_view::npos) return error();
  CellRef ref;
  if (letters > 0) {
    std::uint32_t value = 0;
    // Letters count from 1 here, so AB is 1 * 26 + 2 = 28, stored as index 27.
    for (std::size_t i = 0; i < letters; ++i) value = value * 26 + static_cast<std::uint32_t>(cleaned[i] - 'A' + 1);
    ref.column = value - 1;
  }
  if (!digits.empty()) {
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 32 bits fails in from_chars. Row 0 is refused because subtracting 1
    // would wrap to the highest row.
    if (ec != std::errc() || end != digits.data() + digits.size() || value == 0) return error();
    ref.row = value - 1;
  }
  return ref;
}

std::string list_sheets_of(Workbook& book) {
  const std::vector<SheetEntry>& sheets = book.sheets();
  std::string out;
  // A note from the workbook replaces the usual opening line and its sheet count.
  if (std::optional<std::string> note = book.note()) {
    out = *note + " read_sheet reads a range of rows; read_document reads it all.";
  } else {
    out = std::to_string(sheets.size()) + " sheet" + (sheets.size() == 1 ? "" : "s") +
          ". Values are as last saved (formulas aren't recalculated). read_sheet reads a range; read_document reads "
          "whole sheets.";
  }
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    const SheetEntry& entry = sheets[i];
    std::string detail;
    if (entry.chart) {
      detail = "a chart";
    } else if (std::shared_ptr<const SheetGrid> grid = book.grid(entry.name, 0); !grid) {
      detail = "can't be read";
    } else if (grid->empty()) {
      detail = "empty";
    } else {
      // Sizes come from the extent, so blank rows inside it count, as do rows beyond the held
      // window.
      detail = std::to_string(std::uint64_t{grid->last_row()} - grid->first_row() + 1) + " rows \u00D7 " +
               std::to_string(std::uint64_t{grid->last_column()} - grid->first_column() + 1) + " columns in " +
               extent_of(*grid);
      const std::size_t merged = book.merged(entry.name).size();
      if (merged == 1) detail += ", 1 merged area";
      if (merged > 1) detail += ", " + std::to_string(merged) + " merged areas";
      // Takes the first row with text in the preview's columns; rows holding only blank cells
      // there are passed over.
      for (const SheetRow& row : grid->rows())
        if (std::optional<std::string> first = first_row_text(*grid, row.row)) {
          detail += "; first " + *first;
          break;
        }
    }
    out +=
        "\n" + std::to_string(i + 1) + ". \"" + entry.name + "\"" + (entry.hidden ? " (hidden)" : "") + ": " + detail;
  }
  return out;
}

// Answers in three steps: settle the sheet and range, add rows until a budget is spent, then
// append notes that name the exact range for the next call. Asking for those ranges in turn walks
// through a large sheet.
Result<std::string> read_sheet_range_of(Workbook& book, const std::string& summary,
                                        const std::optional<std::string>& sheet_arg,
                                        const std::optional<std::string>& range_arg, std::size_t tokens,
                                        std::size_t bytes) {
  const std::vector<SheetEntry>& sheets = book.sheets();
  std::optional<std::string> sheet = sheet_arg;
  std::optional<std::string> range = range_arg;
  if (range) {
    // The last '!' splits "Sheet!A1:B2", since a sheet's name may contain one too.
    if (const std::size_t bang = range->rfind('!'); bang != std::string::npos) {
      std::string_view prefix = std::string_view(*range).substr(0, bang);
      while (prefix.starts_with('\'')) prefix.remove_prefix(1);
      while (prefix.ends_with('\'')) prefix.remove_suffix(1);
      // An explicit sheet argument wins over the prefix, which is removed either way. The name is
      // copied before range changes, because prefix points into it.
      if (!sheet) sheet = std::string(prefix);
      range = range->substr(bang + 1);
    }
  }
  if (sheets.empty()) {
    // A named sheet can't be found in an empty list, so choose_sheet is sure to hold an error
    // here.
    if (sheet && !text::trim(*sheet).empty()) return fail(choose_sheet(sheets, sheet).error());
    return fail("The workbook has no sheets.");
  }
  Result<std::size_t> chosen = choose_sheet(sheets, sheet);
  if (!chosen) return fail(std::move(chosen).error());
  const SheetEntry& entry = sheets[*chosen];
  // The window starts at the range's first row (its errors are told below).
  std::uint32_t window_first = 0;
  if (range)
    if (Result<CellRef> left = parse_cell_ref(*range, std::string_view(*range).substr(0, range->find(':')));
        left && left->row)
      window_first = *left->row;
  // The window depends on the requested first row, so the range's start has to be parsed before
  // the grid is fetched, and its clipping has to wait until the extent is known.
  std::shared_ptr<const SheetGrid> grid = entry.chart ? nullptr : book.grid(entry.name, window_first);
  if (!grid) return fail("Sheet \"" + entry.name + "\" is a chart or can't be read.");
  const std::string title = summary + "\nSheet " + std::to_string(*chosen + 1) + " of " +
                            std::to_string(sheets.size()) + ": \"" + entry.name + "\"";
  if (grid->empty()) return title + " is empty.";
  const std::string extent = extent_of(*grid);

  std::uint32_t first_row = grid->first_row(), first_column = grid->first_column();
  std::uint32_t last_row = grid->last_row(), last_column = grid->last_column();
  if (range) {
    const std::size_t colon = range->find(':');
    Result<CellRef> left = parse_cell_ref(*range, std::string_view(*range).substr(0, colon));
    if (!left) return fail(std::move(left).error());
    // A single reference is both ends: "B7" is one cell, and "B" the whole column.
    Result<CellRef> right =
        colon == std::string::npos ? left : parse_cell_ref(*range, std::string_view(*range).substr(colon + 1));
    if (!right) return fail(std::move(right).error());
    // Clips the range to the cells in use. With cells in B3:D10, A1:C5 becomes B3:C5. A range
    // wholly outside leaves a first row or column past the last, which the check below reports.
    if (left->row && *left->row >= first_row) first_row = *left->row;
    if (left->column && *left->column >= first_column) first_column = *left->column;
    if (right->row && *right->row <= last_row) last_row = *right->row;
    if (right->column && *right->column <= last_column) last_column = *right->column;
    if (first_row > last_row || first_column > last_column)
      return title + ": the range " + *range + " has nothing in it. The sheet's cells are in " + extent + ".";
  }
  const std::uint32_t shown_last = last_shown(first_column, last_column);
  const std::string header = render_sheet_header(first_column, shown_last);
  // The title and header are charged to the budgets before any row.
  std::size_t token_count = estimate_tokens(title) + estimate_tokens(header);
  std::size_t byte_count = title.size() + header.size();
  std::string lines = header;
  std::optional<std::uint32_t> last_taken, cut_row, stopped_at;
  // Visits only rows that are stored, so a long gap in the sheet costs nothing.
  for (std::size_t i = grid->row_index_from(first_row); i < grid->rows().size(); ++i) {
    const std::uint32_t row = grid->rows()[i].row;
    if (row > last_row) break;
    std::optional<std::string> line = render_sheet_row(*grid, row, first_column, shown_last);
    if (!line) continue;
    token_count += estimate_tokens(*line);
    // A row over budget ends the answer if another was already taken. If it is the first, it is
    // cut and shown anyway, so the next call can move on; the following row with text then always
    // stops the loop.
    if (cut_row || token_count > tokens || byte_count + line->size() + 1 > bytes) {
      if (last_taken) {
        stopped_at = row;
        break;
      }
      std::string cut;
      // Adds whole characters, so the cut can't fall inside a UTF-8 sequence.
      text::for_each_char(*line, [&](char32_t c) {
        if (cut.size() < bytes / 2) text::append_utf8(cut, c);
      });
      lines += "\n" + cut + " \u2026";
      cut_row = row;
    } else {
      lines += "\n" + *line;
    }
    byte_count += line->size() + 1;
    last_taken = row;
  }
  // Rows after the window aren't here: the answer goes on from them.
  if (!stopped_at && grid->held_through() && *grid->held_through() < last_row) stopped_at = *grid->held_through() + 1;
  std::string out = title + ", cells in " + extent + ". Rows " + std::to_string(std::uint64_t{first_row} + 1) +
                    "\u2013" + std::to_string(std::uint64_t{last_taken.value_or(first_row)} + 1) + " of the range " +
                    cell_range_text(first_row, first_column, last_row, shown_last) + ":\n" + lines;
  // Merged areas are matched against the rows really shown, not the whole range asked for.
  const std::uint32_t shown_to = last_taken.value_or(first_row);
  std::vector<std::string> merged;
  for (const MergedArea& area : book.merged(entry.name)) {
    // Stops quietly at the limit, so the list may be incomplete.
    if (merged.size() == kMergedShown) break;
    if (overlaps(area, first_row, first_column, shown_to, shown_last))
      merged.push_back(cell_range_text(area.first_row, area.first_column, area.last_row, area.last_column));
  }
  if (!merged.empty()) out += "\nMerged cells (the value is in each area's first cell): " + joined(merged, ", ");
  if (cut_row)
    out += "\n(Row " + std::to_string(std::uint64_t{*cut_row} + 1) +
           " is too long for one result and is cut short: read it a few columns at a time, e.g. range \"" +
           cell_range_text(*cut_row, first_column, *cut_row, first_column + (shown_last - first_column) / 2) + "\".)";
  // Columns are cut by count alone, so this can hold together with stopped_at. Both notes are then
  // written.
  const bool more_columns = shown_last < last_column;
  if (more_columns)
    out += "\n[More columns: this shows " + column_letters(first_column) + " to " + column_letters(shown_last) +
           "; call read_sheet with sheet \"" + entry.name + "\" and range \"" +
           cell_range_text(first_row, shown_last + 1, last_row, last_shown(shown_last + 1, last_column)) +
           "\" for the next ones.]";
  if (stopped_at) {
    // Keeps the same columns and the same end, so a follow-up differs only in its first row.
    out += "\n[More rows: call read_sheet with sheet \"" + entry.name + "\" and range \"" +
           cell_range_text(*stopped_at, first_column, last_row, shown_last) + "\".]";
  } else if (!more_columns) {
    out += "\n[End of the range.]";
  }
  return out;
}

// Renders a sheet from its top as one unit. Unlike read_sheet_range_of it has no token or byte
// budget, only the row and column limits, and its notes point to read_sheet for the rest.
Result<PageUnit> render_sheet_unit(Workbook& book, std::size_t index) {
  const std::vector<SheetEntry>& sheets = book.sheets();
  if (index >= sheets.size()) return fail("there is no sheet " + std::to_string(index + 1));
  const SheetEntry& entry = sheets[index];
  PageUnit unit;
  unit.label =
      "sheet " + std::to_string(index + 1) + " of " + std::to_string(sheets.size()) + ": \"" + entry.name + "\"";
  std::shared_ptr<const SheetGrid> grid = entry.chart ? nullptr : book.grid(entry.name, 0);
  if (!grid || grid->empty()) {
    unit.text = "(Empty, or a chart.)";
    return unit;
  }
  const std::uint32_t first = grid->first_column();
  const std::uint32_t shown_last = last_shown(first, grid->last_column());
  const std::string header = render_sheet_header(first, shown_last);
  unit.text = header;
  std::size_t taken = 0;
  std::uint32_t last_taken = 0;
  // Reads last_taken when called, so it names the last row written by then; next is the row the
  // suggested range starts at.
  const auto rows_after = [&](std::uint32_t next) {
    unit.text += "\n(Rows after " + std::to_string(std::uint64_t{last_taken} + 1) +
                 " aren't shown here: read_sheet reads any range, e.g. \"" +
                 cell_range_text(next, first, grid->last_row(), shown_last) + "\".)";
  };
  bool cut = false;
  for (const SheetRow& r : grid->rows()) {
    const std::uint32_t row = r.row;
    // Checked before rendering, so the note appears only if another stored row follows the last
    // one allowed.
    if (taken == kUnitRows) {
      rows_after(row);
      // Keeps the window check below from adding a second note about rows.
      cut = true;
      break;
    }
    std::optional<std::string> line = render_sheet_row(*grid, row, first, shown_last);
    if (!line) continue;
    unit.text += "\n" + *line;
    ++taken;
    last_taken = row;
  }
  // A sheet past one window: its rows after the window aren't here either.
  if (!cut && grid->held_through() && *grid->held_through() < grid->last_row()) rows_after(*grid->held_through() + 1);
  if (shown_last < grid->last_column())
    unit.text += "\n(Columns after " + column_letters(shown_last) +
                 " aren't shown here: read_sheet reads them, e.g. \"" +
                 cell_range_text(grid->first_row(), shown_last + 1, grid->last_row(),
                                 last_shown(shown_last + 1, grid->last_column())) +
                 "\".)";
  unit.context = header;
  return unit;
}

}  // namespace zqv::docs

namespace zqv::docs {
namespace {

// Presents each sheet as one page. It owns the workbook, which get() needs because a sheet is
// rendered only when its page is asked for.
class WorkbookPages final : public PageSource {
 public:
  explicit WorkbookPages(std::unique_ptr<Workbook> book) : book_(std::move(book)) {}
  std::size_t count() const override { return book_->sheets().size(); }
  Result<PageUnit> get(std::size_t index) override { return render_sheet_unit(*book_, index); }

 private:
  std::unique_ptr<Workbook> book_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_workbook(const SourceFile& file) {
  // Starts as the error for kinds that aren't spreadsheets; the default case returns it unchanged.
  Result<std::unique_ptr<Workbook>> book = fail("That isn't a spreadsheet.");
  switch (file.kind) {
    case FileKind::Csv:
    // Returns directly, so an error from open_delimited isn't wrapped in the message below.
    case FileKind::Tsv: return open_delimited(file);
    case FileKind::Xlsx: book = open_xlsx(file.path); break;
    case FileKind::Xlsb: book = open_xlsb(file.path); break;
    case FileKind::Xls: book = open_xls(file.path); break;
    case FileKind::Ods: book = open_ods(file.path); break;
    default: return book;
  }
  if (!book) return fail("The spreadsheet can't be read (" + book.error().message() + ").");
  return book;
}

Result<std::unique_ptr<PageSource>> open_workbook_pages(const SourceFile& file) {
  Result<std::unique_ptr<Workbook>> book = open_workbook(file);
  if (!book) return fail(std::move(book).error());
  // The workbook moves into the page source and lives as long as it does.
  return std::unique_ptr<PageSource>(std::make_unique<WorkbookPages>(std::move(*book)));
}

Result<std::string> describe_workbook(const SourceFile& file) {
  Result<std::unique_ptr<Workbook>> book = open_workbook(file);
  if (!book) return fail(std::move(book).error());
  return list_sheets_of(**book);
}

Result<std::string> read_sheet_range(const SourceFile& file, const std::optional<std::string>& sheet,
                                     const std::optional<std::string>& range, std::size_t tokens, std::size_t bytes) {
  Result<std::unique_ptr<Workbook>> book = open_workbook(file);
  if (!book) return fail(std::move(book).error());
  // The file's description line becomes the first line of the answer and counts towards its
  // budgets. The workbook is kept only for this call; the result is a string of its own.
  return read_sheet_range_of(**book, describe_line(file), sheet, range, tokens, bytes);
}

}  // namespace zqv::docs
