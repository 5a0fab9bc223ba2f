/*
 * Builds a Document from TOML text, keeping comments, spacing and the spelling of keys and scalars
 * beside the values. After a UTF-8 check, run moves one cursor through the source, collects blank
 * lines and comments as trivia, and hands other lines to header_line or key_value_line. A header
 * sets current_, header_depth_ and section_, which the key lines after it depend on. open_header
 * and open_dotted find or create the tables a name leads through and decide which existing ones
 * may be extended.
 */
#include "zqv-core/toml/detail/parser.hpp"

#include <fmt/format.h>

#include "zqv-core/toml/detail/format.hpp"

namespace zqv::toml::detail {

namespace {

// Deeper nesting than any real file uses; the limit keeps the printer's and
// destructors' recursion shallow.
constexpr std::size_t kMaxDepth = 128;

// Takes the first count names, so that an error can stop at the part that failed: if a.b.c fails
// at b, i is 1 and two names are shown. count must not exceed names.size().
std::string quoted_path(const std::vector<std::string>& names, std::size_t count) {
  return "`" +
         format_key_path(std::vector<std::string>(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count))) +
         "`";
}

// Lifts a scanned string into a Value and passes a failure on unchanged.
Result<Value> string_value(Result<std::string> text) {
  if (!text) return Failure{std::move(text).error()};
  return Value(std::move(*text));
}

}  // namespace

// current_ points into doc_, so the document may be moved out only when run has finished and the
// parser is done with.
Result<Document> Parser::parse(std::string_view text) {
  Parser parser(text);
  ZQV_CHECK(parser.run());
  return std::move(parser.doc_);
}

Result<void> Parser::run() {
  const std::string_view src = c_.source();
  // Comes first because the scanners copy bytes of 0x80 and above into strings without checking
  // them.
  if (auto bad = first_invalid_utf8(src)) return c_.error_at(*bad, "invalid UTF-8");
  // The first line break alone decides the document's style; headers and key lines also record
  // their own break. The test nl > 0 keeps src[nl - 1] within the text.
  if (std::size_t nl = src.find('\n'); nl != std::string_view::npos && nl > 0 && src[nl - 1] == '\r')
    doc_.newline_ = "\r\n";
  current_ = &doc_.root_;

  // Marks where the last item's line ended. It moves only after an item, so blank lines, comments
  // and indentation pile up until the next one: in "a = 1\n# note\nb = 2" it is 6 when b is
  // reached at 13, and the trivia is "# note\n".
  std::size_t trivia_start = 0;
  while (true) {
    c_.skip_whitespace();
    if (c_.at_end()) break;
    const char ch = c_.peek();
    if (ch == '#') {
      ZQV_CHECK(scan_comment(c_));
      c_.take_newline();
    } else if (ch == '\n' || (ch == '\r' && c_.peek(1) == '\n')) {
      c_.take_newline();
    } else if (ch == '\r') {
      return c_.error("carriage return without a line feed");
    } else {
      const std::string_view trivia = src.substr(trivia_start, c_.pos() - trivia_start);
      if (ch == '[') {
        ZQV_CHECK(header_line(trivia));
      } else {
        ZQV_CHECK(key_value_line(trivia));
      }
      trivia_start = c_.pos();
    }
  }
  // What follows the last item has no item to belong to and goes to the document; without any item
  // that is the whole text.
  doc_.trailing_ = Trivia::read(src.substr(trivia_start));
  // item_prefix sets seen_item_, so this is true for a file of nothing but blank lines and
  // comments.
  doc_.read_without_items_ = !seen_item_;
  return ok();
}

// The trivia before an item is its prefix; before the file's first item,
// the comment block that a blank line sets apart is the document's.
std::optional<Trivia> Parser::item_prefix(std::string_view trivia) {
  if (!seen_item_) {
    seen_item_ = true;
    // A split of 0 means that no block is set apart, and the whole trivia stays with the item.
    if (const std::size_t split = end_of_last_blank_line(trivia); split > 0) {
      doc_.leading_ = Trivia::read(trivia.substr(0, split));
      trivia.remove_prefix(split);
    }
  }
  return Trivia::read(trivia);
}

