#pragma once
// The encoding a charset label names, by the WHATWG Encoding standard's
// table: "latin1", "ISO-8859-1" and "ascii" all name windows-1252.

#include <optional>
#include <string>
#include <string_view>

namespace zqv::text {

// The encoding's name ("UTF-8", "windows-1252", "Shift_JIS"...), or none
// when the label names no encoding. ASCII case and surrounding white space
// don't count.
std::optional<std::string> encoding_for_label(std::string_view label);

}  // namespace zqv::text
