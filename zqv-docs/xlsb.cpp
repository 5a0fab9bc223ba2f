// Excel binary workbooks (.xlsb): BIFF12 records in a zip package. The
// sheet list and date system from workbook.bin, shared strings, the number
// formats of the cell styles, and the cells of each sheet. Every length is
// checked against its record.

#include <cstring>

#include "zqv-core/text/utf8.hpp"
#include "zqv-docs/detail/sheet_model.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/zip.hpp"
#include "zqv-docs/detail/zip_workbook.hpp"

namespace zqv::docs {
namespace {

struct Record {
  std::uint32_t type = 0;
  // A view into the bytes the reader walks, not a copy: the string behind it must outlive each
  // record.
  std::string_view data;
};

// Reads the records of a part in order; a record that runs past the end stops the walk.
class RecordReader {
 public:
  explicit RecordReader(std::string_view bytes) : bytes_(bytes) {}
  bool next(Record& out) {
    std::uint32_t type = 0, size = 0;
    if (!varint(type, 2) || !varint(size, 4)) return false;
    // `at_` never passes the end, so the subtraction can't wrap, and `size` is tested before `at_`
    // moves.
    if (size > bytes_.size() - at_) return false;
    out = {type, bytes_.substr(at_, size)};
    at_ += size;
    return true;
  }

 private:
  // Seven bits a byte, lowest group first; a clear high bit ends the value, and so does the byte
  // limit. The bytes E9 04 give 0x69 + (4 << 7) = 105 + 512 = 617, the type of kBeginCellXfs.
  // False means the input ran out first.
  bool varint(std::uint32_t& value, int max_bytes) {
    value = 0;
    for (int i = 0; i < max_bytes; ++i) {
      if (at_ >= bytes_.size()) return false;
      const auto b = static_cast<std::uint8_t>(bytes_[at_++]);
      value |= static_cast<std::uint32_t>(b & 0x7F) << (7 * i);
      if ((b & 0x80) == 0) return true;
    }
    return true;
  }
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Little-endian fields of one record; a read past its end sets `ok` false.
struct Fields {
  std::string_view data;
  std::size_t at = 0;
  bool ok = true;

  // Reads `n` bytes, at most 4 for the result to hold them. Once a read fails, each later one
  // returns 0 without moving, so a caller can read a run of fields and test `ok` once at the end.
  std::uint32_t u(std::size_t n) {
    if (!ok || n > data.size() - at) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < n; ++i)
      v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at + i])) << (8 * i);
    at += n;
    return v;
  }
  double f64() {
    if (!ok || 8 > data.size() - at) {
      ok = false;
      return 0;
    }
    double v;
    // Copied out because a double at this offset may not be aligned.
    std::memcpy(&v, data.data() + at, 8);
    at += 8;
    return v;
  }
  // XLWideString: a count of UTF-16 units, then the units.
  std::string wide() {
    const std::uint32_t count = u(4);
    // Halving what is left, rather than doubling the count, keeps a huge count from overflowing
    // the test.
    if (!ok || count > (data.size() - at) / 2) {
      ok = false;
      return {};
    }
    std::u16string units = utf16le_units(data.substr(at, 2 * std::size_t{count}));
    at += 2 * std::size_t{count};
    // Units that don't convert give an empty string and leave `ok` true: the record's length was
    // right, so the fields after it can still be read.
    return text::utf16_to_utf8(units).value_or(std::string());
  }
};

// Record types as `varint` decodes them. The cell records must stay the unbroken range from
// kCellRk to kFormulaError, since `load` picks them out by those two bounds.
enum : std::uint32_t {
  kRowHeader = 0,
  kCellRk = 2,
  kCellError = 3,
  kCellBool = 4,
  kCellReal = 5,
  kCellString = 6,
  kCellShared = 7,
  kFormulaString = 8,
  kFormulaNumber = 9,
  kFormulaBool = 10,
  kFormulaError = 11,
  kSharedItem = 19,
  kFormat = 44,
  kXf = 47,
  kWorkbookProps = 153,
  kBundleSheet = 156,
  kBeginCellXfs = 617,
  kEndCellXfs = 618,
};