// Requires that nothing but whitespace and a comment is left on the line. This is where the
// leftovers of a scanner come to light: for a = 012 the value is 0 and the 1 fails here. The text
// in after only completes the message.
Result<Parser::LineEnd> Parser::line_end(std::string_view after) {
  const std::size_t start = c_.pos();
  c_.skip_whitespace();
  if (c_.peek() == '#') ZQV_CHECK(scan_comment(c_));
  LineEnd end{c_.since(start), {}};
  // The last line may lack a line break; newline then stays empty, which records that fact.
  if (c_.at_end()) return end;
  end.newline = c_.take_newline();
  if (end.newline.empty()) {
    if (c_.peek() == '\r') return c_.error("carriage return without a line feed");
    return c_.error(fmt::format("expected the end of the line after {}", after));
  }
  return end;
}

Result<void> Parser::header_line(std::string_view trivia) {
  const std::size_t start = c_.pos();
  // A header with two brackets also starts with one, so the longer form has to be tested.
  const bool array_of_tables = c_.starts_with("[[");
  c_.advance(array_of_tables ? 2 : 1);
  const std::size_t text_start = c_.pos();
  c_.skip_whitespace();
  // Depth 0, because header names count from the root whatever section came before.
  ZQV_TRY(DottedKey key, dotted_key(0));
  // Taken before the closing bracket is consumed, so it holds the names with their inner spacing:
  // " a . b " for [ a . b ].
  const std::string_view text = c_.since(text_start);
  if (array_of_tables ? !c_.starts_with("]]") : c_.peek() != ']')
    return c_.error(array_of_tables ? "expected ']]' to close the header" : "expected ']' to close the header");
  c_.advance(array_of_tables ? 2 : 1);
  ZQV_TRY(LineEnd end, line_end("a table header"));

  // Runs only after the whole line has been read, so a malformed header adds no tables to the
  // document.
  ZQV_TRY(Table * table, open_header(key, array_of_tables, start));
  table->decor_ = Decor(item_prefix(trivia), Trivia::read(end.suffix));
  table->header_text_ = std::string(text);
  table->header_names_ = key.names;
  table->newline_ = std::string(end.newline);
  table->position_ = next_position_++;
  // open_header may add entries anywhere below the root, so current_ is replaced by its result at
  // once and no older pointer is used again.
  current_ = table;
  header_depth_ = key.names.size();
  // A new number for each header lets open_dotted tell the tables made by this section's dotted
  // keys from those of earlier ones.
  ++section_;
  return ok();
}

Result<void> Parser::key_value_line(std::string_view trivia) {
  const std::size_t start = c_.pos();
  // Depth counts from the root: under [a.b], the key c.d has depth 2 + 2 = 4, and its value starts
  // from there.
  ZQV_TRY(DottedKey key, dotted_key(header_depth_));
  if (c_.peek() != '=') return c_.error("expected '=' after a key");
  c_.advance();
  const std::size_t value_start = c_.pos();
  c_.skip_whitespace();
  const std::string_view value_prefix = c_.since(value_start);
  ZQV_TRY(Value value, this->value(header_depth_ + key.names.size()));
  ZQV_TRY(LineEnd end, line_end("a value"));
  value.decor_ = Decor(Trivia::read(value_prefix), Trivia::read(end.suffix));

  // Headers, key lines and inline table entries share one counter. The value is parsed before this
  // line, so in a = {b = 1} b gets a lower position than a.
  const std::size_t position = next_position_++;
  ZQV_TRY(TableLike * table, open_dotted(*current_, key, position, start));
  // Runs before append, so the same name never enters a table twice from here; a table of that
  // name counts as a duplicate too.
  if (table->find(key.names.back()))
    return c_.error_at(start, fmt::format("duplicate key {}", quoted_path(key.names, key.names.size())));
  Entry& entry = table->append(leaf_key(key, item_prefix(trivia)), Item(std::move(value)));
  entry.position_ = position;
  entry.newline_ = std::string(end.newline);
  return ok();
}

