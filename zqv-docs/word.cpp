// Word 97–2003 documents: the piece table rebuilt into the text, paragraph
// properties for headings and tables, fields reduced to their results.

#include <unordered_map>

#include "zqv-core/text/charset.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-docs/detail/ole.hpp"
#include "zqv-docs/detail/readers.hpp"
#include "zqv-docs/detail/sections.hpp"
#include "zqv-docs/detail/strings.hpp"
#include "zqv-docs/detail/tables.hpp"
#include "zqv-docs/detail/word.hpp"

namespace zqv::docs {
namespace {

// Windows-1252 for one byte, the undefined five as the C1 controls of the same value.
char16_t windows_1252(unsigned char b) {
  // Indexed by byte minus 0x80, so it covers 0x80 to 0x9F: byte 0x93 picks entry 19, U+201C. The
  // other bytes have the same value in Unicode and skip the table.
  static const char16_t kHigh[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                     0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                     0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                     0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  return b >= 0x80 && b < 0xA0 ? kHigh[b - 0x80] : static_cast<char16_t>(b);
}

// Subtracts instead of adding offset and length, so huge values read from the file can't wrap
// around and pass.
bool inside(std::size_t size, std::uint64_t offset, std::uint64_t length) {
  return offset <= size && length <= size - offset;
}

}  // namespace

// Walks the table stream's clx to its piece table, then appends each piece's characters in order.
// Every character, one byte or two, becomes one UTF-16 unit, so a character position is also an
// index into the text.
Result<WordText> read_piece_table(std::string_view doc, std::string_view table) {
  // The last field read from the header is the four bytes at 422, which end at byte 425.
  if (doc.size() <= 425) return structure_damaged();
  ZQV_TRY(std::uint32_t fc_clx, read_u32_le(doc, 418));
  ZQV_TRY(std::uint32_t lcb_clx, read_u32_le(doc, 422));
  if (!inside(table.size(), fc_clx, lcb_clx)) return structure_damaged();
  const std::string_view clx = table.substr(fc_clx, lcb_clx);
  std::size_t at = 0;
  for (;;) {
    if (at >= clx.size()) return structure_damaged();
    // Entries of type 1 come before the piece table: a type byte, a 16-bit size and that many
    // bytes. They are stepped over until the type 2 entry; any other type, or running out of
    // bytes, is damage.
    if (clx[at] == 1) {
      if (clx.size() - at < 3) return structure_damaged();
      ZQV_TRY(std::uint16_t size, read_u16_le(clx, at + 1));
      at += 3 + size;
      continue;
    }
    if (clx[at] != 2) return structure_damaged();
    break;
  }
  ZQV_TRY(std::uint32_t lcb, read_u32_le(clx, at + 1));
  if (!inside(clx.size(), at + 5, lcb)) return structure_damaged();
  const std::string_view plc = clx.substr(at + 5, lcb);
  // The table holds n + 1 positions of 4 bytes and then n descriptors of 8 bytes, 12n + 4 in all.
  // With lcb = 28 that gives n = 2, and the descriptors start at byte 12.
  const std::size_t n = lcb < 4 ? 0 : (lcb - 4) / 12;
  WordText out;
  for (std::size_t i = 0; i < n; ++i) {
    ZQV_TRY(std::uint32_t cp, read_u32_le(plc, 4 * i));
    ZQV_TRY(std::uint32_t next, read_u32_le(plc, 4 * (i + 1)));
    // The file offset sits 2 bytes into the 8-byte descriptor.
    ZQV_TRY(std::uint32_t fc, read_u32_le(plc, 4 * n + 4 + 2 + 8 * i));
    TextPiece piece;
    piece.cp_start = cp;
    piece.length = next >= cp ? next - cp : 0;
    piece.compressed = (fc & 0x40000000) != 0;
    // Bit 30 marks one-byte text, whose offset is stored doubled. For example, 0x40000800 means
    // compressed text at byte 1024, while 0x00000800 means UTF-16 text at byte 2048.
    piece.offset = piece.compressed ? (fc >> 1) & 0x1FFFFFFF : fc & 0x3FFFFFFF;
    // Pieces must follow on from each other, starting at position 0. Without this, positions in
    // the paragraph map would no longer match indexes into the text.
    if (piece.cp_start != out.text.size()) return structure_damaged();
    if (piece.compressed) {
      if (!inside(doc.size(), piece.offset, piece.length)) return structure_damaged();
      for (std::uint64_t k = 0; k < piece.length; ++k)
        out.text += windows_1252(static_cast<unsigned char>(doc[piece.offset + k]));
    } else {
      // The length is held to the stream's size before it is doubled, so an absurd count is turned
      // away on its own value.
      if (piece.length > doc.size() || !inside(doc.size(), piece.offset, 2 * piece.length)) return structure_damaged();
      for (std::uint64_t k = 0; k < piece.length; ++k)
        out.text += static_cast<char16_t>(static_cast<unsigned char>(doc[piece.offset + 2 * k]) |
                                          static_cast<unsigned char>(doc[piece.offset + 2 * k + 1]) << 8);
    }
    out.pieces.push_back(piece);
  }
  return out;
}

// Maps the position of each paragraph's closing mark to its properties. The bin table lists
// 512-byte pages of the document stream; each page lists where runs end and where their properties
// lie, and the pieces turn those file offsets into character positions.
Result<ParagraphMap> read_paragraph_properties(std::string_view doc, std::string_view table,
                                               const std::vector<TextPiece>& pieces) {
  if (doc.size() <= 265) return structure_damaged();
  ZQV_TRY(std::uint32_t fc, read_u32_le(doc, 258));
  ZQV_TRY(std::uint32_t lcb, read_u32_le(doc, 262));
  if (!inside(table.size(), fc, lcb)) return structure_damaged();
  const std::string_view bins = table.substr(fc, lcb);
  // There are nbte + 1 offsets followed by nbte page numbers, 4 bytes each. With lcb = 20 that
  // makes two pages, whose numbers are at bytes 12 and 16.
  const std::size_t nbte = lcb < 4 ? 0 : (lcb - 4) / 8;
  ParagraphMap map;
  for (std::size_t j = 0; j < nbte; ++j) {
    const std::size_t slot = 4 * (nbte + 1 + j);
    if (slot + 4 > lcb) return structure_damaged();
    const std::uint32_t pn = *read_u32_le(bins, slot);
    const std::uint64_t page_at = (static_cast<std::uint64_t>(pn) * 512) & 0x7FFFFE00;
    // A page outside the stream costs only its own paragraphs; the others are still read.
    if (!inside(doc.size(), page_at, 512)) continue;
    const std::string_view page = doc.substr(page_at, 512);
    const std::size_t crun = static_cast<unsigned char>(page[511]);
    for (std::size_t i = 0; i < crun; ++i) {
      // Entry 126 reads its end offset from bytes 508 to 511, the last four of the page, so a
      // higher index can't be real.
      if (i >= 127) return structure_damaged();
      // After crun + 1 offsets come 13-byte entries, whose first byte is the place of the
      // properties in the page, counted in 2-byte words. Zero means there are none, and the
      // paragraph gets the defaults.
      const std::size_t bx = 4 * crun + 4 + 13 * i;
      std::size_t papx = 0;
      if (bx <= 511) papx = 2 * static_cast<std::size_t>(static_cast<unsigned char>(page[bx]));
      ZQV_TRY(std::uint32_t end_fc, read_u32_le(page, 4 * (i + 1)));
      std::optional<std::uint64_t> mark;
      for (const TextPiece& piece : pieces) {
        // The run ends just past its paragraph mark, so the mark is one character back, and how
        // many bytes that is depends on the piece. For a one-byte piece at offset 2048 with
        // cp_start 100, an end of 2060 puts the mark at 2059, position 111; for a two-byte piece
        // it is 2058, position 105.
        const std::uint64_t width = piece.compressed ? 1 : 2;
        if (end_fc < width) continue;
        const std::uint64_t mark_fc = end_fc - width;
        if (mark_fc >= piece.offset && mark_fc < piece.offset + piece.length * width) {
          mark = piece.cp_start + (mark_fc - piece.offset) / width;
          break;
        }
      }
      if (!mark) continue;
      ParagraphProps props;
      if (papx != 0 && papx < 512) {
        // A nonzero count byte stands for 2 * cb - 1 bytes, so 5 means 9. A zero means the next
        // byte holds the count of 2-byte words instead, so 6 there means 12 bytes.
        const std::size_t cb = static_cast<unsigned char>(page[papx]);
        std::size_t start = papx + 1;
        std::size_t length = 0;
        if (cb != 0) {
          length = 2 * cb - 1;
        } else if (papx + 1 < 512) {
          length = 2 * static_cast<std::size_t>(static_cast<unsigned char>(page[papx + 1]));
          start = papx + 2;
        }
        // Start and length are cut to the page, so a damaged count can't read past it.
        if (start > 512) start = 512;
        length = std::min(length, 512 - start);
        const std::string_view grpprl = page.substr(start, length);
        if (grpprl.size() >= 2) {
          const std::uint16_t istd = *read_u16_le(grpprl, 0);
          // Styles 1 to 9 are the built-in headings, and the style number is the level. An outline
          // level found below overrides this.
          props.heading = istd >= 1 && istd <= 9;
          props.level = static_cast<std::uint8_t>(istd & 0xFF);
          for (std::size_t k = 2; grpprl.size() >= 4 && k + 2 <= grpprl.size();) {
            const std::uint16_t sprm = *read_u16_le(grpprl, k);
            k += 2;
            std::size_t size = 0;
            // The top three bits of the code give the operand's size. It has to be right even for
            // properties that aren't used here, or the next code would be read from the wrong
            // place.
            switch (sprm >> 13) {
              case 0:
              case 1: size = 1; break;
              case 2:
              case 4:
              case 5: size = 2; break;
              case 3: size = 4; break;
              case 7: size = 3; break;
              case 6:
                // This property has a 16-bit count that is one more than the bytes after it, so
                // the operand with its count takes count + 1 bytes: 20 means 21.
                if (sprm == 0xD608) {
                  Result<std::uint16_t> cb16 = read_u16_le(grpprl, k);
                  size = !cb16 || *cb16 == 0 ? 2 : static_cast<std::size_t>(*cb16) + 1;
                } else {
                  size = k < grpprl.size() ? static_cast<std::size_t>(static_cast<unsigned char>(grpprl[k])) + 1 : 1;
                }
                break;
            }
            const bool operand_inside = k < grpprl.size();
            const unsigned char operand = operand_inside ? static_cast<unsigned char>(grpprl[k]) : 0;
            if (operand_inside && operand == 1) {
              if (sprm == 0x2416) props.in_table = true;
              if (sprm == 0x2417 || sprm == 0x244C) props.row_end = true;
            }
            if (sprm == 0x2640) {
              if (operand_inside) {
                // Operands 0 to 8 are outline levels 1 to 9; 9 is body text, which cancels a
                // heading set by the style.
                props.heading = operand < 9;
                props.level = static_cast<std::uint8_t>(operand + 1);
              } else {
                props.heading = false;
              }
            }
            k += size;
          }
        }
      }
      map[*mark] = props;
    }
  }
  return map;
}

// Reads the text once, gathering characters in current, cells in row and finished rows in rows.
// The position first_cp is that of the slice's first character, needed because the map's keys
// count from the start of the whole text.
WordBlocks word_text_to_blocks(std::u16string_view text, std::uint64_t first_cp, const ParagraphMap& map) {
  WordBlocks out;
  std::u16string current;
  std::vector<std::string> row;
  TableRows rows;
  enum class Field { code, result };
  // Fields nest, so their states form a stack. In 0x13 PAGE 0x14 7 0x15 the code "PAGE" is dropped
  // and the result "7" is kept. Separators and end marks without an open field are ignored.
  std::vector<Field> fields;
  const auto emit_table = [&] {
    out.blocks.emplace_back(Table{render_table_markdown(rows)});
    ++out.tables;
    rows.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const std::uint64_t cp = first_cp + i;
    if (c == 0x13) {
      fields.push_back(Field::code);
      continue;
    }
    if (c == 0x14) {
      if (!fields.empty()) fields.back() = Field::result;
      continue;
    }
    if (c == 0x15) {
      if (!fields.empty()) fields.pop_back();
      continue;
    }
    if (!fields.empty() && fields.back() == Field::code) continue;
    if (c == 0x0C || c == 0x0D) {
      auto it = map.find(cp);
      // A paragraph mark inside a cell is only a line break in it. Where the map has no entry for
      // the mark, a row that already has cells is taken to be still open.
      const bool in_cell = it != map.end() ? it->second.in_table : !row.empty();
      if (in_cell) {
        if (!current.empty()) current += u'\n';
        continue;
      }
      const std::string decoded = *text::utf16_to_utf8(current);
      current.clear();
      const std::string_view trimmed = text::trim(decoded);
      if (trimmed.empty()) continue;
      // Finished rows must go out before this paragraph, or the table would land after the text
      // that follows it. Blank paragraphs have already been skipped and don't close a table.
      if (!rows.empty() && row.empty()) emit_table();
      if (it != map.end() && it->second.heading) {
        out.blocks.emplace_back(Heading{words_joined(trimmed), it->second.level});
      } else {
        out.blocks.emplace_back(Paragraph{std::string(trimmed)});
      }
      continue;
    }
    if (c == 0x07) {
      // Cells and rows end with the same character. The paragraph properties tell them apart; with
      // no map at all, a mark with no text before it, after at least one cell, ends the row: a,
      // mark, b, mark, mark gives one row of two cells.
      bool ends_row;
      if (!map.empty()) {
        auto it = map.find(cp);
        ends_row = it != map.end() && it->second.row_end;
      } else {
        ends_row = current.empty() && !row.empty();
      }
      if (ends_row) {
        rows.push_back(std::move(row));
        // A moved-from vector has no specified content, so it is cleared before reuse.
        row.clear();
      } else {
        row.push_back(escape_markdown_cell(*text::utf16_to_utf8(current)));
        current.clear();
      }
      continue;
    }
    if (c == 0x09) {
      current += c;
    } else if (c == 0x0B) {
      current += u'\n';
    } else if (c == 0x1E) {
      // The non-breaking hyphen has its own control code and would otherwise be dropped with the
      // other controls below 0x20.
      current += u'-';
    } else if (c == 0xA0) {
      current += u' ';
    } else if (c >= 0x20) {
      current += c;
    }
  }
  // Text that stops without a row end, a paragraph mark or a following paragraph still keeps its
  // last row, table and paragraph.
  if (!row.empty()) rows.push_back(std::move(row));
  if (!rows.empty()) emit_table();
  const std::string rest = *text::utf16_to_utf8(current);
  if (!text::trim(rest).empty()) out.blocks.emplace_back(Paragraph{std::string(text::trim(rest))});
  return out;
}

Result<Document> read_word_bytes(const CompoundFile& ole) {
  ZQV_TRY(std::optional<std::string> word_stream, read_stream(ole, "/WordDocument"));
  if (!word_stream) return structure_damaged();
  const std::string_view doc = *word_stream;
  if (doc.size() < 2) return structure_damaged();
  if (*read_u16_le(doc, 0) != 0xA5EC) return fail("The file is damaged: it isn't a Word document.");
  if (doc.size() < 4) return structure_damaged();
  if (*read_u16_le(doc, 2) < 101)
    return fail("This is a Word 95 or older document, which can't be read. Ask for it saved as .docx or PDF.");
  ZQV_TRY(std::uint16_t flags, read_u16_le(doc, 10));
  if (flags & 0x0100)
    return fail("This Word document is password-protected, so it can't be read. Ask for an unprotected copy.");
  ZQV_TRY(std::optional<std::string> table_stream, read_stream(ole, (flags & 0x0200) ? "/1Table" : "/0Table"));
  if (!table_stream) return structure_damaged();
  ZQV_TRY(WordText text, read_piece_table(doc, *table_stream));
  // Paragraph properties are optional: if they can't be read, the text is still returned, without
  // headings and with row ends worked out from the cell marks.
  ParagraphMap map = read_paragraph_properties(doc, *table_stream, text.pieces).value_or(ParagraphMap{});
  std::uint64_t counts[7];
  for (std::size_t i = 0; i < 7; ++i) {
    ZQV_TRY(std::uint32_t n, read_u32_le(doc, 64 + 4 * (i + 3)));
    counts[i] = n;
  }
  const std::u16string_view all = text.text;
  WordBlocks main = word_text_to_blocks(all.substr(0, std::min<std::uint64_t>(counts[0], all.size())), 0, map);
  // The parts of the text lie one after another in the order of their counts. Only the first and
  // the seventh are used, so the seventh starts after the sum of the six before it; 64-bit counts
  // keep that sum from wrapping.
  const std::uint64_t boxes_at = counts[0] + counts[1] + counts[2] + counts[3] + counts[4] + counts[5];
  // If the counts overrun the text, this last part is left out and the main text still stands.
  if (boxes_at + counts[6] <= all.size()) {
    WordBlocks boxes = word_text_to_blocks(all.substr(boxes_at, counts[6]), boxes_at, map);
    for (Block& b : boxes.blocks) main.blocks.push_back(std::move(b));
    main.tables += boxes.tables;
  }
  return build_sections(std::move(main.blocks), main.tables);
}

Result<Document> read_word_document(const std::filesystem::path& path) {
  ZQV_TRY(CompoundFile ole, open_compound_file(path));
  return read_word_bytes(ole);
}

}  // namespace zqv::docs
