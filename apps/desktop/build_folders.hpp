#pragma once
// Where this build's sources and build folder lie, written at configure time
// into a generated source of its own (apps/desktop/build_folders.cpp.in):
// they differ in every clone, so no other unit holds them and every other
// object is the same in each clone of a commit.

#include <string_view>

namespace zqv::desktop::build_folders {
extern const std::string_view kSourceRoot;
extern const std::string_view kBuildRoot;
}  // namespace zqv::desktop::build_folders
