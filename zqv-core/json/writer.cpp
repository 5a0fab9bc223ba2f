/*
 * Turns JSON events and whole values into compact text, indented text or a Value tree. The text
 * writers share their scalar methods, which first call separate() to place any comma or line break
 * and then append the formatted scalar. IndentedWriter takes its place from the last byte written
 * instead of a stack of states, while ValueBuilder keeps a stack of open containers and asks
 * slot() where the next value goes. Inside an object, key() must come before each value.
 */
#include "zqv-core/json/writer.hpp"

#include <cmath>
#include <type_traits>

#include "zqv-core/json/detail/compact_text.hpp"
#include "zqv-core/json/format.hpp"

namespace zqv::json {
namespace {

// Walks a generic value through a writer. Templated on the concrete (final)
// writer so that the calls are direct.
template <class W>
void write_value(W& w, const Value& v) {
  switch (v.type()) {
    case Value::value_t::object:
      w.begin_object();
      for (const auto& [k, item] : v.get_ref<const Value::object_t&>()) {
        w.key(k);
        write_value(w, item);
      }
      w.end_object();
      return;
    case Value::value_t::array:
      w.begin_array();
      for (const Value& item : v.get_ref<const Value::array_t&>()) write_value(w, item);
      w.end_array();
      return;
    case Value::value_t::string: w.string(v.get_ref<const Value::string_t&>()); return;
    case Value::value_t::boolean: w.boolean(v.get<bool>()); return;
    case Value::value_t::number_unsigned: w.u64(v.get<std::uint64_t>()); return;
    case Value::value_t::number_integer: w.i64(v.get<std::int64_t>()); return;
    case Value::value_t::number_float: w.f64(v.get<double>()); return;
    // Binary and discarded values have no JSON text, so they are written as null.
    case Value::value_t::null:
    case Value::value_t::binary:
    case Value::value_t::discarded: w.null(); return;
  }
}

}  // namespace

// ---- the text writers' scalars ----

template <class W>
void TextWriter<W>::null() {
  separate();
  out_.append("null");
}
template <class W>
void TextWriter<W>::boolean(bool b) {
  separate();
  out_.append(b ? "true" : "false");
}
template <class W>
void TextWriter<W>::u64(std::uint64_t n) {
  separate();
  format::append_u64(out_, n);
}
template <class W>
void TextWriter<W>::i64(std::int64_t n) {
  separate();
  format::append_i64(out_, n);
}
template <class W>
void TextWriter<W>::f64(double x) {
  separate();
  format::append_f64(out_, x);
}
template <class W>
void TextWriter<W>::string(std::string_view s) {
  separate();
  format::append_quoted(out_, s);
}
template <class W>
void TextWriter<W>::value(const Value& v) {
  // Compact output hands the whole tree to append_compact after placing the separator; the
  // indented form needs the walk, as each nested item depends on the depth.
  if constexpr (std::is_same_v<W, CompactWriter>) {
    separate();
    append_compact(out_, v);
  } else {
    write_value(static_cast<W&>(*this), v);
  }
}

// The method bodies live in this file, so both writers must be instantiated here for other files
// to link against them.
template class TextWriter<CompactWriter>;
template class TextWriter<IndentedWriter>;

// ---- CompactWriter ----

void CompactWriter::key(std::string_view key) {
  // A finished value never ends in '{', as strings end in a quote, so that byte means that the
  // object has no members yet.
  if (out_.back() != '{') out_.push_back(',');
  format::append_quoted(out_, key);
  out_.push_back(':');
}

// ---- IndentedWriter ----
// The last byte written tells where we are: '{' or '[' right after an
// opening (nothing written inside yet), ' ' right after "key": ", anything
// else after a finished value.

void IndentedWriter::newline_indent() {
  out_.push_back('\n');
  out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
}

void IndentedWriter::separate() {
  // No text yet means this is the outermost value, which gets neither comma nor line break.
  if (out_.empty()) return;
  const char last = out_.back();
  if (last == ' ') return;
  if (last != '[') out_.push_back(',');
  newline_indent();
}

void IndentedWriter::open(char bracket) {
  separate();
  out_.push_back(bracket);
  ++depth_;
}

void IndentedWriter::close(char bracket) {
  // The depth drops first so that the closing bracket lines up with the line that opened it.
  --depth_;
  const char last = out_.back();
  if (last != '{' && last != '[') newline_indent();
  out_.push_back(bracket);
}

void IndentedWriter::key(std::string_view key) {
  if (out_.back() != '{') out_.push_back(',');
  newline_indent();
  format::append_quoted(out_, key);
  out_.append(": ");
}

// ---- ValueBuilder ----

Value& ValueBuilder::slot() {
  // With nothing open, the value is the root itself.
  if (open_.empty()) return root_;
  Value& top = *open_.back();
  if (top.is_object()) {
    auto& members = top.get_ref<Value::object_t&>();
    // A repeated key gets its old value replaced by null, which the caller then overwrites, so the
    // last one wins.
    return members.insert_or_assign(std::move(key_), Value()).first->second;
  }
  auto& elements = top.get_ref<Value::array_t&>();
  // Growing an array may move its elements, but only the innermost open container grows, so the
  // pointers in open_ to containers still being filled stay valid.
  elements.emplace_back();
  return elements.back();
}

void ValueBuilder::begin_object() {
  Value& v = slot();
  v = Value::object();
  open_.push_back(&v);
}

void ValueBuilder::begin_array() {
  Value& v = slot();
  v = Value::array();
  open_.push_back(&v);
}

void ValueBuilder::i64(std::int64_t n) {
  // Non-negative numbers are stored as unsigned, so 5 has the same kind whether it came through
  // i64 or u64.
  if (n >= 0) slot() = static_cast<std::uint64_t>(n);
  else slot() = n;
}

void ValueBuilder::f64(double x) {
  // NaN and infinities become null here, so the tree agrees with the text writers.
  if (std::isfinite(x)) slot() = x;
  else slot() = nullptr;
}

// ---- whole values ----

std::string to_compact(const Value& value) {
  std::string text;
  append_compact(text, value);
  return text;
}

std::string to_indented(const Value& value) {
  IndentedWriter w;
  write_value(w, value);
  return w.take();
}

}  // namespace zqv::json
