/*
 * Lays out cells as Markdown tables and tidies running text. CellGrid takes cells in any order,
 * and rows() turns them into TableRows, which render_table_markdown pads to one width. The
 * renderer copies cells as they are, so text with pipes or line breaks has to go through
 * escape_markdown_cell first.
 */
#include "zqv-docs/detail/tables.hpp"

#include <algorithm>

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::docs {
namespace {

std::string row_line(const std::vector<std::string>& row, std::size_t width) {
  std::string line = "| ";
  for (std::size_t i = 0; i < width; ++i) {
    if (i > 0) line += " | ";
    if (i < row.size()) line += row[i];
  }
  return line + " |";
}

bool is_cjk(char32_t c) {
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

constexpr char32_t kLineSeparator = 0x2028;

}  // namespace

// A table row must stay on one line, so the lines that aren't blank are trimmed and joined with a
// break tag, and a pipe gets a backslash to keep it from ending the cell.
std::string escape_markdown_cell(std::string_view text) {
  std::string cleaned;
  for (char c : text::trim(text)) {
    if (c == '\r') continue;
    if (c == '|') cleaned += '\\';
    cleaned += c;
  }
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = cleaned.find('\n', start);
    std::string_view piece =
        text::trim(std::string_view(cleaned).substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (!piece.empty()) {
      if (!out.empty()) out += "<br>";
      out += piece;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

std::string render_table_markdown(const TableRows& rows) {
  std::size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.size());
  // Width 0 covers both no rows and only empty rows, so front() below always has a row to return.
  if (width == 0) return {};
  std::string out = row_line(rows.front(), width);
  if (rows.size() == 1) return out;
  out += "\n|";
  for (std::size_t i = 0; i < width; ++i) out += "---|";
  for (std::size_t r = 1; r < rows.size(); ++r) out += "\n" + row_line(rows[r], width);
  return out;
}

std::string tidy_text_lines(std::string_view input) {
  std::vector<char32_t> chars;
  text::for_each_char(input, [&](char32_t c) { chars.push_back(c); });
  std::u32string collapsed;
  for (std::size_t i = 0; i < chars.size();) {
    const char32_t c = chars[i];
    // The separator is tested apart from white space, here and in the loop below, because it has
    // to survive as the mark the second pass splits lines on. A plain newline is only white space.
    if (c == kLineSeparator || !text::is_white_space(c)) {
      collapsed += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    bool line_break = false;
    for (; end < chars.size() && chars[end] != kLineSeparator && text::is_white_space(chars[end]); ++end)
      line_break = line_break || chars[end] == '\n';
    const bool at_edge = i == 0 || end == chars.size();
    const bool by_separator =
        (i > 0 && chars[i - 1] == kLineSeparator) || (end < chars.size() && chars[end] == kLineSeparator);
    // A line break between two characters of the is_cjk ranges leaves no space, while a plain
    // space between them stays. Elsewhere "foo", a newline and "bar" become "foo bar".
    const bool between_cjk = line_break && i > 0 && end < chars.size() && is_cjk(chars[i - 1]) && is_cjk(chars[end]);
    if (!at_edge && !by_separator && !between_cjk) collapsed += U' ';
    i = end;
  }
  std::string out;
  std::string line;
  for (char32_t c : collapsed) {
    if (c == kLineSeparator) {
      out += text::trim(line);
      out += '\n';
      line.clear();
    } else {
      text::append_utf8(line, c);
    }
  }
  out += text::trim(line);
  return std::string(text::trim(out));
}

// A second text for the same place replaces the first.
void CellGrid::set(std::size_t row, std::size_t column, std::string text) { cells_[{row, column}] = std::move(text); }

TableRows CellGrid::rows() const {
  if (cells_.empty()) return {};
  std::size_t max_row = 0;
  std::size_t max_column = 0;
  for (const auto& [at, text] : cells_) {
    max_row = std::max(max_row, at.first);
    max_column = std::max(max_column, at.second);
  }
  const double area = static_cast<double>(max_row + 1) * static_cast<double>(max_column + 1);
  // Filling every gap could cost far more than the cells themselves. One cell at row 9999, column
  // 0 spans 10000 places, over the 4112 allowed, and gives a single row; two cells spanning 100
  // rows by 10 columns stay under 4128 and keep their empty rows.
  const bool sparse = area > 16.0 * static_cast<double>(cells_.size()) + 4096.0;
  TableRows rows;
  std::size_t row_index = 0;
  bool have_row = false;
  // The sparse branch starts a row whenever the row number changes, so it relies on cells_
  // yielding the cells of a row together.
  for (const auto& [at, text] : cells_) {
    if (sparse) {
      // Only rows that hold a cell, each as wide as its last cell.
      if (!have_row || at.first != row_index) {
        rows.emplace_back();
        row_index = at.first;
        have_row = true;
      }
    } else {
      while (rows.size() <= at.first) rows.emplace_back();
    }
    auto& row = sparse ? rows.back() : rows[at.first];
    if (row.size() <= at.second) row.resize(at.second + 1);
    row[at.second] = text;
  }
  return rows;
}

}  // namespace zqv::docs
