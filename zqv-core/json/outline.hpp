#pragma once
// The top level of a JSON object without the tree below it: for lines that
// are read often and mostly passed on as they are, where building every
// value would be the whole cost. The text is checked under json::parse's
// syntax rules all the same, so a line the outline accepts parses.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::json {

struct OutlineMember {
  std::string name;
  std::optional<std::string> text;  // the value, when it is a string
  std::string_view source;          // the value as it stands in the text outlined (borrowed from it)
};

// An object's members in text order, repeats kept (json::parse keeps the
// last of them). Nothing for a text that is JSON but not an object.
using Outline = std::optional<std::vector<OutlineMember>>;

Result<Outline> outline(std::string_view text);

// An object's outline, and the outline of the object under its member
// `name` (the last of that name, as json::parse keeps it), read in one
// pass; `nested` is none when that member is missing or not an object.
// Nothing for a text that is JSON but not an object.
struct NestedOutline {
  std::vector<OutlineMember> members;
  std::optional<std::vector<OutlineMember>> nested;
};
Result<std::optional<NestedOutline>> outline_nested(std::string_view text, std::string_view name);

// The last member of that name, as json::parse would keep it.
const OutlineMember* find_member(const std::vector<OutlineMember>& members, std::string_view name);

}  // namespace zqv::json
