#pragma once
// The tag that starts the window's lines in the log.

#include <string_view>

namespace zqv::shell {

inline constexpr std::string_view kShellLog = "[shell] ";

}  // namespace zqv::shell
