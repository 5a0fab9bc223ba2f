/*
 * Implements edits and typed access for the tree of tables, arrays and values. Edits pass trivia
 * between neighbours, so the space beside a bracket stays there when the first or last element
 * changes. Inserting in a table first converts the item if the table is inline, then gives it the
 * replaced item's layout or fits it in as the new last entry; removing takes the entry out, then
 * hands on the trivia worth keeping. Unset trivia may be filled in from a neighbour, while trivia
 * set to empty text counts as chosen. Pointers and references handed out point into vectors, so
 * adding or removing entries can invalidate them.
 */
#include "zqv-core/toml/item.hpp"

#include <algorithm>
#include <cassert>

namespace zqv::toml {

namespace {

bool has_newline(const std::optional<Trivia>& trivia) { return trivia && trivia->text.find('\n') != std::string::npos; }

// Set but empty, which differs from unset: an element given this has a layout of its own, with no
// text in it.
const Trivia kNoTrivia{"", true};

// Declared ahead because the conversions call each other: a table converts its items, and an item
// may be a table again.
Item inline_item(Item&& item);

Value inline_value(Table&& table) {
  InlineTable out;
  out.set_dotted(table.is_dotted());
  // Keys are rebuilt from their names alone, so the comment lines above them and their spelling in
  // the file don't come along.
  for (Entry& entry : table) out.insert(entry.key().name(), inline_item(std::move(entry.value())));
  return Value(std::move(out));
}

Value inline_value(ArrayOfTables&& tables) {
  Array out;
  for (Table& table : tables) {
    Value element = inline_value(std::move(table));
    // An element of an array has no key in front of it to write dotted parts after, so it can't
    // stay dotted.
    element.as_inline_table()->set_dotted(false);
    out.push(std::move(element));
  }
  return Value(std::move(out));
}

// What an inline table can hold: values only.
Item inline_item(Item&& item) {
  if (Table* table = item.as_table()) return inline_value(std::move(*table));
  if (ArrayOfTables* tables = item.as_array_of_tables()) return inline_value(std::move(*tables));
  return std::move(item);
}

}  // namespace

// ---- Array ----

Array::Array() = default;
// These are defaulted here and not in the header because Value is still incomplete where Array is
// declared, and the vector needs the whole type to copy or destroy its elements.
Array::Array(const Array&) = default;
Array::Array(Array&&) noexcept = default;
Array& Array::operator=(const Array&) = default;
Array& Array::operator=(Array&&) noexcept = default;
Array::~Array() = default;

std::size_t Array::size() const { return values_.size(); }
bool Array::empty() const { return values_.empty(); }
// Unchecked: the index must be below size().
Value& Array::operator[](std::size_t index) { return values_[index]; }
const Value& Array::operator[](std::size_t index) const { return values_[index]; }
std::vector<Value>::iterator Array::begin() { return values_.begin(); }
std::vector<Value>::iterator Array::end() { return values_.end(); }
std::vector<Value>::const_iterator Array::begin() const { return values_.begin(); }
std::vector<Value>::const_iterator Array::end() const { return values_.end(); }

Value& Array::push(Value value) {
  // A value that brings any decor is appended as it is, and its neighbours keep theirs.
  if (!value.decor().is_default()) return values_.emplace_back(std::move(value));
  if (values_.empty()) {
    // "[ ]" becomes "[ 1 ]".
    if (trailing_ && !trailing_->text.empty() && !has_newline(trailing_)) {
      value.decor() = Decor(trailing_, trailing_);
      trailing_.reset();
    }
    return values_.emplace_back(std::move(value));
  }
  // This reference and the one to its prefix point into the vector, so both are used up before the
  // emplace_back at the end, which may reallocate.
  Value& last = values_.back();
  const std::optional<Trivia>& last_prefix = last.decor().prefix_trivia();
  if (has_newline(last_prefix)) {
    // One element per line: the new one gets the same indentation.
    const std::string& text = last_prefix->text;
    // Only the part from the last line break on is copied, so a comment in the old prefix isn't
    // repeated: " # one\n    " gives "\n    ".
    value.decor().set_prefix_trivia(Trivia{text.substr(text.rfind('\n')), last_prefix->verbatim});
  } else if (values_.size() >= 2 && last_prefix) {
    value.decor().set_prefix_trivia(last_prefix);
  } else {
    value.decor().set_prefix(" ");
  }
  // In "[ 1, 2 ]" the space before "]" is the suffix of 2. It goes to the new 3, and 2 gets an
  // empty one, which gives "[ 1, 2, 3 ]". After a trailing comma that space is in trailing_ and
  // can stay.
  if (!trailing_comma_) {
    // What stood before "]" moves behind the new last element.
    value.decor().set_suffix_trivia(last.decor().suffix_trivia());
    if (last.decor().suffix_trivia()) last.decor().set_suffix_trivia(kNoTrivia);
  }
  return values_.emplace_back(std::move(value));
}

void Array::remove(std::size_t index) {
  assert(index < values_.size());
  // Moved out first, because its prefix and suffix are still needed once the slot is erased.
  Value removed = std::move(values_[index]);
  values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(index));
  const std::size_t count = values_.size();
  const std::optional<Trivia>& prefix = removed.decor().prefix_trivia();

