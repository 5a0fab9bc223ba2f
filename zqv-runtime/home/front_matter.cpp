/*
 * Cuts a text into front matter and body, then looks up single fields line by line. The split
 * returns views into the caller's text, which must outlive them; a field's value is a copy.
 */
#include "zqv-runtime/home/front_matter.hpp"

#include "zqv-core/json/value.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::runtime::home {

std::optional<FrontMatterSplit> split_front_matter(std::string_view text) {
  constexpr std::string_view open = "---\n";
  if (!text.starts_with(open)) return std::nullopt;
  if (const std::size_t close = text.find("\n---\n", open.size()); close != std::string_view::npos)
    return FrontMatterSplit{text.substr(open.size(), close - open.size()), text.substr(close + 5)};
  // "---\n---" has 7 bytes and one line feed serving both markers; without the length test, 7 - 4
  // - 4 would wrap around.
  if (text.size() >= 8 && text.ends_with("\n---"))
    return FrontMatterSplit{text.substr(open.size(), text.size() - open.size() - 4), {}};
  return std::nullopt;
}

std::optional<std::string> front_matter_field(std::string_view front_matter, std::string_view field) {
  std::size_t start = 0;
  while (start <= front_matter.size()) {
    const std::size_t end = front_matter.find('\n', start);
    std::string_view line = front_matter.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The name must start the line and touch its colon, so "name : x" and indented lines don't
    // match.
    if (line.starts_with(field) && line.substr(field.size()).starts_with(':')) {
      const std::string_view value = text::trim(line.substr(field.size() + 1));
      // A value that doesn't decode as a JSON string falls through to the plain trimming of quotes
      // below.
      if (value.starts_with('"')) {
        Result<json::Value> decoded = json::parse(value);
        if (decoded && decoded->is_string()) return decoded->get<std::string>();
      }
      const std::size_t first = value.find_first_not_of("\"'");
      // A field that is empty or holds only quotes is present, hence an empty string rather than
      // none.
      if (first == std::string_view::npos) return std::string();
      const std::size_t last = value.find_last_not_of("\"'");
      return std::string(value.substr(first, last - first + 1));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace zqv::runtime::home
