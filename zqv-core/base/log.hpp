#pragma once
// Logging: single lines on standard error, each with its component's bracketed
// prefix ("[runtime] ", "[hub] "). No levels. Never log a secret.

#include <string_view>

#include <fmt/format.h>

namespace zqv::log {

// Writes prefix + text + "\n" in one call, so lines from threads never interleave.
void line(std::string_view prefix, std::string_view text);

template <class... Args>
void write(std::string_view prefix, fmt::format_string<Args...> format, Args&&... args) {
  line(prefix, fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace zqv::log
