// OpenDocument spreadsheets: the tables of content.xml with their value
// types, repeated rows and cells, and the table style that hides a sheet.

#include <algorithm>
#include <set>

#include "zqv-core/text/unicode.hpp"
#include "zqv-docs/detail/odf.hpp"
#include "zqv-docs/detail/sheet_model.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/zip.hpp"

namespace zqv::docs {
namespace {

// A missing, unreadable or zero count reads as 1. An element therefore moves the position on by at
// least one, and read_rows can subtract 1 from the count without wrapping.
std::uint64_t repeat_of(const XmlElement& e, std::string_view name) {
  const std::uint64_t n = whole_number(e.attr(name).value_or("1")).value_or(1);
  return n == 0 ? 1 : n;
}

// Positions past the last row or column are dropped, so sums only need to stay
// from wrapping round.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Prefers the typed attribute and falls back to the cell's shown text when the type is something
// else, the number doesn't parse or the date or time attribute is missing. A boolean doesn't fall
// back: anything but "true" or "1" is false. A cell with neither value nor text gives monostate,
// which read_rows treats as a gap.
CellValue ods_value(const XmlElement& cell) {
  const std::string_view type = cell.attr("value-type").value_or("");
  if (type == "float" || type == "percentage" || type == "currency") {
    const std::string v(text::trim(cell.attr("value").value_or("")));
    char* end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    // The number must use up the whole string, so "12" is a number but "12 kg" goes on to the text
    // below. The empty string needs its own test because strtod stops at its start, which is also
    // its end.
    if (!v.empty() && end == v.c_str() + v.size()) return d;
  } else if (type == "date") {
    if (std::optional<std::string_view> v = cell.attr("date-value")) return std::string(*v);
  } else if (type == "time") {
    if (std::optional<std::string_view> v = cell.attr("time-value")) return std::string(*v);
  } else if (type == "boolean") {
    const std::string_view v = cell.attr("boolean-value").value_or("");
    return v == "true" || v == "1";
  }
  std::string text;
  for (const std::string& t : cell_texts(cell)) text += (text.empty() ? "" : "\n") + t;
  if (text.empty()) return std::monostate{};
  return text;
}

// Fills the grid's window from the rows of `element`. Only the repeats of a
// row that fall in the window are set, so that a few bytes of repeats can't
// make billions of cells; false when one row holds more than a window.
bool read_rows(const XmlElement& element, SheetGrid& grid, std::uint64_t& row) {
  for (const XmlNode& node : element.children) {
    const XmlElement* e = node.element();
    if (e == nullptr) continue;
    // Groups nest, and the recursion shares the row counter, so rows after a group carry on from
    // where the group ended.
    if (e->name == "table-rows" || e->name == "table-row-group" || e->name == "table-header-rows") {
      if (!read_rows(*e, grid, row)) return false;
      continue;
    }
    if (e->name != "table-row") continue;
    const std::uint64_t rows = repeat_of(*e, "number-rows-repeated");
    // Column and value pairs in rising column order, with empty cells left out. That order is what
    // lets front() and back() below stand for the row's leftmost and rightmost filled cells.
    std::vector<std::pair<std::uint64_t, CellValue>> values;
    std::uint64_t column = 0;
    for (const XmlNode& cn : e->children) {
      const XmlElement* c = cn.element();
      if (c == nullptr || (c->name != "table-cell" && c->name != "covered-table-cell")) continue;
      const std::uint64_t repeat = repeat_of(*c, "number-columns-repeated");
      CellValue value = ods_value(*c);
      if (!std::holds_alternative<std::monostate>(value)) {
        // The repeat is tested alone first so that the sum after it can't wrap. Empty cells skip
        // this test, so a long run of blank padding at the end of a row costs nothing and doesn't
        // fail the sheet.
        if (repeat > kSheetWindowCells || values.size() + repeat > kSheetWindowCells) return false;
        for (std::uint64_t i = 0; i < repeat && column + i <= UINT32_MAX; ++i) values.emplace_back(column + i, value);
      }
      // Blank cells move the column on too, or the values after a gap would slide left.
      column = saturating_add(column, repeat);
    }
    if (!values.empty() && row <= UINT32_MAX) {
      // The last row is inclusive: row 4 repeated 3 times covers 4 to 6.
      const auto last = static_cast<std::uint32_t>(std::min<std::uint64_t>(saturating_add(row, rows - 1), UINT32_MAX));
      // Both corners are reported before the window is applied, so the grid also hears of filled
      // rows that lie outside it.
      grid.extend(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(values.front().first));
      grid.extend(last, static_cast<std::uint32_t>(values.back().first));
      // Starts at the window rather than at the row: a row at 0 repeated a million times, read for
      // a window from 500, begins at 500 and stops at the first row the grid doesn't hold. The
      // 64-bit counter lets the loop end when last is UINT32_MAX.
      for (std::uint64_t r = std::max<std::uint64_t>(row, grid.window_first()); r <= last; ++r) {
        if (!grid.holds_row(static_cast<std::uint32_t>(r))) break;
        for (const auto& [col, value] : values)
          grid.set(static_cast<std::uint32_t>(r), static_cast<std::uint32_t>(col), value);
      }
    }
    row = saturating_add(row, rows);
  }
  return !grid.too_wide();
}

// Keeps the parsed content for its whole life and builds a sheet's grid when it is asked for.
// sheets_, tables_ and windows_ run in parallel: one index means the same sheet in each.
class OdsBook final : public Workbook {
 public:
  const std::vector<SheetEntry>& sheets() const override { return sheets_; }
  // Remembers one window per sheet, and asking for another first row replaces it. A caller still
  // holding the old grid keeps it alive through its shared pointer. The first sheet of a given
  // name wins, and an unknown name gives null.
  std::shared_ptr<const SheetGrid> grid(std::string_view name, std::uint32_t first_row) override {
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
      if (sheets_[i].name != name) continue;
      Window& window = windows_[i];
      if (!window.read || window.first_row != first_row) {
        auto grid = std::make_shared<SheetGrid>(first_row);
        std::uint64_t row = 0;
        // Marked as read with no grid before the rows are tried, so a sheet that fails isn't read
        // again for the same first row.
        window = {true, first_row, nullptr};
        if (read_rows(*tables_[i], *grid, row)) {
          grid->finish();
          window.grid = std::move(grid);
        }
      }
      return window.grid;
    }
    return nullptr;
  }

  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path) {
    Result<ZipPackage> zip = ZipPackage::open(path);
    if (!zip) return fail(std::move(zip).error());
    Result<std::optional<XmlElement>> content = zip->read_xml("content.xml");
    if (!content) return fail(std::move(content).error());
    if (!*content) return fail(std::string("it has no content.xml"));
    auto book = std::make_unique<OdsBook>();
    // Kept for the sheets' windows, which are read from it on request.
    book->content_ = std::move(**content);
    // Taken after the move, because the table pointers gathered below must point into the book's
    // own content_.
    const XmlElement& root = book->content_;
    std::set<std::string> hidden_styles;
    if (const XmlElement* styles = root.child("automatic-styles"))
      for (const XmlNode& node : styles->children) {
        const XmlElement* s = node.element();
        // A missing family attribute compares unequal to "table", so such a style is skipped too.
        if (s == nullptr || s->name != "style" || s->attr("family") != std::optional<std::string_view>("table"))
          continue;
        const XmlElement* props = s->child("table-properties");
        if (props && props->attr("display") == std::optional<std::string_view>("false"))
          if (std::optional<std::string_view> name = s->attr("name")) hidden_styles.emplace(*name);
      }
    const XmlElement* body = root.child("body");
    const XmlElement* sheet = body ? body->child("spreadsheet") : nullptr;
    if (sheet == nullptr) return fail(std::string("it has no spreadsheet body"));
    for (const XmlNode& node : sheet->children) {
      const XmlElement* table = node.element();
      if (table == nullptr || table->name != "table") continue;
      const std::optional<std::string_view> style = table->attr("style-name");
      book->sheets_.push_back({std::string(table->attr("name").value_or("")),
                               style && hidden_styles.count(std::string(*style)) > 0, false});
      book->tables_.push_back(table);
    }
    book->windows_.resize(book->tables_.size());
    return std::unique_ptr<Workbook>(std::move(book));
  }

 private:
  struct Window {
    bool read = false;
    std::uint32_t first_row = 0;
    std::shared_ptr<const SheetGrid> grid;  // none: the sheet can't be read
  };
  XmlElement content_;
  std::vector<SheetEntry> sheets_;
  std::vector<const XmlElement*> tables_;  // into content_
  std::vector<Window> windows_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_ods(const std::filesystem::path& path) { return OdsBook::open(path); }

}  // namespace zqv::docs
