// HWP 5.0 documents: the file header's checks, outline styles from DocInfo,
// and the section streams' records rebuilt into paragraphs, tables and text
// boxes.

#include "zqv-docs/detail/hwp.hpp"

#include <zlib.h>

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/sections.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/tables.hpp"

namespace zqv::docs {
namespace {

// These tags are compared with the low ten bits of a record's header word, as split_hwp_records
// cuts them out.
constexpr std::uint16_t kStyle = 42;
constexpr std::uint16_t kParaHeader = 66;
constexpr std::uint16_t kParaText = 67;
constexpr std::uint16_t kCtrlHeader = 71;
constexpr std::uint16_t kListHeader = 72;
// A control is told by the first four raw bytes of its header record. The id is stored in reverse,
// so "tbl " appears in the data as " lbt".
constexpr std::string_view kTableControl = " lbt";
constexpr std::string_view kDrawingControl = " osg";
// 256 MiB, the most that one stream may inflate to.
constexpr std::size_t kInflateLimit = 268435456;

// Little-endian, with no bounds check: the caller makes sure that `at + 1` is inside the data.
std::uint16_t u16_at(std::string_view d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) | static_cast<unsigned char>(d[at + 1]) << 8);
}

// UTF-16 code units as UTF-8; `strict` fails on an unpaired surrogate, else it becomes U+FFFD.
std::optional<std::string> style_name(std::string_view data, std::size_t at, std::size_t& end) {
  // The string is a two-byte count followed by that many two-byte units. A count of 3 at offset 0
  // takes 2 + 6 bytes, so `end` becomes 8, where the next string starts. On data cut short `end`
  // keeps the caller's value.
  if (data.size() < at + 2) return std::nullopt;
  const std::size_t count = u16_at(data, at);
  if (data.size() < at + 2 + 2 * count) return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i < count; ++i) units += static_cast<char16_t>(u16_at(data, at + 2 + 2 * i));
  end = at + 2 + 2 * count;
  return text::utf16_to_utf8(units, true);
}

// The number after an outline prefix: "Outline 3" and "Outline +3" give 3, while "Outline 3a" and
// "Outline 300" give none.
std::optional<std::uint32_t> outline_number(std::string_view name) {
  std::string_view rest;
  if (name.starts_with("Outline ")) {
    rest = name.substr(8);
  } else if (name.starts_with("\uAC1C\uC694 ")) {
    // Two syllables of three UTF-8 bytes each and a space make the seven bytes cut off here.
    rest = name.substr(7);
  } else {
    return std::nullopt;
  }
  rest = text::trim(rest);
  if (rest.starts_with('+')) rest.remove_prefix(1);
  // With one to three digits and nothing else left, std::stoul below can neither throw nor
  // overflow.
  if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos || rest.size() > 3)
    return std::nullopt;
  const std::uint32_t n = static_cast<std::uint32_t>(std::stoul(std::string(rest)));
  if (n > 255) return std::nullopt;
  return n;
}

// Every alternative of Block has a `text` member. The view points into the block and lasts no
// longer than it.
std::string_view block_text(const Block& b) {
  return std::visit([](const auto& v) -> std::string_view { return v.text; }, b);
}

// Rebuilds the tree of one section from its flat record list, where a record's children follow it
// with a higher level. All methods share the cursor `at_`, and each moves it past the records it
// takes, so a caller's loop resumes right after a nested paragraph or table. The styles, the
// records and the bytes behind them must outlive the walk.
class SectionWalk {
 public:
  SectionWalk(const OutlineStyles& styles, std::size_t& tables, const std::vector<HwpRecord>& records)
      : styles_(styles), tables_(tables), r_(records) {}

  void section(std::vector<Block>& out) {
    while (at_ < r_.size()) {
      const HwpRecord& rec = r_[at_++];
      if (rec.tag == kParaHeader && rec.level == 0) paragraph(0, style_of(rec), out);
    }
  }

 private:
  // The style id is the single byte at offset 10, so a shorter header names no style and its
  // paragraph can't become a heading.
  static std::optional<std::uint8_t> style_of(const HwpRecord& rec) {
    if (rec.data.size() < 11) return std::nullopt;
    return static_cast<std::uint8_t>(rec.data[10]);
  }

