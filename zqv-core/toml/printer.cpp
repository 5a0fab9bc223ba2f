/*
 * Renders a TOML document as text, reusing the spelling and whitespace stored with each part and
 * falling back to default spacing and formatting where none is stored. The tree is flattened into
 * lists of lines and headers, which are stable-sorted by place, so the output follows the file and
 * not the nesting. The root's own lines come first, then each header with its body. The text ends
 * up in one buffer through write(), which also settles a line end still owed by an earlier line.
 */
#include "zqv-core/toml/detail/printer.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "zqv-core/toml/detail/format.hpp"

namespace zqv::toml::detail {

namespace {

// Where an item goes among its neighbours: its place in the file, or, for
// one added since, right after the last item before it in key order.
std::size_t order_of(const std::optional<std::size_t>& position, std::size_t& last_order) {
  // With positions 0, none, 4 the orders are 0, 0, 4, and a stable sort keeps the new item behind
  // the first. The maximum matters when key order and file order differ: 5, 2, none gives 5, 2, 5,
  // so the new item follows the one at 5.
  if (!position) return last_order;
  last_order = std::max(last_order, *position);
  return *position;
}

// A table whose keys print as dotted key-value lines of its parent.
const TableLike* dotted_child(const Item& item) {
  if (const Table* table = item.as_table(); table && table->is_dotted()) return table;
  if (const InlineTable* table = item.as_inline_table(); table && table->is_dotted()) return table;
  return nullptr;
}

bool has_lines(const TableLike& table) {
  return std::any_of(table.begin(), table.end(), [](const Entry& entry) {
    if (const TableLike* child = dotted_child(entry.value())) return has_lines(*child);
    return entry.value().is_value();
  });
}

bool same_names(const std::vector<std::string>& names, const std::vector<const Key*>& path) {
  return std::equal(names.begin(), names.end(), path.begin(), path.end(),
                    [](const std::string& name, const Key* key) { return name == key->name(); });
}

// Blanks after the last newline of the prefix, or nothing if other text stands there: "\n# note\n
// " gives two spaces. The view points into the prefix, which has to outlive it.
std::string_view indentation(const std::optional<Trivia>& prefix) {
  if (!prefix) return {};
  std::string_view text = prefix->text;
  if (std::size_t nl = text.rfind('\n'); nl != std::string_view::npos) text.remove_prefix(nl + 1);
  return text.find_first_not_of(" \t") == std::string_view::npos ? text : std::string_view();
}

}  // namespace

std::string Printer::print(const Document& document) {
  Printer printer(document.newline_);
  if (document.leading_) printer.write(*document.leading_);
  // These lines must come before the first header, or they would read back as keys of that table.
  printer.body(document.root_);

  std::vector<Header> headers;
  std::vector<const Key*> path;
  std::size_t last_order = 0;
  collect_headers(document.root_, path, headers, last_order);
  std::stable_sort(headers.begin(), headers.end(), [](const Header& a, const Header& b) { return a.order < b.order; });
  for (const Header& header : headers) printer.header(header);

  if (document.trailing_ && document.read_without_items_ && !document.trailing_->text.empty()) {
    // The comments of a file that had nothing else stay apart from what was added.
    printer.set_apart();
    printer.write_prefix(*document.trailing_);
  } else if (document.trailing_) {
    printer.write(*document.trailing_);
  }
  return std::move(printer.out_);
}

// Walks dotted children depth first and flattens them: a.b.c = 1 becomes one line with the path a,
// b. Tables with headers are passed over here; collect_headers() picks them up.
void Printer::collect_lines(const TableLike& table, std::vector<const Key*>& path, std::vector<Line>& out,
                            std::size_t& last_order) {
  for (const Entry& entry : table) {
    if (const TableLike* child = dotted_child(entry.value_)) {
      path.push_back(&entry.key_);
      collect_lines(*child, path, out, last_order);
      path.pop_back();
    } else if (entry.value_.is_value()) {
      out.push_back({&entry, path, order_of(entry.position_, last_order)});
    }
  }
}

std::vector<Printer::Line> Printer::lines_of(const TableLike& table) {
  std::vector<Line> lines;
  std::vector<const Key*> path;
  std::size_t last_order = 0;
  collect_lines(table, path, lines, last_order);
  std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.order < b.order; });
  return lines;
}

