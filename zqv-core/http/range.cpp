/*
 * Writes Range values and parses Content-Range values from left to right, each helper consuming
 * what it accepts so that the next check sees only the rest.
 */
#include "zqv-core/http/range.hpp"

#include <charconv>

namespace zqv::http {
namespace {

// Consumes a run of decimal digits from the front of `text`.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Fails on no digits, on a sign and on a number too big for 64 bits.
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

bool take(std::string_view& text, char c) {
  if (text.empty() || text.front() != c) return false;
  text.remove_prefix(1);
  return true;
}

}  // namespace

std::string byte_range(std::uint64_t first, std::optional<std::uint64_t> last) {
  std::string value = "bytes=" + std::to_string(first) + "-";
  if (last) value += std::to_string(*last);
  return value;
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  constexpr std::string_view kUnit = "bytes ";
  if (!value.starts_with(kUnit)) return std::nullopt;
  value.remove_prefix(kUnit.size());

  ContentRange range;
  auto first = take_number(value);
  if (!first || !take(value, '-')) return std::nullopt;
  auto last = take_number(value);
  if (!last || !take(value, '/') || *last < *first) return std::nullopt;
  range.first = *first;
  range.last = *last;
  // The total stays unset here, so last has nothing to be checked against.
  if (value == "*") return range;
  auto total = take_number(value);
  // Trailing text is refused. As last is inclusive, 0-99/100 passes and 0-100/100 fails.
  if (!total || !value.empty() || *last >= *total) return std::nullopt;
  range.total = *total;
  return range;
}

}  // namespace zqv::http
