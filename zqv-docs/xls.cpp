// Excel 97–2003 workbooks (.xls): BIFF8 records of the Workbook stream in a
// compound file. The globals give the sheet list, date system, number
// formats, cell styles and shared strings; each sheet's substream gives its
// cells and merged areas. Every record length, count and string length is
// checked against the bytes that hold it.

#include <cstring>

#include "zqv-core/text/utf8.hpp"
#include "zqv-docs/detail/ole.hpp"
#include "zqv-docs/detail/sheet_model.hpp"
#include "zqv-docs/detail/strings.hpp"

namespace zqv::docs {
namespace {

enum : std::uint16_t {
  kFormula = 0x0006,
  kEof = 0x000A,
  kDateMode = 0x0022,
  kFilePass = 0x002F,
  kContinue = 0x003C,
  kBoundSheet = 0x0085,
  kMulRk = 0x00BD,
  kXf = 0x00E0,
  kMergedCells = 0x00E5,
  kSst = 0x00FC,
  kLabelSst = 0x00FD,
  kNumber = 0x0203,
  kLabel = 0x0204,
  kBoolErr = 0x0205,
  kString = 0x0207,
  kRk = 0x027E,
  kFormat = 0x041E,
  kBof = 0x0809,
};

// The data is a view into the workbook stream, so a record is valid only as long as that stream.
struct Record {
  std::uint16_t type = 0;
  std::string_view data;
};

// Reads up to four bytes, lowest first: 34 12 gives 0x1234. There is no bounds check here, so
// callers must first make sure that at + n lies within the data.
std::uint32_t le(std::string_view data, std::size_t at, std::size_t n) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < n; ++i)
    v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[at + i])) << (8 * i);
  return v;
}

// The records from `offset`; one that runs past the stream ends the walk.
class Records {
 public:
  Records(std::string_view stream, std::size_t offset) : stream_(stream), at_(offset) {}
  bool next(Record& out) {
    // The starting offset can come from the file, so it is compared before the subtraction, which
    // would wrap if it lay past the end.
    if (at_ > stream_.size() || stream_.size() - at_ < 4) return false;
    const auto type = static_cast<std::uint16_t>(le(stream_, at_, 2));
    const std::size_t size = le(stream_, at_ + 2, 2);
    if (stream_.size() - at_ - 4 < size) return false;
    out = {type, stream_.substr(at_ + 4, size)};
    at_ += 4 + size;
    return true;
  }
  // The next record, if it has this type, without consuming any other.
  bool next_if(std::uint16_t type, Record& out) {
    // On a mismatch the position goes back, so the caller's loop still sees that record. The out
    // record may be overwritten even then, which is why callers pass a separate one.
    const std::size_t saved = at_;
    if (next(out) && out.type == type) return true;
    at_ = saved;
    return false;
  }

 private:
  std::string_view stream_;
  std::size_t at_;
};

// Characters of a BIFF8 string: one byte each (Latin-1) or UTF-16LE.
void append_chars(std::string& out, std::string_view bytes, bool wide) {
  if (!wide) {
    // Latin-1 byte values equal their code points, so each byte is encoded on its own.
    for (char c : bytes) text::append_utf8(out, static_cast<unsigned char>(c));
    return;
  }
  // If the units don't convert, this stretch adds nothing to the string.
  out += text::utf16_to_utf8(utf16le_units(bytes)).value_or(std::string());
}

// A string inside one record: a count of `count_bytes` bytes, a flags byte, the characters.
std::optional<std::string> record_string(std::string_view data, std::size_t at, std::size_t count_bytes) {
  // Covers the count and the flags byte, so the reads below and the later subtraction from the
  // size stay in range.
  if (data.size() < at + count_bytes + 1) return std::nullopt;
  const std::size_t count = le(data, at, count_bytes);
  const bool wide = (data[at + count_bytes] & 1) != 0;
  const std::size_t start = at + count_bytes + 1;
  const std::size_t bytes = count * (wide ? 2 : 1);
  if (data.size() - start < bytes) return std::nullopt;
  std::string out;
  append_chars(out, data.substr(start, bytes), wide);
  return out;
}

// The shared strings, which run on from the SST record into CONTINUE records.
// A string split between records starts its rest with a fresh flags byte.
class SstReader {
 public:
  explicit SstReader(std::vector<std::string_view> chunks) : chunks_(std::move(chunks)) {}

