#pragma once
// Readers of a model-hub repository's file listing: JSON objects whose
// "path" names a file of the repository.

#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/json/value.hpp"

namespace zqv::runtime::home {

// A model file the user may pick: a text "path" ending in ".gguf" (as
// written) whose lower-cased form holds no "mmproj" (vision projectors).
bool hub_gguf_listed(const json::Value& entry);
// The lower-cased "path" is `wanted` or ends with "/" + `wanted`.
bool hub_file_matches_name(std::string_view wanted, const json::Value& entry);
// The lower-cased "path" contains `wanted`.
bool hub_file_contains(std::string_view wanted, const json::Value& entry);

// The "path" of each entry, in order; empty for an entry without a text one.
std::vector<std::string> hub_file_paths(const json::Value& listing);

}  // namespace zqv::runtime::home