  // Text and control codes share one stream of 16-bit units. An odd last byte is ignored by the
  // halving.
  void paragraph_text(std::string_view data, std::string& buffer) {
    const std::size_t count = data.size() / 2;
    std::u16string kept;
    for (std::size_t i = 0; i < count;) {
      const char16_t u = u16_at(data, 2 * i);
      std::size_t consumed = 1;
      if (u == 0 || u == 13 || (u >= 25 && u <= 29)) {
      } else if ((u >= 1 && u <= 8) || u == 11 || u == 12 || (u >= 14 && u <= 23)) {
        // These controls take eight units, the code itself and seven of payload. Stepping by one
        // would put the payload into the text as stray characters.
        consumed = 8;
      } else if (u == 9) {
        consumed = 8;
        if (i + 8 > count) break;
        kept += u'\t';
      } else if (u == 10) {
        kept += u'\n';
      } else if (u == 24) {
        kept += u'-';
      } else if (u == 30 || u == 31) {
        kept += u' ';
      } else {
        kept += u;
      }
      // A control that runs past the end of the record stops the loop, and the text kept so far
      // stands.
      if (i + consumed > count) break;
      i += consumed;
    }
    buffer += *text::utf16_to_utf8(kept);
  }

  // Called with the cursor just past the paragraph's header; takes every record deeper than
  // `level`. Text, including that of drawings, gathers in `buffer`, and tables gather in
  // `children`.
  void paragraph(std::uint16_t level, std::optional<std::uint8_t> style, std::vector<Block>& out) {
    std::string buffer;
    std::vector<Block> children;
    while (at_ < r_.size() && r_[at_].level > level) {
      const HwpRecord& rec = r_[at_++];
      // Only direct children matter here; deeper records that no branch below has taken are passed
      // over.
      if (rec.level != level + 1) continue;
      if (rec.tag == kParaText) {
        paragraph_text(rec.data, buffer);
      } else if (rec.tag == kCtrlHeader && rec.data.size() >= 4 && rec.data.substr(0, 4) == kDrawingControl) {
        std::vector<Block> inner;
        // Takes everything below the drawing's control header. A paragraph found there consumes
        // its own records, so the boxes' paragraphs come out one after another in `inner`.
        while (at_ < r_.size() && r_[at_].level > level + 1) {
          const HwpRecord& next = r_[at_++];
          if (next.tag == kParaHeader) paragraph(next.level, style_of(next), inner);
        }
        for (const Block& b : inner) {
          buffer += '\n';
          buffer += block_text(b);
        }
      } else if (rec.tag == kCtrlHeader && rec.data.size() >= 4 && rec.data.substr(0, 4) == kTableControl) {
        table(level, children);
      } else if (rec.tag == kCtrlHeader) {
        while (at_ < r_.size() && r_[at_].level > level + 1) ++at_;
      }
    }
    const std::string_view trimmed = text::trim(buffer);
    if (!trimmed.empty()) {
      // Without a style id, or with one that isn't an outline style, the text stays a plain
      // paragraph.
      std::optional<std::uint8_t> heading;
      if (style && !styles_.empty())
        if (auto it = styles_.find(*style); it != styles_.end()) heading = it->second;
      if (heading) {
        out.emplace_back(Heading{words_joined(trimmed), *heading});
      } else {
        out.emplace_back(Paragraph{std::string(trimmed)});
      }
    }
    // Tables follow the paragraph's text wherever they were anchored in it, and they are kept even
    // when that text is empty.
    for (Block& b : children) out.push_back(std::move(b));
  }