// `read_workbook` has to run before `grid`, which finds sheets only in the list it fills. Cells,
// strings and styles are read later, on the first request for a sheet.
class XlsbBook final : public Workbook {
 public:
  explicit XlsbBook(ZipPackage zip) : zip_(std::move(zip)) {}

  // The sheet list and what the sheets share, from the workbook part.
  Result<void> read_workbook() {
    static constexpr std::string_view kMain = "xl/workbook.bin";
    Result<std::optional<std::string>> bytes = zip_.read_bytes(kMain);
    if (!bytes) return fail(std::move(bytes).error());
    if (!*bytes) return fail(std::string("the workbook part is missing"));
    Result<std::vector<Relationship>> rels = zip_.relationships(kMain);
    if (!rels) return fail(std::move(rels).error());
    RecordReader reader(**bytes);
    for (Record r; reader.next(r);) {
      Fields f{r.data};
      if (r.type == kWorkbookProps) {
        date1904_ = (f.u(4) & 1) != 0;
      } else if (r.type == kBundleSheet) {
        const std::uint32_t state = f.u(4);
        f.u(4);  // tab id
        std::string rel_id;
        // The relationship id may be null, marked by a count of 0xFFFFFFFF with no units after it.
        // For a real count the position steps back 4 bytes, because `wide` reads the count itself;
        // either way the sheet's name comes next.
        if (const std::uint32_t count = f.u(4); f.ok && count != 0xFFFFFFFF) {
          f.at -= 4;
          rel_id = f.wide();
        }
        std::string name = f.wide();
        if (!f.ok) continue;
        SheetEntry entry{std::move(name), state == 1 || state == 2, false};
        std::string part;
        for (const Relationship& rel : *rels)
          if (rel.id == rel_id) {
            part = rel.target;
            entry.chart = rel.kind == "chartsheet";
            break;
          }
        // Pushed in pairs: `grid` uses one index for both vectors. A sheet whose relationship
        // isn't found is still listed, with an empty part that `load` turns down.
        sheets_.push_back(std::move(entry));
        parts_.push_back(std::move(part));
      }
    }
    shared_part_ = first_target(*rels, "sharedStrings").value_or("");
    styles_part_ = first_target(*rels, "styles").value_or("");
    return {};
  }

  const std::vector<SheetEntry>& sheets() const override { return sheets_; }

  // Null for an unknown name, a chart sheet or a sheet that can't be read. Of several sheets with
  // one name, the first that isn't a chart is used.
  std::shared_ptr<const SheetGrid> grid(std::string_view name, std::uint32_t first_row) override {
    for (std::size_t i = 0; i < sheets_.size(); ++i)
      if (sheets_[i].name == name && !sheets_[i].chart) return load(parts_[i], first_row);
    return nullptr;
  }

 private:
  bool load_shared() {
    if (shared_loaded_) return shared_ok_;
    // Set before the work, so a failed read is remembered: later calls return `shared_ok_`, still
    // false, without opening the part again.
    shared_loaded_ = true;
    if (!shared_part_.empty()) {
      Result<std::optional<std::string>> bytes = zip_.read_bytes(shared_part_);
      if (!bytes) return false;
      if (*bytes) {
        RecordReader reader(**bytes);
        for (Record r; reader.next(r);)
          if (r.type == kSharedItem) {
            Fields f{r.data};
            f.u(1);  // rich-text and phonetic flags: the runs after the text aren't needed
            std::string s = f.wide();
            // An unreadable item still takes its place as an empty string; cells refer to strings
            // by position, and a gap would shift all that follow.
            strings_.push_back(f.ok ? std::move(s) : std::string());
          }
      }
    }
    if (!styles_part_.empty()) {
      Result<std::optional<std::string>> bytes = zip_.read_bytes(styles_part_);
      // Unlike the shared strings, styles that can't be read don't fail the sheet: its numbers
      // then come out without formats.
      if (bytes && *bytes) {
        RecordReader reader(**bytes);
        // A cell's style index counts the XF records between the begin and end markers only;
        // counting those elsewhere in the part would shift every index.
        bool in_cell_xfs = false;
        for (Record r; reader.next(r);) {
          Fields f{r.data};
          if (r.type == kFormat) {
            const std::uint32_t id = f.u(2);
            const std::string code = f.wide();
            if (f.ok) formats_.declare(id, code);
          } else if (r.type == kBeginCellXfs) {
            in_cell_xfs = true;
          } else if (r.type == kEndCellXfs) {
            in_cell_xfs = false;
          } else if (r.type == kXf && in_cell_xfs) {
            f.u(2);  // parent
            // Pushed even when the record is short, as format 0, to keep the positions right.
            xf_formats_.push_back(f.u(2));
          }
        }
      }
    }
    shared_ok_ = true;
    return true;
  }

