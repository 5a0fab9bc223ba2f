#pragma once
// Content: JSON parsed into a buffered tree that forgets nothing the record
// readers may need. Objects keep every member in text order, repeats
// included; numbers keep whether they were written as a non-negative integer,
// a negative integer or a fraction; every node remembers where it stood in the
// text so that reading errors can name a line and column.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::json {

struct Content {
  enum class Kind : std::uint8_t { null, boolean, u64, i64, f64, string, array, object };
  struct Member;

  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t u64 = 0;          // Kind::u64
  std::int64_t i64 = 0;           // Kind::i64 (always negative)
  double f64 = 0;                 // Kind::f64
  std::string string;             // Kind::string
  std::vector<Content> elements;  // Kind::array
  std::vector<Member> members;    // Kind::object, in text order
  // Byte offsets in the source text: the first byte of the value and one past
  // its last byte. Zero for content that did not come from text.
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct Content::Member {
  std::string key;
  std::size_t key_end = 0;  // one past the key's closing quote
  Content value;
};

// Parses text into Content under the same syntax rules as json::parse.
Result<Content> parse_content(std::string_view text);

// Value <-> Content. A Value's non-negative integers become Kind::u64; an
// object with repeated members keeps the last one when turned into a Value.
Content content_of(const Value& value);
Value value_of(const Content& content);

}  // namespace zqv::json
