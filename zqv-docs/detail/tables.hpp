#pragma once
// Tables as Markdown pipe tables, cell text made safe for them, and text
// lines tidied for display.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zqv::docs {

using TableRows = std::vector<std::vector<std::string>>;

// Trimmed, "\r" removed, "|" escaped, line breaks as "<br>" (blank lines dropped).
std::string escape_markdown_cell(std::string_view text);

// The rows as a Markdown table (the first row is the header); "" when there
// is nothing to show. Cells are expected escaped already.
std::string render_table_markdown(const TableRows& rows);

// White space runs become one space (dropped at the ends, next to U+2028, and
// where a line break stands between two CJK characters); U+2028 becomes a
// line break; lines trimmed.
std::string tidy_text_lines(std::string_view text);

// A table's cells by position, for formats that give each cell its own
// address: a forged address can name a huge grid, so only the cells that
// exist are held, and rows without a cell are left out of a grid whose area
// is far beyond its cell count.
class CellGrid {
 public:
  void set(std::size_t row, std::size_t column, std::string text);
  bool empty() const { return cells_.empty(); }
  TableRows rows() const;

 private:
  std::map<std::pair<std::size_t, std::size_t>, std::string> cells_;
};

}  // namespace zqv::docs
