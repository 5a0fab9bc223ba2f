#pragma once
// The installed add-ons as the rest of the runtime sees them: each registry
// entry with the result of checking its pack and tool folders again, the
// limit on skills from enabled packs, and the skills index built from them.

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-runtime/addons/registry.hpp"
#include "zqv-skills/index.hpp"
#include "zqv-skills/pack.hpp"
#include "zqv-tools/manifest.hpp"

namespace zqv::runtime::addons {

// At most this many skills from enabled packs.
inline constexpr std::size_t kMaxAddonSkills = 15;

// A folder check: not made (the add-on has no such part), passed, or the
// refusal's text.
template <class T>
using FolderCheck = std::variant<std::monostate, T, std::string>;

struct InstalledAddon {
  std::string id;
  Got got;
  FolderCheck<skills::Pack> pack_check;
  FolderCheck<tools::Tool> tool_check;

  bool healthy() const {
    return !std::holds_alternative<std::string>(pack_check) && !std::holds_alternative<std::string>(tool_check);
  }
  const skills::Pack* pack() const { return std::get_if<skills::Pack>(&pack_check); }
  std::size_t skill_count() const { return pack() == nullptr ? 0 : pack()->skills.size(); }
};

// One entry per registry item, checked against its folders, sorted by the
// time it was got and then by id.
std::vector<InstalledAddon> collect_sorted_items(const std::map<std::string, Got>& items,
                                                 const std::filesystem::path& addons_dir,
                                                 const std::vector<std::string>& keys);

// The skills other enabled, healthy add-ons leave free for `id`.
std::size_t skill_slots_left(const std::vector<InstalledAddon>& installed, std::string_view id);

// Problems: "addonUnknown" (param "id"), "packChanged" (the check's text),
// "skillsFull" (param "max").
Result<void> check_addon_can_enable(const std::vector<InstalledAddon>& installed, std::string_view id);

// The skills of the enabled, healthy packs in list order; a name already
// taken by an earlier add-on is skipped; the first 15 are listed.
skills::Index build_skills_index(const std::filesystem::path& agent_home, const std::filesystem::path& addons_dir,
                                 const std::vector<InstalledAddon>& installed);

}  // namespace zqv::runtime::addons
