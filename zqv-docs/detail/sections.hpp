#pragma once
// Flowing text: blocks grouped into sections at the top heading level,
// chapters of a book, and the document_info text of such a document.

#include <optional>
#include <string>
#include <vector>

#include "zqv-docs/model.hpp"

namespace zqv::docs {

// One section's Markdown being built: list items of one list stay on
// adjacent lines, everything else is a blank line apart.
class SectionText {
 public:
  void push(Block block);
  const std::string& text() const { return text_; }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
  std::optional<std::string> last_key_;
};

Document build_sections(std::vector<Block> blocks, std::size_t tables);

struct Chapter {
  std::optional<std::string> title;  // from the table of contents
  std::vector<Block> blocks;
};
// One section per chapter, in order; the unit word is "chapter".
Document build_chapters(std::vector<Chapter> chapters, std::size_t tables);

// Pieces between "\n\n", trimmed; empty ones dropped.
std::vector<Block> split_paragraphs(std::string_view text);

// The document_info text of a flowing-text document.
std::string describe_document(const Document& doc);

// "About … tokens of text…: one call with read_document." pieces shared by the describers.
std::string calls_phrase(std::size_t tokens);

}  // namespace zqv::docs