  if (has_newline(prefix)) {
    // One element per line: its lines go; the comment that trailed the
    // element before it, on that element's line, stays.
    const std::string head = prefix->text.substr(0, prefix->text.find('\n'));
    auto keep_head = [&](std::optional<Trivia> following) {
      if (has_newline(following)) following->text = head + following->text.substr(following->text.find('\n'));
      return following;
    };
    if (index < count) {
      values_[index].decor().set_prefix_trivia(keep_head(values_[index].decor().prefix_trivia()));
    } else {
      // The last element has no successor, so the text after its comma is in trailing_ and gets
      // the same treatment.
      trailing_ = keep_head(trailing_);
    }
  } else if (index == 0 && count > 0) {
    // The new first element takes the space after "[": "[1, 2]" becomes "[2]" and not "[ 2]".
    values_[0].decor().set_prefix_trivia(prefix);
  }
  // count is the size after the erase, so this is the removal of the last element. Its suffix was
  // the space before "]" and goes to the new last one: "[ 1, 2 ]" becomes "[ 1 ]".
  if (index == count && count > 0 && !trailing_comma_) {
    values_[count - 1].decor().set_suffix_trivia(removed.decor().suffix_trivia());
  }
  // An empty array has no element that a comma could follow.
  if (count == 0) trailing_comma_ = false;
}

// ---- TableLike ----

TableLike::TableLike(bool inline_table) : inline_(inline_table) {}
// Defaulted here for the same reason as Array's: Entry is incomplete where the header declares
// TableLike.
TableLike::TableLike(const TableLike&) = default;
TableLike::TableLike(TableLike&&) noexcept = default;
TableLike& TableLike::operator=(const TableLike&) = default;
TableLike& TableLike::operator=(TableLike&&) noexcept = default;
TableLike::~TableLike() = default;

std::size_t TableLike::size() const { return entries_.size(); }
bool TableLike::empty() const { return entries_.empty(); }
bool TableLike::contains(std::string_view key) const { return find(key) != nullptr; }
TableLike::iterator TableLike::begin() { return entries_.begin(); }
TableLike::iterator TableLike::end() { return entries_.end(); }
TableLike::const_iterator TableLike::begin() const { return entries_.begin(); }
TableLike::const_iterator TableLike::end() const { return entries_.end(); }

Entry* TableLike::find(std::string_view key) { return const_cast<Entry*>(std::as_const(*this).find(key)); }

// A linear search in entry order, comparing the plain name and not the spelling in the file, so a
// key written with quotes is found without them.
const Entry* TableLike::find(std::string_view key) const {
  for (const Entry& entry : entries_)
    if (entry.key_.name() == key) return &entry;
  return nullptr;
}

Item* TableLike::get(std::string_view key) {
  Entry* entry = find(key);
  return entry ? &entry->value_ : nullptr;
}

const Item* TableLike::get(std::string_view key) const {
  const Entry* entry = find(key);
  return entry ? &entry->value_ : nullptr;
}

Key* TableLike::key(std::string_view key) {
  Entry* entry = find(key);
  return entry ? &entry->key_ : nullptr;
}

const Key* TableLike::key(std::string_view key) const {
  const Entry* entry = find(key);
  return entry ? &entry->key_ : nullptr;
}

std::vector<std::string> TableLike::keys() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const Entry& entry : entries_) names.push_back(entry.key_.name());
  return names;
}

// Doesn't look for duplicates: the caller must know that the key is absent, as insert does after
// its find.
Entry& TableLike::append(Key key, Item item) { return entries_.emplace_back(std::move(key), std::move(item)); }