  std::shared_ptr<const SheetGrid> load(const std::string& part, std::uint32_t first_row) {
    if (auto it = loaded_.find(part); it != loaded_.end() && it->second.first == first_row) return it->second.second;
    // The slot is claimed with a null grid first, so each early return below leaves a remembered
    // failure for this window. Asking for another first row replaces the slot; callers holding the
    // old grid keep it alive through their shared pointer.
    auto& [slot_row, slot] = loaded_[part];
    slot_row = first_row;
    slot = nullptr;
    if (part.empty() || !load_shared()) return nullptr;
    Result<std::optional<std::string>> bytes = zip_.read_bytes(part);
    if (!bytes || !*bytes) return nullptr;
    auto grid = std::make_shared<SheetGrid>(first_row);
    grid->date1904 = date1904_;
    std::uint32_t row = 0;
    RecordReader reader(**bytes);
    for (Record r; reader.next(r);) {
      Fields f{r.data};
      if (r.type == kRowHeader) {
        // Cell records carry no row of their own: they belong to the last row header before them.
        row = f.u(4);
        continue;
      }
      if (r.type < kCellRk || r.type > kFormulaError) continue;
      const std::uint32_t column = f.u(4);
      // The style index is the low 24 bits; the top byte is masked off, so 0x01000005 means style
      // 5.
      const std::uint32_t style = f.u(4) & 0xFFFFFF;
      CellValue value;
      // For formula records only the stored result is read, and the rest of the record is ignored.
      switch (r.type) {
        case kCellRk: value = number(rk_number(f.u(4)), style); break;
        case kCellReal:
        case kFormulaNumber: value = number(f.f64(), style); break;
        case kCellError:
        case kFormulaError: value = CellError{error_code_text(static_cast<std::uint8_t>(f.u(1)))}; break;
        case kCellBool:
        case kFormulaBool: value = f.u(1) != 0; break;
        case kCellString:
        case kFormulaString: value = f.wide(); break;
        case kCellShared: {
          const std::uint32_t i = f.u(4);
          if (i < strings_.size()) value = strings_[i];
          break;
        }
        default: break;
      }
      // Checked after the switch because a short record still produces a value, such as 0 or
      // false. Columns run from 0 to 16383, and a shared index out of range has left the value
      // empty.
      if (!f.ok || column > 16383 || std::holds_alternative<std::monostate>(value)) continue;
      grid->set(row, column, std::move(value));
      if (grid->too_wide()) return nullptr;
    }
    grid->finish();
    slot = grid;
    return slot;
  }

  CellValue number(double v, std::uint32_t style) const {
    // A style without an entry gives the plain number.
    return style < xf_formats_.size() ? formats_.value(v, xf_formats_[style]) : CellValue(v);
  }

  ZipPackage zip_;
  std::vector<SheetEntry> sheets_;
  std::vector<std::string> parts_;
  bool date1904_ = false;
  std::string shared_part_, styles_part_;
  bool shared_loaded_ = false, shared_ok_ = false;
  std::vector<std::string> strings_;
  NumberFormats formats_;
  std::vector<std::uint32_t> xf_formats_;
  // The window read last of each sheet part, by its first row.
  std::map<std::string, std::pair<std::uint32_t, std::shared_ptr<const SheetGrid>>> loaded_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsb(const std::filesystem::path& path) {
  return open_zip_workbook<XlsbBook>(path);
}

}  // namespace zqv::docs