void Printer::collect_headers(const TableLike& table, std::vector<const Key*>& path, std::vector<Header>& out,
                              std::size_t& last_order) {
  for (const Entry& entry : table) {
    if (const Table* child = entry.value_.as_table()) {
      path.push_back(&entry.key_);
      // A dotted table prints inside its parent's body. An implicit one needs a header only once
      // it has lines: with just [a.b] read, setting a.x makes [a] appear.
      if (!child->is_dotted() && (!child->implicit_ || has_lines(*child)))
        out.push_back({child, path, false, order_of(child->position_, last_order)});
      // Runs even when no header was added, since a table without one can still hold tables that
      // need theirs.
      collect_headers(*child, path, out, last_order);
      path.pop_back();
    } else if (const ArrayOfTables* tables = entry.value_.as_array_of_tables()) {
      path.push_back(&entry.key_);
      for (const Table& element : *tables) {
        out.push_back({&element, path, true, order_of(element.position_, last_order)});
        // A header like [fruits.physical] belongs to the last [[fruits]] above it, so an element's
        // subtables have to be sorted in before the next element; sharing last_order does this for
        // new ones.
        collect_headers(element, path, out, last_order);
      }
      path.pop_back();
    }
  }
}

void Printer::body(const TableLike& table) {
  std::string_view indent;  // a new line is indented like the one before it
  for (const Line& line : lines_of(table)) {
    key_value_line(line, indent);
    // A new line without a prefix leaves indent alone, so several new ones in a row get the same
    // indentation.
    if (const auto& prefix = line.entry->key_.decor_.prefix_trivia()) indent = indentation(prefix);
  }
  if (table.trailing_) write(*table.trailing_);
}

void Printer::key_value_line(const Line& line, std::string_view indent) {
  const Entry& entry = *line.entry;
  const Value& v = *entry.value_.as_value();
  if (const auto& prefix = entry.key_.decor_.prefix_trivia()) {
    write_prefix(*prefix);
  } else {
    write(indent);
  }
  key(entry.key_, line.dotted_path);
  write(entry.key_.decor_.suffix_trivia(), " ");
  write("=");
  write(v.decor_.prefix_trivia(), " ");
  value(v);
  write(v.decor_.suffix_trivia(), "");
  end_line(entry.newline_);
}

void Printer::header(const Header& header) {
  const Table& table = *header.table;
  // A new table is set apart from what comes before it by a blank line.
  if (table.decor_.prefix_trivia()) {
    write_prefix(*table.decor_.prefix_trivia());
  } else {
    set_apart();
  }
  write(header.array_element ? "[[" : "[");
  // The stored header text holds only while every name on the path is unchanged. Renaming
  // model_providers makes [model_providers.zqv] fail this test, and the header is put together
  // again from its parts.
  if (same_names(table.header_names_, header.path)) {
    write(table.header_text_);
  } else {
    for (std::size_t i = 0; i < header.path.size(); ++i) {
      if (i > 0) write(".");
      const Key& part = *header.path[i];
      write(part.repr_ ? *part.repr_ : format_key(part.name_));
    }
  }
  write(header.array_element ? "]]" : "]");
  write(table.decor_.suffix_trivia(), "");
  end_line(table.newline_);
  body(table);
}

// The key of a line with the dotted tables it sits in: as read while it
// still sits in tables of those names, else spelled anew.
void Printer::key(const Key& key, const std::vector<const Key*>& dotted_path) {
  if (same_names(key.dotted_names_, dotted_path)) {
    write(key.dotted_text_);
  } else {
    for (const Key* part : dotted_path) {
      write(part->repr_ ? *part->repr_ : format_key(part->name_));
      write(".");
    }
  }
  write(key.repr_ ? *key.repr_ : format_key(key.name_));
}