Item& TableLike::insert(std::string_view key, Item item) {
  assert(!item.is_none());
  // Comes before the lookup, so that a replacement and a new entry are both plain values in an
  // inline table.
  if (inline_) item = inline_item(std::move(item));
  if (Entry* entry = find(key)) {
    // Must run before the assignment below, which destroys the old item whose layout is read here.
    adopt_layout(*entry, item);
    entry->value_ = std::move(item);
    return entry->value_;
  }
  // Must run before the append, while the last entry is still the one that the new item will
  // follow.
  if (inline_) fit_inline_entry(item);
  // A table written as dotted keys gets its new sub-tables in the same style.
  if (Table* table = item.as_table(); table && dotted_ && !table->position_) {
    table->set_implicit(false);
    table->set_dotted(true);
  }
  return append(Key(std::string(key)), std::move(item)).value_;
}

// A replacement takes over the layout of what it replaces unless it brings
// its own: a value keeps the old spacing and comment, a table the old
// header's comments, and either keeps the old place in the file.
void TableLike::adopt_layout(Entry& entry, Item& replacement) {
  const Item& old = entry.value_;
  // Each side is filled on its own: a value that sets only its prefix still takes over the old
  // suffix, and with it the comment at the end of the line.
  auto fill_unset = [](Decor& decor, const Decor& from) {
    if (!decor.prefix_trivia()) decor.set_prefix_trivia(from.prefix_trivia());
    if (!decor.suffix_trivia()) decor.set_suffix_trivia(from.suffix_trivia());
  };
  if (Value* value = replacement.as_value()) {
    if (const Value* old_value = old.as_value()) {
      fill_unset(value->decor(), old_value->decor());
    } else if (const Table* old_table = old.as_table(); old_table && !entry.position_) {
      // A value in place of a table turns into a key-value line, whose place is kept in the entry,
      // while a table keeps its place in itself. The branch below goes the other way.
      entry.position_ = old_table->position_;
    }
  } else if (Table* table = replacement.as_table()) {
    const Table* old_table = old.as_table();
    if (!table->position_) table->position_ = old_table ? old_table->position_ : entry.position_;
    if (old_table) fill_unset(table->decor(), old_table->decor());
  }
}

// A new last entry of an inline table takes over the space before "}".
void TableLike::fit_inline_entry(Item& item) {
  Value* value = item.as_value();
  if (!value || value->decor().suffix_trivia()) return;
  if (entries_.empty()) {
    // "{ }" becomes "{ a = 1 }"; "{}" gets the usual spacing.
    if (trailing_ && !trailing_->text.empty() && !has_newline(trailing_)) value->decor().set_suffix_trivia(trailing_);
    // Cleared in either case: the space now belongs to the value, or there was none worth keeping.
    trailing_.reset();
    return;
  }
  Value* last = entries_.back().value_.as_value();
  // A dotted table as the last entry keeps its layout untouched.
  if (!last || (last->as_inline_table() && last->as_inline_table()->dotted_)) return;
  if (!last->decor().suffix_trivia()) return;
  // In "{ a = 1 }" the space before "}" is the suffix of 1. It moves to the new value, and 1 gets
  // an empty suffix, so that no space is left before the comma.
  value->decor().set_suffix_trivia(last->decor().suffix_trivia());
  last->decor().set_suffix_trivia(kNoTrivia);
}

Item& TableLike::get_or_insert(std::string_view key, Item item) {
  // An existing item is returned whatever its kind, so a caller that needs a table still has to
  // check for one.
  if (Entry* entry = find(key)) return entry->value_;
  return insert(key, std::move(item));
}

std::optional<Item> TableLike::remove(std::string_view key) {
  auto it =
      std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) { return entry.key_.name() == key; });
  if (it == entries_.end()) return std::nullopt;
  const auto index = static_cast<std::size_t>(it - entries_.begin());
  // The whole entry is kept past the erase: the helpers below read its trivia, and its item is the
  // return value.
  Entry removed = std::move(*it);
  entries_.erase(it);
  if (inline_) {
    close_inline_gap(index, removed);
  } else if (removed.value_.is_value()) {
    keep_detached_comments(removed);
  }
  return std::move(removed.value_);
}

