#pragma once
// Replacing every occurrence of one text by another: placeholders such as
// "{name}" in a message, "{{arch}}" in an address, or a secret in a log line.

#include <string>
#include <string_view>

namespace zqv::text {

// Each `from` in `text` replaced by `to`, from left to right; what a
// replacement puts in is not searched again. An empty `from` changes nothing.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

}  // namespace zqv::text
