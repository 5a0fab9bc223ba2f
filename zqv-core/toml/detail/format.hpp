#pragma once
// How the editor spells new keys and values.

#include <string>
#include <string_view>
#include <vector>

namespace zqv::toml::detail {

// A bare key when the name allows one, else a basic string.
std::string format_key(std::string_view name);
// Keys joined by dots: `servers."my.host"`.
std::string format_key_path(const std::vector<std::string>& names);
// A basic string: quotes, backslashes and control characters escaped, and
// bytes that aren't UTF-8 replaced by U+FFFD so the file stays readable.
std::string format_string(std::string_view text);
// The shortest text that reads back to the same double: "1.0", "1e+300",
// "inf", "-nan".
std::string format_float(double number);

}  // namespace zqv::toml::detail