// Comment lines above a removed key-value line that a blank line sets apart
// from it describe more than that line: they move to the next line of the
// table, or to the end of its body.
void TableLike::keep_detached_comments(const Entry& removed) {
  const std::optional<Trivia>& prefix = removed.key_.decor().prefix_trivia();
  // A line without a place in the file wasn't read from it, and there is no telling which line
  // comes next.
  if (!prefix || !removed.position_) return;
  // With the prefix "# a\n\n# b\n" the detached part is "# a\n\n", while "# b" sits right above
  // the key and goes with it. Zero means that nothing is set apart.
  const std::size_t end = end_of_last_blank_line(prefix->text);
  if (end == 0) return;
  const Trivia detached{prefix->text.substr(0, end), prefix->verbatim};
  const bool has_comment = detached.text.find('#') != std::string::npos;

  Entry* next = nullptr;
  for (Entry& entry : entries_) {
    // Picks the nearest key-value line further down the file, by place and not by entry order:
    // after removing place 4 from 2, 4, 9 and 6, that is 6.
    if (!entry.value_.is_value() || !entry.position_ || *entry.position_ < *removed.position_) continue;
    if (!next || *entry.position_ < *next->position_) next = &entry;
  }
  if (next) {
    // The blank line that set the paragraph apart stays, but never doubles.
    const std::optional<Trivia>& old = next->key_.decor().prefix_trivia();
    const std::string& rest = old ? old->text : kNoTrivia.text;
    const std::size_t rest_blank = starting_blank_lines(rest);
    // Only blank lines would move, and the next line already starts with one.
    if (!has_comment && rest_blank > 0) return;
    // The detached text ends in a blank line, so those at the start of the next prefix are cut: "#
    // a\n\n" and "\n# c\n" join to "# a\n\n# c\n".
    next->key_.decor().set_prefix_trivia(
        Trivia::join(detached, Trivia{rest.substr(rest_blank), old ? old->verbatim : true}));
  } else if (has_comment && !dotted_) {
    // Goes in front of what is already there, which earlier removals left from lines further down.
    // Blank lines without a comment are dropped.
    trailing_ = trailing_ ? Trivia::join(detached, *trailing_) : detached;
  }
}

// Keeps the space after "{" and before "}" when the first or last entry goes.
void TableLike::close_inline_gap(std::size_t index, const Entry& removed) {
  const Value* value = removed.value_.as_value();
  if (entries_.empty()) {
    // The space after "{" is the first key's prefix, so "{ a = 1 }" becomes "{ }".
    trailing_ = removed.key_.decor().prefix_trivia();
    return;
  }
  if (index == 0) entries_.front().key_.decor().set_prefix_trivia(removed.key_.decor().prefix_trivia());
  // The space before "}" is the last value's suffix: taking b out of "{ a = 1, b = 2 }" hands it
  // to 1 and leaves "{ a = 1 }".
  if (index == entries_.size() && value) {
    if (Value* last = entries_.back().value_.as_value())
      last->decor().set_suffix_trivia(value->decor().suffix_trivia());
  }
}

bool TableLike::rename(std::string_view from, std::string_view to) {
  Entry* entry = find(from);
  if (!entry || (from != to && find(to))) return false;
  entry->key_.name_ = std::string(to);
  // The old spelling must go, as it still shows the old name. Renaming a key to itself succeeds
  // and drops the spelling too.
  entry->key_.repr_.reset();
  return true;
}

InlineTable::InlineTable() : TableLike(true) {}

Table::Table() : TableLike(false) {}

Table Table::implicit_table() {
  Table table;
  table.implicit_ = true;
  return table;
}

Table Table::dotted_table() {
  Table table;
  table.set_dotted(true);
  return table;
}

// ---- Value ----

Value::Value(std::string text) : data_(std::move(text)) {}
Value::Value(std::string_view text) : data_(std::string(text)) {}
// Needed for string literals: without it a pointer would convert to bool in preference to a string
// class. The text must not be null.
Value::Value(const char* text) : data_(std::string(text)) {}
Value::Value(std::int64_t number) : data_(number) {}
Value::Value(double number) : data_(number) {}
Value::Value(bool flag) : data_(flag) {}
Value::Value(Datetime when) : data_(std::move(when)) {}
Value::Value(Array array) : data_(std::move(array)) {}
Value::Value(InlineTable table) : data_(std::move(table)) {}
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// The cast relies on Kind listing its names in the order of the variant's alternatives: a double
// has index 2, which is Float. Change both together.
Kind Value::kind() const { return static_cast<Kind>(data_.index()); }
const std::string* Value::as_string() const { return std::get_if<std::string>(&data_); }

