#pragma once
// Local models the user adds beside the catalog: a GGUF file on this
// computer, or one file of a model-hub repository. Which hub file is meant,
// what a local file is, and how either shows in the model list.

#include <filesystem>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/settings/models.hpp"

namespace zqv::runtime::home {

// The model hub's web address; a hub model's licence link is its
// repository page under it.
inline constexpr std::string_view kModelHubAddress = "https://huggingface.co";

// The one listed GGUF file that `pattern` names: a whole file name (ending in
// ".gguf", in any folder, any letter case) or a text the path contains.
// "hubNoGguf" {repo} (no GGUF file listed at all), "hubNoMatch",
// "hubSplitUnsupported", "hubAmbiguous" {count, files} (the matching paths,
// joined by ", "; one per line in the detail).
Result<json::Value> pick_hub_file(const json::Value& listing, std::string_view repo, std::string_view pattern);

// A new custom model from a local GGUF file: "modelFileUnreadable",
// "modelFileDamaged" {file} (cut short, as its header shows) or "notGguf".
// Its id is "file:" and 16 hex digits of the path's SHA-256.
Result<CustomModel> inspect_model_file(const std::filesystem::path& path);

// What a GGUF reader's refusal of the file at `path` tells the person:
// "modelFileDamaged" {file} for a file cut short, else "notGguf"; the
// reader's words are the detail.
Error gguf_refusal(const std::filesystem::path& path, const Error& error);

// The model-list entry of a custom model; sampling, invariants and thinking
// budget come from `base`.
ModelEntry custom_model_entry(const CustomModel& model, const ModelEntry& base);

// The name under which the local server offers a model: its display name in
// lower case, other characters than letters, digits and "." made "-".
std::string server_alias_for(std::string_view display_name);

}  // namespace zqv::runtime::home
