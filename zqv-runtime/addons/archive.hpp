#pragma once
// Skill pack and sandboxed tool archives: opened in memory, refused unless
// they are exactly a pack or a tool of the expected shape, signed by a
// trusted key and the very add-on the catalog names; then written as one
// folder per add-on id and version under the add-ons folder, built under
// ".new-" + id and moved into place by a rename.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-runtime/addons/catalog.hpp"
#include "zqv-skills/pack.hpp"
#include "zqv-tools/manifest.hpp"

namespace zqv::runtime::addons {

// What a pack archive may unpack to, all files together.
inline constexpr std::uint64_t kPackBudget = 4 * 1024 * 1024;
inline constexpr std::uint64_t kToolManifestLimit = 64 * 1024;

struct UnpackedPack {
  std::string manifest_bytes;                // "pack.json" as stored
  skills::CheckedPack pack;                  // the verified manifest and its approved digest
  std::map<std::string, std::string> files;  // every other file by its path
};

struct UnpackedTool {
  std::string manifest_bytes;  // "tool.json" as stored
  tools::ToolManifest tool;    // the verified manifest and its approved digest
  std::string component_bytes;
};

// Problems: "packRefused" with the reason as detail, "addonNeedsNewerApp".
Result<UnpackedPack> unpack_pack(std::string_view archive, const std::vector<std::string>& keys, const Item& item,
                                 const SkillPackPart& part);
Result<UnpackedTool> unpack_tool(std::string_view archive, const std::vector<std::string>& keys, const Item& item,
                                 const SandboxedServerPart& part);

// Whether an id and a version may name folders: the item-name and version
// rules of the manifests. Anything else is never joined to a path.
bool safe_addon_id(std::string_view id);
bool safe_addon_version(std::string_view version);

std::filesystem::path pack_dir(const std::filesystem::path& addons_dir, std::string_view id, std::string_view version);
std::filesystem::path tool_dir(const std::filesystem::path& addons_dir, std::string_view id, std::string_view version);

// A version folder just moved into place. When it replaced a folder of the
// same version, that folder waits under ".old-" + id until the change is
// kept or undone.
struct PlacedFolder {
  std::filesystem::path target;
  std::optional<std::filesystem::path> aside;
};
Result<PlacedFolder> write_pack_folder(const std::filesystem::path& addons_dir, const UnpackedPack& pack);
Result<PlacedFolder> write_tool_folder(const std::filesystem::path& addons_dir, const UnpackedTool& tool);
// Drops the replaced folder.
void keep_placed(const PlacedFolder& placed);
// Removes the new folder and puts the replaced one back.
void undo_placed(const PlacedFolder& placed);

// Removes the version folders of an add-on except `keep`; with no version
// to keep, the id's folder too. Errors are ignored; an id or version that
// breaks the naming rules removes nothing.
void remove_addon_versions(const std::filesystem::path& addons_dir, std::string_view id,
                           const std::optional<std::string>& keep);
void remove_tool_versions(const std::filesystem::path& addons_dir, std::string_view id,
                          const std::optional<std::string>& keep);

// The name in double quotes, with C-style escapes for quotes, backslashes
// and bytes outside printable ASCII.
std::string quoted_name(std::string_view name);

}  // namespace zqv::runtime::addons