std::optional<std::int64_t> Value::as_integer() const {
  if (const auto* n = std::get_if<std::int64_t>(&data_)) return *n;
  return std::nullopt;
}

std::optional<double> Value::as_float() const {
  // Matches the stored type exactly: the integer 3 gives nothing here, and the caller must ask for
  // as_integer as well to accept both.
  if (const auto* n = std::get_if<double>(&data_)) return *n;
  return std::nullopt;
}

std::optional<bool> Value::as_bool() const {
  if (const auto* b = std::get_if<bool>(&data_)) return *b;
  return std::nullopt;
}

const Datetime* Value::as_datetime() const { return std::get_if<Datetime>(&data_); }
Array* Value::as_array() { return std::get_if<Array>(&data_); }
const Array* Value::as_array() const { return std::get_if<Array>(&data_); }
InlineTable* Value::as_inline_table() { return std::get_if<InlineTable>(&data_); }
const InlineTable* Value::as_inline_table() const { return std::get_if<InlineTable>(&data_); }

// ---- Item ----

Item::Item() = default;
Item::Item(Value value) : data_(std::move(value)) {}
Item::Item(Table table) : data_(std::move(table)) {}
Item::Item(ArrayOfTables tables) : data_(std::move(tables)) {}
Item::Item(const Item&) = default;
Item::Item(Item&&) noexcept = default;
Item& Item::operator=(const Item&) = default;
Item& Item::operator=(Item&&) noexcept = default;
Item::~Item() = default;

// True for a default-constructed item, which TableLike::insert doesn't accept.
bool Item::is_none() const { return std::holds_alternative<std::monostate>(data_); }
bool Item::is_value() const { return std::holds_alternative<Value>(data_); }
bool Item::is_table() const { return std::holds_alternative<Table>(data_); }
bool Item::is_array_of_tables() const { return std::holds_alternative<ArrayOfTables>(data_); }

Value* Item::as_value() { return std::get_if<Value>(&data_); }
const Value* Item::as_value() const { return std::get_if<Value>(&data_); }
Table* Item::as_table() { return std::get_if<Table>(&data_); }
const Table* Item::as_table() const { return std::get_if<Table>(&data_); }
ArrayOfTables* Item::as_array_of_tables() { return std::get_if<ArrayOfTables>(&data_); }
const ArrayOfTables* Item::as_array_of_tables() const { return std::get_if<ArrayOfTables>(&data_); }

InlineTable* Item::as_inline_table() {
  Value* value = as_value();
  return value ? value->as_inline_table() : nullptr;
}

const InlineTable* Item::as_inline_table() const {
  const Value* value = as_value();
  return value ? value->as_inline_table() : nullptr;
}

Array* Item::as_array() {
  Value* value = as_value();
  return value ? value->as_array() : nullptr;
}

const Array* Item::as_array() const {
  const Value* value = as_value();
  return value ? value->as_array() : nullptr;
}

// An array of tables gives null, so a lookup by keys stops there and its elements have to be
// reached by index.
TableLike* Item::as_table_like() {
  if (Table* table = as_table()) return table;
  return as_inline_table();
}

const TableLike* Item::as_table_like() const {
  if (const Table* table = as_table()) return table;
  return as_inline_table();
}

const std::string* Item::as_string() const {
  const Value* value = as_value();
  return value ? value->as_string() : nullptr;
}

std::optional<std::int64_t> Item::as_integer() const {
  const Value* value = as_value();
  return value ? value->as_integer() : std::nullopt;
}

std::optional<double> Item::as_float() const {
  const Value* value = as_value();
  return value ? value->as_float() : std::nullopt;
}

std::optional<bool> Item::as_bool() const {
  const Value* value = as_value();
  return value ? value->as_bool() : std::nullopt;
}

const Datetime* Item::as_datetime() const {
  const Value* value = as_value();
  return value ? value->as_datetime() : nullptr;
}

// Null means either that this is no table or that the key is absent.
Item* Item::get(std::string_view key) {
  TableLike* table = as_table_like();
  return table ? table->get(key) : nullptr;
}

const Item* Item::get(std::string_view key) const {
  const TableLike* table = as_table_like();
  return table ? table->get(key) : nullptr;
}

}  // namespace zqv::toml
