// Office Open XML workbooks (.xlsx, .xlsm): the sheet list with its states
// and chart sheets, shared strings, the number formats that make a number a
// date or a duration, cells of every type, and merged areas.

#include <charconv>
#include <cstdlib>
#include <map>

#include "zqv-core/text/unicode.hpp"
#include "zqv-docs/detail/sheet_model.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/zip.hpp"
#include "zqv-docs/detail/zip_workbook.hpp"

namespace zqv::docs {
namespace {

// "AB12" → row 11, column 27; none when it isn't a cell address.
std::optional<std::pair<std::uint32_t, std::uint32_t>> parse_address(std::string_view ref) {
  std::size_t i = 0;
  std::uint64_t column = 0;
  while (i < ref.size() && ((ref[i] >= 'A' && ref[i] <= 'Z') || (ref[i] >= 'a' && ref[i] <= 'z'))) {
    // Letters are base 26 with A as 1: "AB" goes 1, then 1 * 26 + 2 = 28, and the return takes one
    // off for column 27. Setting bit 0x20 makes "ab" read the same.
    column = column * 26 + static_cast<std::uint64_t>((ref[i] | 0x20) - 'a' + 1);
    // Tested inside the loop, so a long run of letters stops here before the sum can overflow.
    // 16384 is column XFD.
    if (column > 16384) return std::nullopt;
    ++i;
  }
  std::optional<std::uint64_t> row = whole_number(ref.substr(i));
  // Refuses digits alone, letters alone, row 0 and a signed row. "$A$1" fails as well, since "$"
  // is no letter and `i` stays 0.
  if (i == 0 || !row || *row == 0 || *row > UINT32_MAX || ref.substr(i).starts_with('+')) return std::nullopt;
  return std::pair{static_cast<std::uint32_t>(*row - 1), static_cast<std::uint32_t>(column - 1)};
}

// The text of a shared or inline string: its runs, phonetic runs left out.
std::string string_item(const XmlElement& si) {
  // Only direct <t> children and the first <t> of each <r> count, joined in order with their
  // blanks kept: runs "Hel" and "lo" give "Hello".
  std::string out;
  for (const XmlNode& node : si.children) {
    const XmlElement* e = node.element();
    if (e == nullptr) continue;
    if (e->name == "t") {
      e->append_text(out);
    } else if (e->name == "r") {
      if (const XmlElement* t = e->child("t")) t->append_text(out);
    }
  }
  return out;
}

// None when any part of the trimmed text is left unread, so "1.5 kg" is no number; `value_of` then
// keeps it as text.
std::optional<double> number(std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  if (trimmed.empty()) return std::nullopt;
  // Plain decimals, nearly every number a sheet holds, without a copy; the
  // C library's reading (a sign, hex) for the rest.
  double parsed = 0;
  const auto [stop, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), parsed);
  // `from_chars` takes no leading plus and stops after the 0 of "0x1A", so both go on to `strtod`,
  // which needs the terminated copy made next.
  if (ec == std::errc() && stop == trimmed.data() + trimmed.size()) return parsed;
  const std::string s(trimmed);
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

class XlsxBook final : public Workbook {
 public:
  explicit XlsxBook(ZipPackage zip) : zip_(std::move(zip)) {}

  // The sheet list and what the sheets share, from the workbook part.
  Result<void> read_workbook() {
    Result<std::string> part = main_part(zip_, "xl/workbook.xml");
    if (!part) return fail(std::move(part).error());
    Result<std::optional<XmlElement>> root = zip_.read_xml(*part);
    if (!root) return fail(std::move(root).error());
    if (!*root) return fail(std::string("the workbook part is missing"));
    Result<std::vector<Relationship>> rels = zip_.relationships(*part);
    if (!rels) return fail(std::move(rels).error());
    if (const XmlElement* pr = (*root)->child("workbookPr")) {
      const std::optional<std::string_view> d = pr->attr("date1904");
      // An absent attribute equals neither value, so the date system stays 1900.
      date1904_ = d == std::optional<std::string_view>("1") || d == std::optional<std::string_view>("true");
    }
    if (const XmlElement* list = (*root)->child("sheets"))
      for (const XmlNode& node : list->children) {
        const XmlElement* s = node.element();
        if (s == nullptr || s->name != "sheet") continue;
        Sheet sheet;
        sheet.entry.name = std::string(s->attr("name").value_or(""));
        const std::string_view state = s->attr("state").value_or("visible");
        sheet.entry.hidden = state == "hidden" || state == "veryHidden";
        const std::optional<std::string_view> rid = s->attr("r:id");
        for (const Relationship& r : *rels)
          if (rid && r.id == *rid) {
            sheet.part = r.target;
            sheet.entry.chart = r.kind == "chartsheet";
            break;
          }
        // Added even when no relationship matched: the sheet stays in the list, and `load` refuses
        // its empty part.
        list_.push_back(std::move(sheet));
      }
    // The same entries in the same order, without the parts, because `sheets` hands out a
    // reference to a plain entry list.
    for (const Sheet& s : list_) sheets_.push_back(s.entry);
    shared_part_ = first_target(*rels, "sharedStrings").value_or("");
    styles_part_ = first_target(*rels, "styles").value_or("");
    return {};
  }

