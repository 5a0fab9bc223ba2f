#pragma once
// The front matter of a SKILL.md file: a "---" line, "field: value" lines,
// and a closing "---" line before the body.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zqv::runtime::home {

struct FrontMatterSplit {
  std::string_view front_matter;
  std::string_view body;
};

// Only a text that begins with "---\n" has front matter; it ends at the next
// "\n---\n", or at a final "\n---" (then the body is empty).
std::optional<FrontMatterSplit> split_front_matter(std::string_view text);

// The value of the first line "<field>:" (a trailing "\r" dropped), trimmed;
// a JSON string literal is decoded, any other value loses its surrounding
// quote characters. None when no line names the field.
std::optional<std::string> front_matter_field(std::string_view front_matter, std::string_view field);

}  // namespace zqv::runtime::home
