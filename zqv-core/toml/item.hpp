#pragma once
// The syntax tree of a TOML document, made for editing. Every item keeps the
// trivia it was read with and its place in the file, so an untouched document
// prints back byte for byte and an edited one keeps everything around the
// edit as the user wrote it.
//
//   Item        nothing | Value | Table | ArrayOfTables     (what a table holds)
//   Value       string | integer | float | boolean | datetime | Array | InlineTable
//   Table       a table written with a [header]; an implicit one, only named by
//               deeper headers ([a.b] implies a); or a dotted one, written as
//               "a.b = 1" lines in its parent's body
//   InlineTable "{ a = 1 }"; dotted inside another inline table for "{ a.b = 1 }"
//
// New items print in the usual TOML style: `key = value` lines, inline arrays
// "[1, 2]", inline tables "{ a = 1, b = "x" }", and a blank line before a new
// [table]. A table or key-value line added to a table is written after the
// ones already there.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "zqv-core/toml/datetime.hpp"
#include "zqv-core/toml/trivia.hpp"

namespace zqv::toml {

class Value;
class Item;
class Entry;

namespace detail {
class Parser;
class Printer;
}  // namespace detail

// A key of a table. Its decor is that of its key-value line: the prefix holds
// the comment lines and indentation above and before the key, the suffix the
// space before "=".
class Key {
 public:
  explicit Key(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  Decor& decor() { return decor_; }
  const Decor& decor() const { return decor_; }

 private:
  friend class detail::Parser;
  friend class detail::Printer;
  friend class TableLike;  // renames keys

  std::string name_;
  std::optional<std::string> repr_;  // spelling in the file, quotes included
  Decor decor_;
  // A dotted key-value line as read: the text of the parts before this key
  // ("a . b . ") and their names. The printer uses the text while the line
  // still sits in tables of those names.
  std::string dotted_text_;
  std::vector<std::string> dotted_names_;
};

// The kinds of Value, in the order of its alternatives.
enum class Kind { String, Integer, Float, Boolean, Datetime, Array, InlineTable };

// "[1, 2, 3]": values, each with the trivia before and after it (line breaks
// and comments included in a multi-line array).
class Array {
 public:
  Array();
  Array(const Array&);
  Array(Array&&) noexcept;
  Array& operator=(const Array&);
  Array& operator=(Array&&) noexcept;
  ~Array();

  std::size_t size() const;
  bool empty() const;
  Value& operator[](std::size_t index);
  const Value& operator[](std::size_t index) const;

  // Appends in the layout of the elements before it (one per line in a
  // multi-line array, after ", " in a one-line one).
  Value& push(Value value);
  // Removes an element with its comma and its own comments.
  void remove(std::size_t index);

  std::vector<Value>::iterator begin();
  std::vector<Value>::iterator end();
  std::vector<Value>::const_iterator begin() const;
  std::vector<Value>::const_iterator end() const;

 private:
  friend class detail::Parser;
  friend class detail::Printer;

  std::vector<Value> values_;
  std::optional<Trivia> trailing_;  // after the last element and its comma
  bool trailing_comma_ = false;
};

// The keys of a table, standard or inline, in document order.
class TableLike {
 public:
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  std::size_t size() const;
  bool empty() const;
  bool contains(std::string_view key) const;
  Item* get(std::string_view key);
  const Item* get(std::string_view key) const;
  // The key itself, for the decor of its line.
  Key* key(std::string_view key);
  const Key* key(std::string_view key) const;
  std::vector<std::string> keys() const;

  // Sets `key`. An existing key keeps its place, its line's comments and,
  // when the new item carries no decor of its own, the old item's decor and
  // place in the file (a replaced value keeps its spacing and its trailing
  // comment). A new key goes after the others. An inline table turns a table
  // it is given into an inline table. `item` must hold something.
  Item& insert(std::string_view key, Item item);
  // The item at `key`, first inserting `item` when the key is absent.
  Item& get_or_insert(std::string_view key, Item item);
  // Removes `key` and returns what it held. A key-value line goes with the
  // comment lines directly above it; comments that a blank line sets apart
  // stay in the file. A table goes with its header's comments and its
  // sub-tables.
  std::optional<Item> remove(std::string_view key);
  // Renames a key in place. False when `from` is absent or `to` exists.
  bool rename(std::string_view from, std::string_view to);

  // A dotted table is written as "a.b = 1" lines in its parent.
  bool is_dotted() const { return dotted_; }
  void set_dotted(bool dotted) { dotted_ = dotted; }

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;

 protected:
  explicit TableLike(bool inline_table);
  TableLike(const TableLike&);
  TableLike(TableLike&&) noexcept;
  TableLike& operator=(const TableLike&);
  TableLike& operator=(TableLike&&) noexcept;
  ~TableLike();

 private:
  friend class detail::Parser;
  friend class detail::Printer;

  Entry* find(std::string_view key);
  const Entry* find(std::string_view key) const;
  Entry& append(Key key, Item item);

  void adopt_layout(Entry& entry, Item& replacement);
  void keep_detached_comments(const Entry& removed);
  void close_inline_gap(std::size_t index, const Entry& removed);
  void fit_inline_entry(Item& item);

