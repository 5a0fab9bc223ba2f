/*
 * Alternates stretches of untouched text with the replacement, resuming each search just past the
 * last occurrence.
 */
#include "zqv-core/text/replace.hpp"

namespace zqv::text {

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would be found without moving `start` on, so the loop would never end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace zqv::text