// Keeps the source text around the last name. For a . "b" = 1 the leaf is b with repr_ "b" in its
// quotes, dotted_text_ is "a . ", dotted_names_ holds a, and the suffix is the space before the
// equals sign. An undotted key has an empty dotted_text_, as start equals leaf_start.
Key Parser::leaf_key(const DottedKey& key, std::optional<Trivia> prefix) const {
  Key leaf(key.names.back());
  leaf.repr_ = std::string(key.reprs.back());
  leaf.decor_ = Decor(std::move(prefix), Trivia::read(key.suffix));
  leaf.dotted_text_ = std::string(c_.source().substr(key.start, key.leaf_start - key.start));
  leaf.dotted_names_.assign(key.names.begin(), key.names.end() - 1);
  return leaf;
}

// Reads names joined by dots and stops at the first character after them that is neither
// whitespace nor a dot. At least one name is present on success, which open_header and leaf_key
// rely on. depth is the number of levels already above the key.
Result<Parser::DottedKey> Parser::dotted_key(std::size_t depth) {
  DottedKey key;
  key.start = c_.pos();
  while (true) {
    const std::size_t part_start = c_.pos();
    ZQV_TRY(std::string name, simple_key());
    key.names.push_back(std::move(name));
    key.reprs.push_back(c_.since(part_start));
    if (depth + key.names.size() > kMaxDepth) return c_.error_at(part_start, "keys nested too deeply");
    // This space becomes the suffix only if no dot follows; otherwise it lies between two parts.
    const std::size_t space_start = c_.pos();
    c_.skip_whitespace();
    if (c_.peek() == '.') {
      c_.advance();
      c_.skip_whitespace();
      // A name must follow the dot, so a. = 1 fails in simple_key.
      continue;
    }
    key.leaf_start = part_start;
    key.suffix = c_.since(space_start);
    return key;
  }
}

Result<std::string> Parser::simple_key() {
  // Tested first, because scan_basic_string would take the first two of three quotes for an empty
  // key.
  if (c_.starts_with("\"\"\"") || c_.starts_with("'''")) return c_.error("a key can't be a multi-line string");
  if (c_.peek() == '"') return scan_basic_string(c_);
  if (c_.peek() == '\'') return scan_literal_string(c_);
  return scan_bare_key(c_);
}

Result<Value> Parser::value(std::size_t depth) {
  // Stops the recursion through array and inline_table, each of which adds a level. It is one
  // stricter than dotted_key: a top-level key of 128 names passes there, but its value is refused
  // here since 128 >= 128.
  if (depth >= kMaxDepth) return c_.error("values nested too deeply");
  const std::size_t start = c_.pos();
  if (c_.peek() == '[') return array(depth + 1);
  if (c_.peek() == '{') return inline_table(depth + 1);
  ZQV_TRY(Value out, scalar());
  // The source text is kept for scalars, so 0xff or 1_000 isn't reduced to its number. Arrays and
  // inline tables return earlier and keep their layout in their elements.
  out.repr_ = std::string(c_.since(start));
  return out;
}

Result<Value> Parser::scalar() {
  // The triple quotes have to come before the single ones, which would match the same text and
  // read an empty string.
  if (c_.starts_with("\"\"\"")) return string_value(scan_multiline_basic(c_));
  if (c_.starts_with("'''")) return string_value(scan_multiline_literal(c_));
  if (c_.peek() == '"') return string_value(scan_basic_string(c_));
  if (c_.peek() == '\'') return string_value(scan_literal_string(c_));
  if (c_.starts_with("true")) {
    c_.advance(4);
    return Value(true);
  }
  if (c_.starts_with("false")) {
    c_.advance(5);
    return Value(false);
  }
  return scan_number_or_datetime(c_);
}

// Stops at the first character that is no whitespace, comment or line break. At the end of the
// input it succeeds, and array reports the missing bracket.
Result<void> Parser::skip_array_trivia() {
  while (true) {
    c_.skip_whitespace();
    if (c_.peek() == '#') {
      ZQV_CHECK(scan_comment(c_));
    } else if (c_.take_newline().empty()) {
      if (c_.peek() == '\r') return c_.error("carriage return without a line feed");
      return ok();
    }
  }
}