  // `level` is that of the paragraph holding the table: the control header, already taken, sits at
  // `level + 1`, and the cells' list headers at `level + 2`.
  void table(std::uint16_t level, std::vector<Block>& children) {
    ++tables_;
    CellGrid grid;
    std::size_t cells = 0;
    while (at_ < r_.size() && r_[at_].level > level + 1) {
      const HwpRecord& rec = r_[at_++];
      if (rec.tag != kListHeader || rec.level != level + 2) continue;
      // Place for a cell whose header is too short for an address: row 0, with the column counted
      // from the cells so far.
      std::size_t column = std::min<std::size_t>(cells, 256);
      std::size_t row = 0;
      if (rec.data.size() > 9) {
        // The address is the column at offset 8, then the row at offset 10. The caps bound what a
        // damaged address can ask of the grid: column 65535 becomes 256.
        column = std::min<std::size_t>(u16_at(rec.data, 8), 256);
        if (rec.data.size() >= 12) row = std::min<std::size_t>(u16_at(rec.data, 10), 4096);
      }
      std::vector<Block> blocks;
      // A cell's paragraphs are siblings of its list header, not children, so the cell ends at the
      // next list header of the same level or at the end of the table.
      while (at_ < r_.size() && r_[at_].level > level + 1 &&
             !(r_[at_].tag == kListHeader && r_[at_].level == level + 2)) {
        const HwpRecord& next = r_[at_++];
        // No style is passed, so a cell's text never turns into a heading. A nested table is
        // counted and its Markdown joins the cell's text.
        if (next.tag == kParaHeader && next.level == level + 2) paragraph(level + 2, std::nullopt, blocks);
      }
      std::string text;
      for (const Block& b : blocks) {
        if (!text.empty()) text += '\n';
        text += block_text(b);
      }
      grid.set(row, column, escape_markdown_cell(text));
      ++cells;
    }
    std::string rendered = render_table_markdown(grid.rows());
    if (!rendered.empty()) children.emplace_back(Table{std::move(rendered)});
  }

  const OutlineStyles& styles_;
  // The caller's running total, shared by the walks of all sections.
  std::size_t& tables_;
  const std::vector<HwpRecord>& r_;
  std::size_t at_ = 0;
};

}  // namespace

// An uncompressed stream is handed back as it is. Otherwise the result is the inflated bytes or a
// sentence saying why there are none.
Result<std::string> inflate_hwp_stream(std::string bytes, bool compressed) {
  if (!compressed) return bytes;
  z_stream z{};
  // Negative window bits tell zlib to expect raw deflate data, with no zlib header or checksum,
  // and a 32 KiB window.
  if (inflateInit2(&z, -15) != Z_OK)
    return fail("The file is damaged: a part of it won't decompress (corrupt deflate stream).");
  z.next_in = reinterpret_cast<Bytef*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  std::string out;
  char buffer[65536];
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    const int rc = inflate(&z, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - z.avail_out);
    // Checked after each 64 KiB piece, so a small stream that expands enormously is stopped soon
    // after it passes the limit.
    if (out.size() > kInflateLimit) {
      inflateEnd(&z);
      return fail("The file is too large to read.");
    }
    if (rc == Z_STREAM_END) break;
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;  // cut short: what was decoded stands
    if (rc != Z_OK) {
      inflateEnd(&z);
      return fail("The file is damaged: a part of it won't decompress (corrupt deflate stream).");
    }
  }
  inflateEnd(&z);
  return out;
}

// Each header word packs the tag in its low 10 bits, the level in the next 10 and the size in the
// top 12. The word 0x00400443 is tag 67, level 1, size 4. The records are views into `bytes` and
// are valid only as long as it is.
std::vector<HwpRecord> split_hwp_records(std::string_view bytes) {
  std::vector<HwpRecord> out;
  std::size_t pos = 0;
  // `pos` never passes the end, because each size is checked before it is added, so the
  // subtraction can't wrap.
  while (bytes.size() - pos >= 4) {
    const std::uint32_t h = *read_u32_le(bytes, pos);
    std::uint64_t size = h >> 20;
    std::size_t start = pos + 4;
    // A size field with all bits set means that the real size is in the next four bytes, and the
    // data starts after those.
    if (size == 0xFFF) {
      if (bytes.size() - pos < 8) break;
      size = *read_u32_le(bytes, pos + 4);
      start = pos + 8;
    }
    // A record cut short ends the list; the whole ones before it are kept.
    if (size > bytes.size() - start) break;
    out.push_back({static_cast<std::uint16_t>(h & 0x3FF), static_cast<std::uint16_t>((h >> 10) & 0x3FF),
                   bytes.substr(start, size)});
    pos = start + size;
  }
  return out;
}