  const std::vector<SheetEntry>& sheets() const override { return sheets_; }

  std::shared_ptr<const SheetGrid> grid(std::string_view name, std::uint32_t first_row) override {
    const Sheet* sheet = find(name);
    // `load` returns true only with a grid stored under this part, so the `at` below finds it.
    if (sheet == nullptr || sheet->entry.chart || !load(*sheet, first_row)) return nullptr;
    return loaded_.at(sheet->part).grid;
  }

  // Every merged area of the sheet, whichever window was read.
  std::vector<MergedArea> merged(std::string_view name) override {
    const Sheet* sheet = find(name);
    if (sheet == nullptr || sheet->entry.chart) return {};
    auto it = loaded_.find(sheet->part);
    // Any window already walked will do, since each walk covers the whole part. A failed one
    // counts too: its list is empty, and the part isn't parsed again for it.
    if (it == loaded_.end() && !load(*sheet, 0)) return {};
    return loaded_.at(sheet->part).merged;
  }

 private:
  struct Sheet {
    SheetEntry entry;
    std::string part;
  };
  // The last window tried for a part. A null `grid` records that the try failed, so the same
  // window isn't tried twice.
  struct Loaded {
    std::uint32_t first_row = 0;
    std::shared_ptr<SheetGrid> grid;
    std::vector<MergedArea> merged;
  };

  const Sheet* find(std::string_view name) const {
    for (const Sheet& s : list_)
      if (s.entry.name == name) return &s;
    return nullptr;
  }

  // Shared strings and styles are read once, when the first sheet is.
  bool load_shared() {
    if (shared_loaded_) return shared_ok_;
    shared_loaded_ = true;
    if (!shared_part_.empty()) {
      Result<std::optional<XmlElement>> root = zip_.read_xml(shared_part_);
      // Returning here leaves `shared_ok_` false for good, and no sheet of the book loads. A
      // styles part that fails below costs only the number formats.
      if (!root) return false;
      if (*root)
        for (const XmlNode& node : (*root)->children)
          if (const XmlElement* si = node.element(); si != nullptr && si->name == "si")
            strings_.push_back(string_item(*si));
    }
    if (!styles_part_.empty()) {
      Result<std::optional<XmlElement>> root = zip_.read_xml(styles_part_);
      if (root && *root) {
        if (const XmlElement* fmts = (*root)->child("numFmts"))
          for (const XmlNode& node : fmts->children)
            if (const XmlElement* f = node.element(); f != nullptr && f->name == "numFmt")
              if (std::optional<std::uint64_t> id = whole_number(f->attr("numFmtId").value_or(""));
                  id && *id <= UINT32_MAX)
                formats_.declare(static_cast<std::uint32_t>(*id), f->attr("formatCode").value_or(""));
        if (const XmlElement* xfs = (*root)->child("cellXfs"))
          for (const XmlNode& node : xfs->children)
            if (const XmlElement* xf = node.element(); xf != nullptr && xf->name == "xf") {
              const std::uint64_t id = whole_number(xf->attr("numFmtId").value_or("")).value_or(0);
              // One entry for each <xf>, with 0 for a missing id, because cells name their style
              // by position. The clamp keeps a huge id from wrapping into a real one: 4294967296
              // would otherwise become 0.
              xf_formats_.push_back(static_cast<std::uint32_t>(std::min<std::uint64_t>(id, UINT32_MAX)));
            }
      }
    }
    shared_ok_ = true;
    return true;
  }

  // One <c> element as the sheet walk gathers it.
  struct CellParts {
    std::string ref, type, style;
    bool has_ref = false, has_type = false, has_style = false;
    bool has_v = false, has_is = false;
    std::string v, is;  // the text of the first <v>, and of the first <is> as a string item
  };

