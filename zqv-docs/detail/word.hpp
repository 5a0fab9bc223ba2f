#pragma once
// Pieces of the Word 97–2003 reader (read_word_document is in readers.hpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-docs/detail/ole.hpp"
#include "zqv-docs/model.hpp"

namespace zqv::docs {

struct TextPiece {
  std::uint64_t cp_start = 0;
  std::uint64_t length = 0;
  std::uint64_t offset = 0;
  bool compressed = false;  // one Windows-1252 byte a character, else UTF-16LE
};

struct WordText {
  std::u16string text;
  std::vector<TextPiece> pieces;
};

struct ParagraphProps {
  bool heading = false;
  std::uint8_t level = 0;
  bool row_end = false;
  bool in_table = false;
};
using ParagraphMap = std::unordered_map<std::uint64_t, ParagraphProps>;

struct WordBlocks {
  std::vector<Block> blocks;
  std::size_t tables = 0;
};

Result<WordText> read_piece_table(std::string_view word_stream, std::string_view table_stream);
Result<ParagraphMap> read_paragraph_properties(std::string_view word_stream, std::string_view table_stream,
                                               const std::vector<TextPiece>& pieces);
WordBlocks word_text_to_blocks(std::u16string_view text, std::uint64_t first_cp, const ParagraphMap& map);
// The document from an opened compound file (the reader and the fuzz target).
Result<Document> read_word_bytes(const CompoundFile& file);

}  // namespace zqv::docs
