#pragma once
// ASCII-only lower case: the web role's comparisons of header values, host
// names and page markers are ASCII by definition.

#include <string>
#include <string_view>

namespace zqv::web {

inline std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace zqv::web
