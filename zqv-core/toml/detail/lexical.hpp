#pragma once
// The parser's lexical layer: a cursor over the source that reports errors
// with line and column, and scanners for TOML's tokens. Internal to the
// editor.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/toml/item.hpp"

namespace zqv::toml::detail {

class Cursor {
 public:
  explicit Cursor(std::string_view src) : src_(src) {}

  std::string_view source() const { return src_; }
  std::size_t pos() const { return pos_; }
  void set_pos(std::size_t pos) { pos_ = pos; }
  bool at_end() const { return pos_ >= src_.size(); }
  // The byte `ahead` places on, or '\0' past the end.
  char peek(std::size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0'; }
  bool starts_with(std::string_view text) const { return src_.substr(pos_).starts_with(text); }
  void advance(std::size_t count = 1) { pos_ += count; }
  std::string_view since(std::size_t start) const { return src_.substr(start, pos_ - start); }

  // Spaces and tabs.
  void skip_whitespace();
  // A line break ("\n" or "\r\n") at the cursor, consumed; empty when none.
  std::string_view take_newline();

  // "line L, column C: message", the column counted in characters.
  Failure error(std::string_view message) const { return error_at(pos_, message); }
  Failure error_at(std::size_t at, std::string_view message) const;

 private:
  std::string_view src_;
  std::size_t pos_ = 0;
};

// Length of the well-formed UTF-8 sequence that `text` starts with, 0 when
// it starts with a malformed one (or is empty).
std::size_t utf8_sequence_length(std::string_view text);
// Offset of the first byte that isn't well-formed UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

// Each scanner starts at its token's first character and leaves the cursor
// after it.
Result<void> scan_comment(Cursor& c);  // "#..." up to the line break
Result<std::string> scan_bare_key(Cursor& c);
Result<std::string> scan_basic_string(Cursor& c);       // "..."
Result<std::string> scan_literal_string(Cursor& c);     // '...'
Result<std::string> scan_multiline_basic(Cursor& c);    // """..."""
Result<std::string> scan_multiline_literal(Cursor& c);  // '''...'''
// Integers, floats and the four date and time kinds.
Result<Value> scan_number_or_datetime(Cursor& c);

}  // namespace zqv::toml::detail