  std::vector<Entry> entries_;
  bool inline_ = false;
  bool dotted_ = false;
  std::optional<std::size_t> position_;  // place in the file
  std::uint32_t section_ = 0;            // parser: where a dotted table began
  // After the last key: the space inside the braces of an empty inline
  // table; comments a removal left at the end of a standard table's body.
  std::optional<Trivia> trailing_;
};

// "{ a = 1, b = 2 }".
class InlineTable : public TableLike {
 public:
  InlineTable();
};

// A standard table. Its decor is that of its header line: the prefix holds
// the blank and comment lines above "[name]", the suffix what follows "]"
// on that line.
class Table : public TableLike {
 public:
  Table();
  // A table that prints no header of its own while it holds no key-value
  // lines ("[a.b]" alone leaves "a" implicit).
  static Table implicit_table();
  // A table written as dotted keys in its parent's body.
  static Table dotted_table();

  bool is_implicit() const { return implicit_; }
  void set_implicit(bool implicit) { implicit_ = implicit; }
  Decor& decor() { return decor_; }
  const Decor& decor() const { return decor_; }

 private:
  friend class detail::Parser;
  friend class detail::Printer;

  Decor decor_;
  bool implicit_ = false;
  std::string header_text_;  // between the brackets, as read
  std::vector<std::string> header_names_;
  std::optional<std::string> newline_;  // after the header; "" at the end of the file
};

// "[[name]]" tables in order.
class ArrayOfTables {
 public:
  std::size_t size() const { return tables_.size(); }
  bool empty() const { return tables_.empty(); }
  Table& operator[](std::size_t index) { return tables_[index]; }
  const Table& operator[](std::size_t index) const { return tables_[index]; }
  Table& push(Table table = Table()) { return tables_.emplace_back(std::move(table)); }
  void remove(std::size_t index) { tables_.erase(tables_.begin() + static_cast<std::ptrdiff_t>(index)); }

  std::vector<Table>::iterator begin() { return tables_.begin(); }
  std::vector<Table>::iterator end() { return tables_.end(); }
  std::vector<Table>::const_iterator begin() const { return tables_.begin(); }
  std::vector<Table>::const_iterator end() const { return tables_.end(); }

 private:
  std::vector<Table> tables_;
};

class Value {
 public:
  Value(std::string text);
  Value(std::string_view text);
  Value(const char* text);
  Value(std::int64_t number);
  // Any integer type whose values all fit in 64 signed bits.
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, std::int64_t> &&
             (std::is_signed_v<T> || sizeof(T) < sizeof(std::int64_t)))
  Value(T number) : Value(static_cast<std::int64_t>(number)) {}
  Value(double number);
  Value(bool flag);
  Value(Datetime when);
  Value(Array array);
  Value(InlineTable table);

  Value(const Value&);
  Value(Value&&) noexcept;
  Value& operator=(const Value&);
  Value& operator=(Value&&) noexcept;
  ~Value();

  Kind kind() const;
  const std::string* as_string() const;
  std::optional<std::int64_t> as_integer() const;
  std::optional<double> as_float() const;
  std::optional<bool> as_bool() const;
  const Datetime* as_datetime() const;
  Array* as_array();
  const Array* as_array() const;
  InlineTable* as_inline_table();
  const InlineTable* as_inline_table() const;

  // Space before the value (after "=" or "[") and after it (before a line's
  // comment, a comma or a closing bracket, comments included).
  Decor& decor() { return decor_; }
  const Decor& decor() const { return decor_; }

 private:
  friend class detail::Parser;
  friend class detail::Printer;

  std::variant<std::string, std::int64_t, double, bool, Datetime, Array, InlineTable> data_;
  std::optional<std::string> repr_;  // a scalar's text as read
  Decor decor_;
};

class Item {
 public:
  Item();  // nothing
  Item(Value value);
  Item(Table table);
  Item(ArrayOfTables tables);
  template <class T>
    requires(std::constructible_from<Value, T &&> && !std::same_as<std::remove_cvref_t<T>, Value> &&
             !std::same_as<std::remove_cvref_t<T>, Item>)
  Item(T&& value) : Item(Value(std::forward<T>(value))) {}

  Item(const Item&);
  Item(Item&&) noexcept;
  Item& operator=(const Item&);
  Item& operator=(Item&&) noexcept;
  ~Item();

  bool is_none() const;
  bool is_value() const;
  bool is_table() const;
  bool is_array_of_tables() const;

  Value* as_value();
  const Value* as_value() const;
  Table* as_table();
  const Table* as_table() const;
  ArrayOfTables* as_array_of_tables();
  const ArrayOfTables* as_array_of_tables() const;
  InlineTable* as_inline_table();
  const InlineTable* as_inline_table() const;
  Array* as_array();
  const Array* as_array() const;
  // A standard table or an inline table.
  TableLike* as_table_like();
  const TableLike* as_table_like() const;

  const std::string* as_string() const;
  std::optional<std::int64_t> as_integer() const;
  std::optional<double> as_float() const;
  std::optional<bool> as_bool() const;
  const Datetime* as_datetime() const;

  // The item at `key` when this is a table or an inline table.
  Item* get(std::string_view key);
  const Item* get(std::string_view key) const;

 private:
  std::variant<std::monostate, Value, Table, ArrayOfTables> data_;
};

// One key of a table with what it holds.
class Entry {
 public:
  Entry(Key key, Item value) : key_(std::move(key)), value_(std::move(value)) {}

  const Key& key() const { return key_; }
  Key& key() { return key_; }
  const Item& value() const { return value_; }
  Item& value() { return value_; }

 private:
  friend class detail::Parser;
  friend class detail::Printer;
  friend class TableLike;

  Key key_;
  Item value_;
  std::optional<std::size_t> position_;  // place in the file of a key-value line
  std::optional<std::string> newline_;   // its line break as read; "" at the end of the file
};

}  // namespace zqv::toml
