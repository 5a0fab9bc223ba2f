#pragma once
// A TOML document that can be edited without disturbing its layout.
//
//   ZQV_TRY(auto doc, toml::Document::parse(text));
//   doc.root().insert("model", "gpt-5");                 // keeps its place and comment
//   doc.root().remove("model_context_window");
//   auto& servers = doc.root().get_or_insert("mcp_servers", toml::Table::implicit_table());
//   if (toml::TableLike* table = servers.as_table_like()) table->insert("web", toml::Table());
//   write(doc.to_string());                              // untouched bytes come back unchanged

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/toml/item.hpp"

namespace zqv::toml {

class Document {
 public:
  Document();

  // Reads TOML 1.0. A malformed document gives an error that starts with
  // "line L, column C: ".
  static Result<Document> parse(std::string_view text);

  Table& root() { return root_; }
  const Table& root() const { return root_; }

  // The item at a path of keys through tables and inline tables; null when
  // a step is missing or is no table.
  Item* get(std::initializer_list<std::string_view> path);
  const Item* get(std::initializer_list<std::string_view> path) const;

  // True when the document holds at least one key or table.
  bool has_content() const { return !root_.empty(); }

  // Text ahead of everything else: the comment block at the top of the file
  // (up to its last blank line before the first key or table). Lines end
  // in "\n".
  std::optional<std::string_view> leading_text() const;
  void set_leading_text(std::string text);

  // The line ending of the file, "\n" or "\r\n"; lines the editor adds use it.
  std::string_view newline() const { return newline_; }

  std::string to_string() const;

 private:
  friend class detail::Parser;
  friend class detail::Printer;

  Table root_;
  std::optional<Trivia> leading_;
  std::optional<Trivia> trailing_;   // blank and comment lines after the last item
  bool read_without_items_ = false;  // trailing_ is all the file held
  std::string newline_ = "\n";
};

}  // namespace zqv::toml