void Printer::value(const Value& v) {
  if (v.repr_) {
    write(*v.repr_);
    return;
  }
  struct Visitor {
    Printer& p;
    void operator()(const std::string& text) { p.write(format_string(text)); }
    void operator()(std::int64_t number) { p.write(fmt::format("{}", number)); }
    void operator()(double number) { p.write(format_float(number)); }
    void operator()(bool flag) { p.write(flag ? "true" : "false"); }
    void operator()(const Datetime& when) { p.write(when.to_string()); }
    void operator()(const Array& array) { p.array(array); }
    void operator()(const InlineTable& table) { p.inline_table(table); }
  };
  std::visit(Visitor{*this}, v.data_);
}

void Printer::array(const Array& array) {
  write("[");
  const std::size_t count = array.values_.size();
  for (std::size_t i = 0; i < count; ++i) {
    const Value& element = array.values_[i];
    write(element.decor_.prefix_trivia(), i == 0 ? "" : " ");
    value(element);
    write(element.decor_.suffix_trivia(), "");
    if (i + 1 < count || array.trailing_comma_) write(",");
  }
  write(array.trailing_, "");
  write("]");
}

void Printer::inline_table(const InlineTable& table) {
  write("{");
  const std::vector<Line> lines = lines_of(table);
  // Only an empty table writes its trailing text; otherwise the last value's suffix, or a space,
  // fills the gap before the brace, as in { x = 1, y = 2 }.
  if (lines.empty()) write(table.trailing_, "");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const Entry& entry = *lines[i].entry;
    const Value& v = *entry.value_.as_value();
    const bool last = i + 1 == lines.size();
    write(entry.key_.decor_.prefix_trivia(), " ");
    key(entry.key_, lines[i].dotted_path);
    write(entry.key_.decor_.suffix_trivia(), " ");
    write("=");
    write(v.decor_.prefix_trivia(), " ");
    value(v);
    write(v.decor_.suffix_trivia(), last ? " " : "");
    if (!last) write(",");
  }
  write("}");
}

bool Printer::after_blank_line() const {
  const std::string blank_line = std::string(newline_) + std::string(newline_);
  return !owes_newline_ && out_.ends_with(blank_line);
}

// After an edit removed what stood between them, two runs of blank lines can
// meet; one is enough. (An untouched document never gets here: a blank line
// is always followed by an item's own text.)
void Printer::write_prefix(const Trivia& prefix) {
  if (!after_blank_line()) return write(prefix);
  const std::size_t blank = starting_blank_lines(prefix.text);
  write(Trivia{prefix.text.substr(blank), prefix.verbatim});
}

void Printer::set_apart() {
  if (out_.empty() && !owes_newline_) return;
  // If a line end is owed, write() adds that one first and this one after it, which gives the
  // blank line.
  if (!after_blank_line()) write(newline_);
}

void Printer::write(std::string_view text) {
  // Must come before the owed line end is paid: empty text after the last line would otherwise add
  // a final newline the file did not have.
  if (text.empty()) return;
  if (owes_newline_) {
    owes_newline_ = false;
    out_ += newline_;
  }
  out_ += text;
}

void Printer::write(const Trivia& trivia) {
  if (trivia.verbatim || newline_ == "\n") {
    write(std::string_view(trivia.text));
    return;
  }
  // Text set through the API ends its lines in "\n"; write the file's ending.
  std::string text;
  for (std::size_t i = 0; i < trivia.text.size(); ++i) {
    // A "\n" already preceded by "\r" is copied as it is, so "\r\n" does not turn into "\r\r\n".
    if (trivia.text[i] == '\n' && (i == 0 || trivia.text[i - 1] != '\r')) {
      text += newline_;
    } else {
      text += trivia.text[i];
    }
  }
  write(std::string_view(text));
}

void Printer::write(const std::optional<Trivia>& trivia, std::string_view fallback) {
  if (trivia) {
    write(*trivia);
  } else {
    write(fallback);
  }
}

// No stored line end means the file's usual one. An empty one marks a line that ended without a
// newline; it is only owed, and paid if more text follows. Any other is kept, so mixed line ends
// survive.
void Printer::end_line(const std::optional<std::string>& newline) {
  if (!newline) {
    write(newline_);
  } else if (newline->empty()) {
    owes_newline_ = true;
  } else {
    write(*newline);
  }
}

}  // namespace zqv::toml::detail