  std::vector<std::string> read() {
    std::vector<std::string> out;
    // The header has two 4-byte counts; the second is the number of distinct strings stored.
    if (chunks_.empty() || chunks_[0].size() < 8) return out;
    const std::uint32_t unique = le(chunks_[0], 4, 4);
    pos_ = 8;
    while (out.size() < unique) {
      std::optional<std::string> s = next_string();
      // Later strings can't be located after a bad one, so reading stops there. Those already read
      // keep their indexes, and cells that point past them are left out by load().
      if (!s) break;
      out.push_back(std::move(*s));
    }
    return out;
  }

 private:
  std::optional<std::string> next_string() {
    // The character count and flags byte must lie together in one chunk; only what comes after
    // them is followed across records.
    if (!at_chunk_with(3)) return std::nullopt;
    const std::string_view c = chunks_[chunk_];
    std::size_t count = le(c, pos_, 2);
    const std::uint8_t flags = static_cast<std::uint8_t>(c[pos_ + 2]);
    pos_ += 3;
    std::size_t skip = 0;
    // Optional sizes come before the characters, but the data they describe comes after them, so
    // it is added up here and skipped at the end. Two formatting runs and 20 phonetic bytes make 2
    // * 4 + 20 = 28.
    if (flags & 8) {
      if (c.size() - pos_ < 2) return std::nullopt;
      skip += 4 * std::size_t{le(c, pos_, 2)};
      pos_ += 2;
    }
    if (flags & 4) {
      if (c.size() - pos_ < 4) return std::nullopt;
      skip += le(c, pos_, 4);
      pos_ += 4;
    }
    bool wide = (flags & 1) != 0;
    std::string text;
    for (;;) {
      const std::string_view chunk = chunks_[chunk_];
      // Takes as many whole characters as this chunk still holds, at the current width.
      const std::size_t avail = std::min(count, (chunk.size() - pos_) / (wide ? 2 : 1));
      append_chars(text, chunk.substr(pos_, avail * (wide ? 2 : 1)), wide);
      pos_ += avail * (wide ? 2 : 1);
      count -= avail;
      if (count == 0) break;
      if (++chunk_ >= chunks_.size() || chunks_[chunk_].empty()) return std::nullopt;
      // The width can change at a record boundary. If 6 of 10 one-byte characters fit and the next
      // record starts with flag 1, the other 4 are read as 8 bytes.
      wide = (chunks_[chunk_][0] & 1) != 0;
      pos_ = 1;
    }
    // Formatting runs and phonetic data follow; they may cross records too.
    while (skip > 0) {
      const std::size_t step = std::min(skip, chunks_[chunk_].size() - pos_);
      pos_ += step;
      skip -= step;
      if (skip > 0 && ++chunk_ >= chunks_.size()) return std::nullopt;
      // Unlike characters, this data goes on without a flags byte, so the next chunk is used from
      // its first byte.
      if (skip > 0) pos_ = 0;
    }
    return text;
  }

  // Moves to the next record when this one is used up; false when fewer than `need` bytes remain.
  bool at_chunk_with(std::size_t need) {
    // A loop, because a CONTINUE record may be empty.
    while (chunk_ < chunks_.size() && pos_ >= chunks_[chunk_].size()) {
      ++chunk_;
      pos_ = 0;
    }
    return chunk_ < chunks_.size() && chunks_[chunk_].size() - pos_ >= need;
  }

  std::vector<std::string_view> chunks_;
  std::size_t chunk_ = 0;
  std::size_t pos_ = 0;
};

// Reads the globals once on opening and each sheet on first demand. It holds one window of rows
// per sheet; asking for another first row reads the sheet again and replaces it.
class XlsBook final : public Workbook {
 public:
  const std::vector<SheetEntry>& sheets() const override { return sheets_; }

  std::shared_ptr<const SheetGrid> grid(std::string_view name, std::uint32_t first_row) override {
    Loaded* sheet = load(name, first_row);
    return sheet ? sheet->grid : nullptr;
  }
  // Every merged area of the sheet, whichever window was read.
  std::vector<MergedArea> merged(std::string_view name) override {
    // Merged areas don't depend on the window, so any window already loaded will do, and a sheet
    // isn't read again just for them.
    Loaded* sheet = load(name, std::nullopt);
    return sheet ? sheet->merged : std::vector<MergedArea>{};
  }