  // Moves an inline string out of `c`, so it can be called once for each cell. An empty result
  // (monostate) means there is nothing to store.
  CellValue value_of(CellParts& c) const {
    const std::string_view type = c.has_type ? std::string_view(c.type) : "n";
    // Tested before `has_v`, as an inline string sits in <is> and needs no <v>.
    if (type == "inlineStr") return c.has_is ? std::move(c.is) : std::string();
    if (!c.has_v) return std::monostate{};
    const std::string& raw = c.v;
    if (type == "s") {
      std::optional<std::uint64_t> i = whole_number(text::trim(raw));
      // The index counts from 0 in the order of the <si> elements; one past the end leaves the
      // cell empty.
      return i && *i < strings_.size() ? CellValue(strings_[*i]) : CellValue(std::monostate{});
    }
    if (type == "str" || type == "d") return raw;
    if (type == "b") return text::trim(raw) == "1" || text::trim(raw) == "true";
    if (type == "e") return CellError{std::string(text::trim(raw))};
    std::optional<double> n = number(raw);
    // A number cell, or one of an unknown type, whose text isn't a number keeps that text instead
    // of losing it.
    if (!n) return raw.empty() ? CellValue(std::monostate{}) : CellValue(raw);
    // A cell without a style takes style 0, and so does one whose style can't be read. An index
    // beyond the list gives the plain number.
    const std::uint64_t style = whole_number(c.has_style ? std::string_view(c.style) : "0").value_or(0);
    return style < xf_formats_.size() ? formats_.value(*n, xf_formats_[style]) : CellValue(*n);
  }

