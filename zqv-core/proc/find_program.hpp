#pragma once
// Finding the program to run. A name with a "/" is a path; a bare name is
// looked up in the given folders, or on PATH when none are given. Only
// executable regular files count. Callers that need to tell the user a
// program is missing check with this before spawning.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::proc {

// Fails with "program not found: <name>" when there is no such program.
Result<std::filesystem::path> find_program(std::string_view name,
                                           const std::vector<std::filesystem::path>& folders = {});

// The folders of a PATH-style list. Empty entries are dropped: they would
// mean "the current folder", which must never be searched implicitly.
std::vector<std::filesystem::path> split_search_path(std::string_view list);

bool is_executable_file(const std::filesystem::path& path);

}  // namespace zqv::proc