// Maps a style's id to a heading level from 1 to 9. The id isn't stored in the record: it is the
// record's position among the style records.
OutlineStyles hwp_outline_styles(const std::vector<HwpRecord>& records) {
  OutlineStyles styles;
  std::size_t id = 0;
  for (const HwpRecord& rec : records) {
    if (rec.tag != kStyle) continue;
    // Counted before any check, so that an unreadable or ordinary style doesn't shift the ids of
    // those after it.
    const std::size_t style_id = id++;
    std::size_t end = 0;
    std::optional<std::string> local = style_name(rec.data, 0, end);
    if (!local) continue;
    std::size_t ignored = 0;
    const std::string english = style_name(rec.data, end, ignored).value_or("");
    std::optional<std::uint32_t> n = outline_number(*local);
    if (!n) n = outline_number(english);
    // Paragraph headers name their style in one byte, so an id above 255 could never be looked up.
    if (!n || style_id > 255) continue;
    // Outline 0 becomes level 1, and outline 12 becomes level 9.
    styles[static_cast<std::uint8_t>(style_id)] =
        static_cast<std::uint8_t>(*n == 0 ? 1 : std::min<std::uint32_t>(*n, 9));
  }
  return styles;
}

// The header's refusals come before any text is read. DocInfo must come before the sections, since
// their paragraphs are matched against its styles.
Result<Document> read_hwp_file(const CompoundFile& ole) {
  ZQV_TRY(std::optional<std::string> header, read_stream(ole, "/FileHeader"));
  if (!header) return structure_damaged();
  if (header->size() < 17 || header->substr(0, 17) != "HWP Document File")
    return fail("The file is damaged: it isn't a Hangul 5.0 document.");
  // At least 36 bytes are needed for the version word at offset 32.
  if (header->size() <= 35) return structure_damaged();
  if (*read_u32_le(*header, 32) < 0x05000000)
    return fail(
        "This is a Hangul 3.0 or older document, which can't be read. Ask for it saved as a current .hwp, .hwpx "
        "or PDF.");
  // Bit 0 says that the streams are compressed; bits 1 and 2 mark the two kinds of locked document
  // refused below.
  ZQV_TRY(std::uint32_t properties, read_u32_le(*header, 36));
  if (properties & 0x2)
    return fail("This Hangul document is password-protected, so it can't be read. Ask for an unprotected copy.");
  if (properties & 0x4)
    return fail(
        "This is a Hangul distribution document (\uBC30\uD3EC\uC6A9 \uBB38\uC11C), whose text is locked. Ask "
        "for a regular .hwp or PDF.");
  const bool compressed = properties & 0x1;
  OutlineStyles styles;
  ZQV_TRY(std::optional<std::string> info, read_stream(ole, "/DocInfo"));
  // Without DocInfo the text is still read, only with no headings.
  if (info) {
    ZQV_TRY(std::string inflated, inflate_hwp_stream(std::move(*info), compressed));
    styles = hwp_outline_styles(split_hwp_records(inflated));
  }
  std::vector<Block> blocks;
  std::size_t tables = 0;
  // Sections are numbered from 0 without gaps, so the first missing number is the end of the body.
  for (std::size_t n = 0;; ++n) {
    ZQV_TRY(std::optional<std::string> section, read_stream(ole, "/BodyText/Section" + std::to_string(n)));
    if (!section) break;
    ZQV_TRY(std::string inflated, inflate_hwp_stream(std::move(*section), compressed));
    const std::vector<HwpRecord> records = split_hwp_records(inflated);
    // The records point into `inflated`, so the walk has to finish within this round. The blocks
    // own their text and outlast it.
    SectionWalk(styles, tables, records).section(blocks);
  }
  return build_sections(std::move(blocks), tables);
}

Result<Document> read_hwp_document(const std::filesystem::path& path) {
  ZQV_TRY(CompoundFile ole, open_compound_file(path));
  return read_hwp_file(ole);
}

}  // namespace zqv::docs