Result<Value> Parser::array(std::size_t depth) {
  const std::size_t start = c_.pos();
  c_.advance();
  Array array;
  while (true) {
    const std::size_t before = c_.pos();
    ZQV_CHECK(skip_array_trivia());
    const std::string_view prefix = c_.since(before);
    // Reached for an empty array or after a comma, so having any values here means that the last
    // one was followed by a comma.
    if (c_.peek() == ']') {
      c_.advance();
      array.trailing_ = Trivia::read(prefix);
      array.trailing_comma_ = !array.values_.empty();
      break;
    }
    if (c_.at_end()) return c_.error_at(start, "unterminated array");
    ZQV_TRY(Value element, value(depth));
    const std::size_t after = c_.pos();
    ZQV_CHECK(skip_array_trivia());
    // Trivia before the comma belongs to the element it follows, and trivia after the comma to the
    // next element's prefix.
    element.decor_ = Decor(Trivia::read(prefix), Trivia::read(c_.since(after)));
    array.values_.push_back(std::move(element));
    if (c_.peek() == ',') {
      c_.advance();
      continue;
    }
    if (c_.peek() == ']') {
      c_.advance();
      // Without a last comma, the space before the bracket is already the last element's suffix,
      // so nothing is left for the array.
      array.trailing_ = Trivia::read("");
      break;
    }
    if (c_.at_end()) return c_.error_at(start, "unterminated array");
    return c_.error("expected ',' or ']' in an array");
  }
  return Value(std::move(array));
}

Result<Value> Parser::inline_table(std::size_t depth) {
  const std::size_t start = c_.pos();
  c_.advance();
  InlineTable table;
  std::size_t before_key = c_.pos();
  c_.skip_whitespace();
  if (c_.peek() == '}') {
    table.trailing_ = Trivia::read(c_.since(before_key));
    c_.advance();
    return Value(std::move(table));
  }
  while (true) {
    // Starts just after the opening brace or the comma, so the space there goes with the key that
    // follows.
    const std::string_view key_prefix = c_.since(before_key);
    const std::size_t key_start = c_.pos();
    ZQV_TRY(DottedKey key, dotted_key(depth));
    if (c_.peek() != '=') return c_.error("expected '=' after a key");
    c_.advance();
    const std::size_t value_start = c_.pos();
    c_.skip_whitespace();
    const std::string_view value_prefix = c_.since(value_start);
    ZQV_TRY(Value value, this->value(depth + key.names.size()));
    const std::size_t after = c_.pos();
    c_.skip_whitespace();
    value.decor_ = Decor(Trivia::read(value_prefix), Trivia::read(c_.since(after)));

    const std::size_t position = next_position_++;
    // Works on the new table, not on current_, so a dotted key inside the braces can't reach
    // tables outside them.
    ZQV_TRY(TableLike * target, open_dotted(table, key, position, key_start));
    if (target->find(key.names.back()))
      return c_.error_at(key_start, fmt::format("duplicate key {}", quoted_path(key.names, key.names.size())));
    Entry& entry = target->append(leaf_key(key, Trivia::read(key_prefix)), Item(std::move(value)));
    entry.position_ = position;

    if (c_.peek() == ',') {
      c_.advance();
      before_key = c_.pos();
      // A key has to come next: {a = 1,} fails in dotted_key with the brace at the cursor.
      c_.skip_whitespace();
      continue;
    }
    if (c_.peek() == '}') {
      c_.advance();
      return Value(std::move(table));
    }
    // Only spaces and tabs are skipped between the parts, so a line break here counts as a missing
    // brace and is reported at the opening one.
    if (c_.at_end() || c_.peek() == '\n' || c_.peek() == '\r') return c_.error_at(start, "unterminated inline table");
    return c_.error("expected ',' or '}' in an inline table");
  }
}

