#pragma once
// Keeping the three traces of installed add-ons in step: "registry.json",
// the agent's "config.toml" (one "zq-" + id entry per add-on that brings a
// server) and the skills index "skills.json" with the built-in "skills"
// entry that points at it. Every operation here reads the files afresh; the
// caller holds the add-on lock around each one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-runtime/addons/archive.hpp"
#include "zqv-runtime/addons/installed.hpp"
#include "zqv-runtime/addons/plan.hpp"
#include "zqv-runtime/home/addon_servers.hpp"
#include "zqv-runtime/home/agent_home.hpp"

namespace zqv::runtime::addons {

struct AddonContext {
  std::filesystem::path addons_dir;
  std::filesystem::path codex_home;
  std::vector<std::string> keys;             // the add-on service's
  std::optional<home::McpLaunch> tool_host;  // the "--tools" role; none in a build without one
  std::optional<home::McpLaunch> skills_role;
  std::string approval_mode;  // of add-on servers: "prompt" or "approve"
};

// The installed list; a registry that can't be loaded counts as empty.
std::vector<InstalledAddon> load_installed(const AddonContext& context);

// What an installed add-on gives the agent: a remote server's entry, a
// launch of the tool host for its tool, or nothing.
using ServerEntry = std::variant<std::monostate, RemoteServerEntry, home::ToolLaunch>;
ServerEntry addon_server_entry(const AddonContext& context, std::string_view id, const Got& got);

// Writes the add-on's entry as the record says (enabled or not); without a
// record, or when it gives nothing, removes any "zq-" + id entry.
Result<void> give_addon_to_codex(const AddonContext& context, std::string_view id, const Got* got);

// "skills.json" in the add-ons folder: the index the "skills" role reads.
std::filesystem::path skills_index_path(const std::filesystem::path& addons_dir);

// Writes "skills.json" from the list when its text changes; with nothing to
// list and no file to bring up to date, no file is made.
Result<void> write_skills_index(const AddonContext& context, const std::vector<InstalledAddon>& installed);

// The index as write_skills_index writes it, and the built-in "skills" entry.
Result<void> refresh_skills(const AddonContext& context, const std::vector<InstalledAddon>& installed);

Result<void> set_addon_enabled(const AddonContext& context, std::string_view id, bool enabled);
Result<void> remove_addon(const AddonContext& context, std::string_view id);

// The Marketplace's address servers that config.toml holds under their
// "zq-" names but the registry doesn't know (its record was lost): recorded
// as got at `now`, on or off as the entry is. Only a catalog item that is an
// address server and nothing to download, whose address is the entry's byte
// for byte, is recorded.
Result<void> record_marketplace_servers(const AddonContext& context, const Catalog& catalog, std::uint64_t now);

// At start-up: the Marketplace's servers recorded, every installed add-on
// given to the agent again (switched off when its files changed) and the
// skills rewritten; failures are logged.
void restore_addons(const AddonContext& context, const Catalog& catalog, std::uint64_t now);

// Before an install: 0 nothing to fetch, 1 an update of an installed
// add-on, 2 an install or a repair. Problems: "addonNeedsNewerApp" ("this
// build has no tool host"), "skillsFull".
Result<int> addon_install_state(const AddonContext& context, const InstallRequest& request);

// The install road once the archives are fetched and checked: the slot
// check, the version folders, the registry, the server entry and the skills,
// each failure undone as far as it got.
struct CheckedParts {
  std::optional<UnpackedPack> pack;
  std::optional<UnpackedTool> tool;
  std::optional<std::string> runtime;  // the installed runtime component's id
};
Result<void> record_addon_install(const AddonContext& context, const InstallRequest& request, const CheckedParts& parts,
                                  std::uint64_t now);

}  // namespace zqv::runtime::addons
