#pragma once
// Reads a TOML 1.0 document into the editable tree, keeping every byte of
// trivia with the item it belongs to. Internal to the editor: use
// Document::parse.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/toml/detail/lexical.hpp"
#include "zqv-core/toml/document.hpp"

namespace zqv::toml::detail {

class Parser {
 public:
  static Result<Document> parse(std::string_view text);

 private:
  // A key as written, possibly dotted: "a . "b" . c".
  struct DottedKey {
    std::vector<std::string> names;
    std::vector<std::string_view> reprs;
    std::size_t start = 0;       // first part
    std::size_t leaf_start = 0;  // last part
    std::string_view suffix;     // space after the last part
  };
  // The end of a statement's line: space and comment, then the line break
  // ("" at the end of the file).
  struct LineEnd {
    std::string_view suffix;
    std::string_view newline;
  };

  explicit Parser(std::string_view text) : c_(text) {}

  Result<void> run();
  Result<void> header_line(std::string_view trivia);
  Result<void> key_value_line(std::string_view trivia);
  Result<LineEnd> line_end(std::string_view after);

  Result<DottedKey> dotted_key(std::size_t depth);
  Result<std::string> simple_key();
  Result<Value> value(std::size_t depth);
  Result<Value> scalar();
  Result<Value> array(std::size_t depth);
  Result<Value> inline_table(std::size_t depth);
  Result<void> skip_array_trivia();

  Result<Table*> open_header(const DottedKey& key, bool array_of_tables, std::size_t at);
  Result<TableLike*> open_dotted(TableLike& base, const DottedKey& key, std::size_t position, std::size_t at);
  Key leaf_key(const DottedKey& key, std::optional<Trivia> prefix) const;
  std::optional<Trivia> item_prefix(std::string_view trivia);

  Cursor c_;
  Document doc_;
  Table* current_ = nullptr;  // the table whose body is being read
  std::size_t header_depth_ = 0;
  std::size_t next_position_ = 1;
  std::uint32_t section_ = 1;  // counts headers: dotted keys reopen tables of their own section only
  bool seen_item_ = false;
};

}  // namespace zqv::toml::detail
