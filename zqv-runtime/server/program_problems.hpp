#pragma once
// What the person is told when a llama.cpp program can't be used: which one,
// where the app looked for it, and the build the app needs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/problem/problem.hpp"

namespace zqv::runtime::server {

// The build named is the one the app's arguments are written for
// (kLlamaCppBuild, launch_args.hpp).

// "runtimeMissing" {path, program, folder, build}: `program` (a path) isn't
// there or doesn't start.
Problem runtime_missing(const std::filesystem::path& program, std::string detail);

// "runtimeTooOld" {program, argument, build}: the program refused an argument.
Problem runtime_too_old(const std::filesystem::path& program, std::string argument, std::string detail);

// No file at `program` (what a build without that program leaves).
bool program_absent(const std::filesystem::path& program);

// "modelFileDamaged" with llama.cpp's own line as the detail, when a
// program's output says the model file is cut short or corrupted.
std::optional<Problem> damaged_model(const std::vector<std::string>& lines);

}  // namespace zqv::runtime::server
