#pragma once
// Writes the editable tree back as TOML. Internal to the editor: use
// Document::to_string.
//
// Order: the document's leading text, the root table's key-value lines,
// then every table that has a header line. Key-value lines within a body,
// and headers within the file, go in the order they were read; a new one
// goes right after the last one printed before it in key order, so a key
// added to a dotted table joins that table's lines and a table added to
// [a] follows a's last sub-table.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/toml/document.hpp"

namespace zqv::toml::detail {

class Printer {
 public:
  static std::string print(const Document& document);

 private:
  // A key-value line of a body, with the dotted tables it sits in.
  struct Line {
    const Entry* entry;
    std::vector<const Key*> dotted_path;
    std::size_t order;
  };
  // A table with a header line, with the keys that lead to it.
  struct Header {
    const Table* table;
    std::vector<const Key*> path;
    bool array_element;
    std::size_t order;
  };

  explicit Printer(std::string_view newline) : newline_(newline) {}

  static void collect_lines(const TableLike& table, std::vector<const Key*>& path, std::vector<Line>& out,
                            std::size_t& last_order);
  static void collect_headers(const TableLike& table, std::vector<const Key*>& path, std::vector<Header>& out,
                              std::size_t& last_order);
  static std::vector<Line> lines_of(const TableLike& table);

  void body(const TableLike& table);
  void key_value_line(const Line& line, std::string_view indent);
  void header(const Header& header);
  void key(const Key& key, const std::vector<const Key*>& dotted_path);
  void value(const Value& value);
  void array(const Array& array);
  void inline_table(const InlineTable& table);

  void write(std::string_view text);
  void write(const Trivia& trivia);
  void write(const std::optional<Trivia>& trivia, std::string_view fallback);
  void end_line(const std::optional<std::string>& newline);
  // A blank line after what was printed, unless there is one or nothing.
  void set_apart();
  bool after_blank_line() const;
  void write_prefix(const Trivia& prefix);

  std::string out_;
  std::string_view newline_;
  bool owes_newline_ = false;  // the last line had none (end of the original file)
};

}  // namespace zqv::toml::detail