  static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path) {
    Result<CompoundFile> ole = open_compound_file(path);
    if (!ole) return fail(std::move(ole).error());
    Result<std::optional<std::string>> stream = read_stream(*ole, "/Workbook");
    if (!stream) return fail(std::move(stream).error());
    if (!*stream) return fail(std::string("it is in a format older than Excel 97"));
    return read_bytes(std::move(**stream));
  }

  static Result<std::unique_ptr<Workbook>> read_bytes(std::string stream) {
    // The constructor is private, which make_unique can't reach.
    auto book = std::unique_ptr<XlsBook>(new XlsBook(std::move(stream)));
    if (Result<void> read = book->read_globals(); !read) return fail(std::move(read).error());
    return std::unique_ptr<Workbook>(std::move(book));
  }

 private:
  struct Loaded {
    std::uint32_t first_row = 0;
    std::shared_ptr<const SheetGrid> grid;
    std::vector<MergedArea> merged;
  };

  explicit XlsBook(std::string stream) : stream_(std::move(stream)) {}

  Result<void> read_globals() {
    Records records(stream_, 0);
    Record r;
    if (!records.next(r) || r.type != kBof || r.data.size() < 4)
      return fail(std::string("its workbook stream doesn't start as one"));
    if (le(r.data, 0, 2) != 0x0600) return fail(std::string("it is in a format older than Excel 97"));
    std::vector<std::string_view> sst;
    // Ends at the EOF record or where the stream runs out; what was gathered until then is used.
    while (records.next(r) && r.type != kEof) {
      const std::string_view d = r.data;
      switch (r.type) {
        case kFilePass: return fail(std::string("the workbook is password-protected"));
        case kDateMode:
          if (d.size() >= 2) date1904_ = le(d, 0, 2) != 0;
          break;
        case kBoundSheet: {
          if (d.size() < 6) break;
          std::optional<std::string> name = record_string(d, 6, 1);
          if (!name) break;
          // The sheet and its offset are added together, and an entry with an unreadable name adds
          // neither, so one index serves both lists.
          sheets_.push_back({std::move(*name), (d[4] & 3) != 0, d[5] == 2});
          offsets_.push_back(le(d, 0, 4));
          break;
        }
        case kFormat:
          if (d.size() >= 2)
            if (std::optional<std::string> code = record_string(d, 2, 2)) formats_.declare(le(d, 0, 2), *code);
          break;
        case kXf:
          // Cells refer to their style by its position among these records, so the order must be
          // kept.
          if (d.size() >= 4) xf_formats_.push_back(le(d, 2, 2));
          break;
        case kSst: {
          sst.push_back(d);
          // Only CONTINUE records directly after the string table belong to it; the first other
          // record is left for the main loop.
          for (Record c; records.next_if(kContinue, c);) sst.push_back(c.data);
          break;
        }
        default: break;
      }
    }
    strings_ = SstReader(std::move(sst)).read();
    return {};
  }

  CellValue number(double v, std::uint32_t xf) const {
    // A style number outside the list gives the plain number, without a format.
    return xf < xf_formats_.size() ? formats_.value(v, xf_formats_[xf]) : CellValue(v);
  }

  // The sheet's window from `first_row`, or whichever was read last (from the
  // first row when none was).
  Loaded* load(std::string_view name, std::optional<std::uint32_t> first_row) {
    std::size_t index = 0;
    while (index < sheets_.size() && sheets_[index].name != name) ++index;
    if (index == sheets_.size() || sheets_[index].chart) return nullptr;
    // A window already read is reused if it starts at the row asked for, or if the caller doesn't
    // mind. An entry without a grid is a failed read, and it fails again without parsing the
    // sheet.
    if (auto it = loaded_.find(index); it != loaded_.end() && (!first_row || *first_row == it->second.first_row))
      return it->second.grid ? &it->second : nullptr;
    Loaded& loaded = loaded_[index];
    // The entry is reset before reading, and its grid is set only at the end, so each early return
    // below leaves it marked as failed.
    loaded = Loaded{first_row.value_or(0), nullptr, {}};
    auto grid = std::make_shared<SheetGrid>(loaded.first_row);
    grid->date1904 = date1904_;
    Records records(stream_, offsets_[index]);
    Record r;
    if (!records.next(r) || r.type != kBof) return nullptr;
    std::vector<MergedArea> merged;
    while (records.next(r) && r.type != kEof) {
      const std::string_view d = r.data;
      const auto put = [&](std::size_t row, std::size_t column, CellValue value) {
        // Empty values, such as those of formulas without a usable result, don't create a cell.
        if (!std::holds_alternative<std::monostate>(value))
          grid->set(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column), std::move(value));
      };
      if (r.type == kMergedCells) {
        if (d.size() < 2) continue;
        const std::size_t count = le(d, 0, 2);
        // The count is taken from the file, so the loop also stops at the last area that fits in
        // the record.
        for (std::size_t i = 0; i < count && 2 + 8 * (i + 1) <= d.size(); ++i) {
          const std::size_t at = 2 + 8 * i;
          // The file gives both rows and then both columns; the areas are built as first row,
          // first column, last row, last column.
          merged.push_back({le(d, at, 2), le(d, at + 4, 2), le(d, at + 2, 2), le(d, at + 6, 2)});
        }
        continue;
      }
      if (r.type == kMulRk) {
        if (d.size() < 6) continue;
        const std::size_t row = le(d, 0, 2), first = le(d, 2, 2);
        // After the row and first column come 6-byte pairs of style and number, then a 2-byte last
        // column that the + 2 keeps from being read as a cell. A record of 18 bytes holds (18 - 6)
        // / 6 = 2 cells.
        for (std::size_t i = 0; 4 + 6 * (i + 1) + 2 <= d.size(); ++i)
          put(row, first + i, number(rk_number(le(d, 4 + 6 * i + 2, 4)), le(d, 4 + 6 * i, 2)));
      } else if (d.size() >= 6) {
        const std::size_t row = le(d, 0, 2), column = le(d, 2, 2);
        const std::uint32_t xf = le(d, 4, 2);
        switch (r.type) {
          case kRk:
            if (d.size() >= 10) put(row, column, number(rk_number(le(d, 6, 4)), xf));
            break;
          case kNumber:
            if (d.size() >= 14) {
              double v;
              // Copied because the bytes in the stream needn't be aligned for a double.
              std::memcpy(&v, d.data() + 6, 8);
              put(row, column, number(v, xf));
            }
            break;
          case kLabelSst:
            if (d.size() >= 10 && le(d, 6, 4) < strings_.size()) put(row, column, strings_[le(d, 6, 4)]);
            break;
          case kLabel:
            if (std::optional<std::string> s = record_string(d, 6, 2)) put(row, column, std::move(*s));
            break;
          case kBoolErr:
            // Byte 7 tells whether byte 6 is an error code or a truth value.
            if (d.size() >= 8)
              put(row, column,
                  d[7] ? CellValue(CellError{error_code_text(static_cast<std::uint8_t>(d[6]))}) : CellValue(d[6] != 0));
            break;
          case kFormula:
            // This may also consume the record after the formula, so it needs the same reader as
            // the loop.
            if (d.size() >= 14) put(row, column, formula_value(d, xf, records));
            break;
          default: break;
        }
      }
      if (grid->too_wide()) return nullptr;
    }
    grid->finish();
    loaded.grid = std::move(grid);
    loaded.merged = std::move(merged);
    return &loaded;
  }

  // The cached result of a formula; a string result is in the STRING record after it.
  CellValue formula_value(std::string_view d, std::uint32_t xf, Records& records) const {
    // The result fills bytes 6 to 13. If the top two are both 0xFF, a pattern no finite double
    // has, it isn't a number and byte 6 gives its kind.
    if (static_cast<std::uint8_t>(d[12]) != 0xFF || static_cast<std::uint8_t>(d[13]) != 0xFF) {
      double v;
      std::memcpy(&v, d.data() + 6, 8);
      return number(v, xf);
    }
    switch (d[6]) {
      case 0: {
        Record s;
        // A string result is taken only from the very next record; if that has another type, it
        // stays unread for load() and the cell is left empty.
        if (records.next_if(kString, s))
          if (std::optional<std::string> text = record_string(s.data, 0, 2)) return *text;
        return std::monostate{};
      }
      case 1: return d[8] != 0;
      case 2: return CellError{error_code_text(static_cast<std::uint8_t>(d[8]))};
      default: return std::monostate{};
    }
  }

  // Records hold views into this string, so it must stay unchanged while they are in use.
  std::string stream_;
  std::vector<SheetEntry> sheets_;
  std::vector<std::uint32_t> offsets_;
  bool date1904_ = false;
  NumberFormats formats_;
  std::vector<std::uint32_t> xf_formats_;
  std::vector<std::string> strings_;
  // Keyed by index in sheets_. Adding a sheet to a map doesn't move the others, so pointers
  // returned by load() stay valid, though a new window replaces what they point to.
  std::map<std::size_t, Loaded> loaded_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path& path) { return XlsBook::open(path); }
Result<std::unique_ptr<Workbook>> read_xls_stream(std::string stream) { return XlsBook::read_bytes(std::move(stream)); }

}  // namespace zqv::docs