Result<Table*> Parser::open_header(const DottedKey& key, bool array_of_tables, std::size_t at) {
  const std::vector<std::string>& names = key.names;
  // Entries created on the way keep the name as it is spelled in this header, quotes included.
  auto named_key = [&](std::size_t i) {
    Key k(names[i]);
    k.repr_ = std::string(key.reprs[i]);
    return k;
  };
  TableLike* parent = &doc_.root_;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    Entry* entry = parent->find(names[i]);
    // The table is marked implicit because no header has defined it yet: [a.b] creates a this way,
    // and a later [a] may still claim it.
    if (!entry) entry = &parent->append(named_key(i), Item(Table::implicit_table()));
    if (Table* table = entry->value_.as_table()) {
      parent = table;
    } else if (ArrayOfTables* tables = entry->value_.as_array_of_tables()) {
      // A name that passes through an array of tables means its newest element, so [fruit.skin]
      // after two [[fruit]] headers goes into the second. The index needs a nonempty array, and a
      // header that creates one pushes an element right away.
      parent = &(*tables)[tables->size() - 1];
    } else {
      return c_.error_at(at, fmt::format("{} holds a value, not a table", quoted_path(names, i + 1)));
    }
  }

  const std::size_t last = names.size() - 1;
  Entry* entry = parent->find(names[last]);
  if (array_of_tables) {
    if (!entry) entry = &parent->append(named_key(last), Item(ArrayOfTables()));
    ArrayOfTables* tables = entry->value_.as_array_of_tables();
    if (!tables)
      return c_.error_at(
          at, fmt::format("{} is already defined and isn't an array of tables", quoted_path(names, names.size())));
    return &tables->push();
  }
  if (!entry) return parent->append(named_key(last), Item(Table())).value_.as_table();
  Table* table = entry->value_.as_table();
  // An existing table may be defined here once, and only if it is implicit. Clearing the flag
  // below makes a second [a] fail.
  if (!table || !table->implicit_)
    return c_.error_at(at, fmt::format("table {} is defined more than once", quoted_path(names, names.size())));
  table->implicit_ = false;
  return table;
}

// The table that a dotted key's last part goes into, creating the dotted
// tables on the way. A dotted key may add to a table only within the
// section that made it (TOML forbids reopening a table defined elsewhere).
Result<TableLike*> Parser::open_dotted(TableLike& base, const DottedKey& key, std::size_t position, std::size_t at) {
  const std::vector<std::string>& names = key.names;
  TableLike* table = &base;
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    Entry* entry = table->find(names[i]);
    if (!entry) {
      Key part(names[i]);
      part.repr_ = std::string(key.reprs[i]);
      // The base decides the kind of every table on the path: inline tables hold only inline
      // children, which are values, while others get ordinary tables.
      if (base.inline_) {
        InlineTable child;
        child.dotted_ = true;
        entry = &table->append(std::move(part), Item(Value(std::move(child))));
      } else {
        Table child = Table::dotted_table();
        child.position_ = position;
        child.section_ = section_;
        entry = &table->append(std::move(part), Item(std::move(child)));
      }
    }
    if (base.inline_) {
      InlineTable* child = entry->value_.as_inline_table();
      // Only a table made by a dotted key can grow: {a.b = 1, a.c = 2} works, but {a = {b = 1},
      // a.c = 2} fails because the braces have closed a.
      if (!child || !child->dotted_)
        return c_.error_at(at, fmt::format("{} is already defined", quoted_path(names, i + 1)));
      table = child;
      continue;
    }
    Table* child = entry->value_.as_table();
    if (!child) return c_.error_at(at, fmt::format("{} holds a value, not a table", quoted_path(names, i + 1)));
    if (child->implicit_) {
      // A table that was only implied by a header becomes a dotted one of this section: after
      // [a.b.c] and then [a], the key b.d = 1 takes over b. From then on the section test below
      // applies to it.
      child->implicit_ = false;
      child->set_dotted(true);
      child->section_ = section_;
      child->position_ = position;
    } else if (!child->dotted_ || child->section_ != section_) {
      return c_.error_at(at, fmt::format("table {} is defined elsewhere; dotted keys can't add to it here",
                                         quoted_path(names, i + 1)));
    }
    table = child;
  }
  return table;
}

}  // namespace zqv::toml::detail
