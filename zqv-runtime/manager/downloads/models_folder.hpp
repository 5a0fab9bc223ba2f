#pragma once
// Whether a folder can be the models folder. Downloads make their files
// there, so the app must be able to create a file in it, which is found out
// by creating one; a folder it can't write to still serves the model files
// it already holds.

#include <filesystem>

#include "zqv-core/base/result.hpp"

namespace zqv::runtime {

enum class ModelsFolderUse {
  downloads,  // models are read from it and downloaded to it
  read_only,  // it holds model files, but downloads can't go there
};

// The folder's use, made first when it isn't there. "modelsDirUnusable"
// {path, reason}: "badPath" for a path the system can't take (told before
// any file is looked at), "notWhole" for one that isn't whole, "cantMake"
// for a folder that can't be made, "notFolder" where a file is in the way,
// "systemFolder" for one of the system's own (/proc, /sys), and
// "notWritable" for one the app can't create a file in that holds no model
// file; the system's message, where there is one, is its detail.
Result<ModelsFolderUse> check_models_folder(const std::filesystem::path& folder);

}  // namespace zqv::runtime
