#pragma once
// Errors from failed system calls on files, worded the same way everywhere:
// "couldn't <action> <path>: <system message>".

#include <filesystem>
#include <string>
#include <string_view>

#include "zqv-core/base/error.hpp"

namespace zqv::fs {

// The system's text for an errno value.
std::string system_message(int err);

Error os_error(std::string_view action, const std::filesystem::path& path, int err);

}  // namespace zqv::fs