  // The sheet part walked as it is parsed, without building its tree: a
  // sheet of a few hundred thousand cells would be millions of nodes. Only
  // the root's first <sheetData> and <mergeCells> count, their rows' direct
  // <c> children, and each cell's first <v> and <is>. A part that doesn't
  // parse to its end can't be read.
  bool load(const Sheet& sheet, std::uint32_t first_row) {
    if (auto it = loaded_.find(sheet.part); it != loaded_.end() && it->second.first_row == first_row)
      return it->second.grid != nullptr;
    Loaded& loaded = loaded_[sheet.part];
    // Reset to a failed state first; each `return false` below then leaves a null grid and no
    // merged areas from an earlier window.
    loaded = Loaded{first_row, nullptr, {}};
    if (sheet.part.empty() || !load_shared()) return false;
    Result<std::optional<std::string>> bytes = zip_.read_bytes(sheet.part);
    if (!bytes || !*bytes) return false;
    XmlReader reader(std::move(**bytes));
    auto grid = std::make_shared<SheetGrid>(first_row);
    grid->date1904 = date1904_;
    std::vector<MergedArea> merged;
    enum class Part { none, sheet_data, merges };
    Part part = Part::none;
    bool seen_data = false, seen_merges = false, seen_root = false, root_done = false;
    // Depth of the element at hand: 1 the root, 2 <sheetData>, 3 <row>, 4 <c>, 5 <v> or <is>, 6 a
    // <t> or <r> in <is>, 7 the <t> of a run. It rises before a start tag is handled and falls
    // after an end tag is, so both see the same number.
    std::size_t depth = 0;
    std::uint64_t next_row = 0, row_index = 0, next_column = 0;
    bool in_row = false, in_cell = false;
    CellParts cell;
    // Where text goes: the cell's <v>, a <t> of its <is>, or nowhere.
    std::string* text_to = nullptr;
    std::size_t text_depth = 0;
    bool in_is = false, in_run = false, run_has_t = false;
    for (;;) {
      Result<XmlReader::Event> event = reader.next();
      if (!event) return false;
      if (*event == XmlReader::Event::done) break;
      if (*event == XmlReader::Event::text) {
        // Appended, because a comment or CDATA section splits one value into several text events.
        if (text_to != nullptr) *text_to += reader.text();
        continue;
      }
      if (*event == XmlReader::Event::end) {
        // Only the end of the element that opened the target closes it; an element nested deeper
        // leaves it open.
        if (text_to != nullptr && depth == text_depth) text_to = nullptr;
        if (depth == 1) root_done = true;
        if (depth == 2) part = Part::none;
        if (depth == 3) in_row = false;
        // The cell is complete only here, once its <v> and <is> have been gathered.
        if (depth == 4 && in_cell) {
          in_cell = false;
          std::uint64_t ri = row_index, ci = next_column;
          // A usable address overrides the running position; without one the cell follows its
          // neighbour. After "B1" (column 1), a cell with no address gets column 2.
          if (cell.has_ref)
            if (auto at = parse_address(cell.ref)) {
              ri = at->first;
              ci = at->second;
            }
          next_column = ci + 1;
          if (ci <= UINT32_MAX) {
            CellValue value = value_of(cell);
            if (!std::holds_alternative<std::monostate>(value)) {
              grid->set(static_cast<std::uint32_t>(ri), static_cast<std::uint32_t>(ci), std::move(value));
              if (grid->too_wide()) return false;
            }
          }
        }
        if (depth == 5) in_is = false;
        if (depth == 6) in_run = false;
        --depth;
        continue;
      }
      ++depth;
      // Elements after the root are ignored, but their depth was counted above so that their end
      // tags balance.
      if (root_done) continue;
      seen_root = true;
      const std::string_view name = reader.name();
      if (depth == 2) {
        if (name == "sheetData" && !seen_data) {
          part = Part::sheet_data;
          seen_data = true;
        } else if (name == "mergeCells" && !seen_merges) {
          part = Part::merges;
          seen_merges = true;
        }
      } else if (depth == 3 && part == Part::sheet_data && name == "row") {
        std::optional<std::uint64_t> r = whole_number(reader.attr("r").value_or(""));
        // Row numbers count from 1. A missing, unreadable or zero number means the row after the
        // last: with r="5" the index is 4 and `next_row` 5, which an unnumbered row then takes.
        row_index = r && *r >= 1 ? *r - 1 : next_row;
        // A row beyond 32 bits is skipped with all its cells, and `next_row` stays as it was.
        in_row = row_index <= UINT32_MAX;
        if (in_row) next_row = row_index + 1;
        next_column = 0;
      } else if (depth == 3 && part == Part::merges && name == "mergeCell") {
        const std::string_view ref = reader.attr("ref").value_or("");
        const std::size_t colon = ref.find(':');
        // Without a colon, `substr` takes the whole reference and both corners are that one cell.
        // "A1:C3" gives 0, 0, 2, 2. An area with an unreadable corner is dropped.
        auto a = parse_address(ref.substr(0, colon));
        auto b = colon == std::string_view::npos ? a : parse_address(ref.substr(colon + 1));
        if (a && b) merged.push_back({a->first, a->second, b->first, b->second});
      } else if (depth == 4 && in_row && name == "c") {
        in_cell = true;
        cell = CellParts{};
        const auto copy = [&](std::string_view attr, std::string& to, bool& has) {
          if (std::optional<std::string_view> value = reader.attr(attr)) {
            to = *value;
            has = true;
          }
        };
        copy("r", cell.ref, cell.has_ref);
        copy("t", cell.type, cell.has_type);
        copy("s", cell.style, cell.has_style);
      } else if (depth == 5 && in_cell && text_to == nullptr) {
        if (name == "v" && !cell.has_v) {
          // Marks that the element was there, even if empty: a "str" cell with an empty <v> is
          // empty text, and one without <v> is nothing.
          cell.has_v = true;
          text_to = &cell.v;
          text_depth = depth;
        } else if (name == "is" && !cell.has_is) {
          cell.has_is = true;
          in_is = true;
        }
      } else if (depth == 6 && in_is) {
        // Follows the same rules as `string_item`, so an inline string reads like a shared one. A
        // phonetic run matches neither name, and since `in_run` stays false its <t> is passed over
        // at depth 7.
        if (name == "t") {
          text_to = &cell.is;
          text_depth = depth;
        } else if (name == "r") {
          in_run = true;
          run_has_t = false;
        }
      } else if (depth == 7 && in_run && name == "t" && !run_has_t) {
        run_has_t = true;
        text_to = &cell.is;
        text_depth = depth;
      }
    }
    // Input without any element also reaches `done`, and would otherwise pass for an empty sheet.
    if (!seen_root) return false;
    grid->finish();
    // Stored only now that the whole part has parsed, so callers never see half a sheet.
    loaded.merged = std::move(merged);
    loaded.grid = std::move(grid);
    return true;
  }

  ZipPackage zip_;
  std::vector<Sheet> list_;
  std::vector<SheetEntry> sheets_;
  bool date1904_ = false;
  std::string shared_part_, styles_part_;
  bool shared_loaded_ = false, shared_ok_ = false;
  std::vector<std::string> strings_;
  NumberFormats formats_;
  std::vector<std::uint32_t> xf_formats_;  // by cell style index
  // Keyed by part, with one window each: sheets that name the same part share the entry.
  std::map<std::string, Loaded> loaded_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx(const std::filesystem::path& path) {
  return open_zip_workbook<XlsxBook>(path);
}

}  // namespace zqv::docs
