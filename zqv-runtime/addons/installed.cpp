/*
 * Checks the folders of each registry entry and derives from the results what may be enabled and
 * which skills go into the index. The list from collect_sorted_items carries the results, and the
 * other functions read them there without repeating a check. They therefore describe the folders
 * as they were at that call, and the list must be collected again after a change. Its order
 * matters too: it decides which add-on keeps a contested skill name.
 */
#include "zqv-runtime/addons/installed.hpp"

#include <algorithm>
#include <set>

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addons/archive.hpp"
#include "zqv-runtime/addons/problems.hpp"

namespace zqv::runtime::addons {
namespace {

FolderCheck<skills::Pack> check_pack(const std::filesystem::path& addons_dir, const std::string& id, const Got& got,
                                     const std::vector<std::string>& keys) {
  if (!got.pack) return std::monostate{};
  // Tested before pack_dir joins the two to a path. An entry that breaks the naming rules stays in
  // the list as an unhealthy add-on, and its folder is not looked at.
  if (!safe_addon_id(id) || !safe_addon_version(got.version)) return std::string("not an add-on's id and version");
  Result<skills::CheckedPack> checked =
      skills::check_installed_pack(pack_dir(addons_dir, id, got.version), keys, *got.pack);
  if (!checked) return checked.error().message();
  return std::move(checked->pack);
}

FolderCheck<tools::Tool> check_tool(const std::filesystem::path& addons_dir, const std::string& id, const Got& got,
                                    const std::vector<std::string>& keys) {
  if (!got.tool) return std::monostate{};
  if (!safe_addon_id(id) || !safe_addon_version(got.version)) return std::string("not an add-on's id and version");
  Result<tools::LoadedTool> loaded = tools::load_tool_folder(tool_dir(addons_dir, id, got.version), keys, *got.tool);
  if (!loaded) return loaded.error().message();
  return std::move(loaded->manifest.tool);
}

}  // namespace

std::vector<InstalledAddon> collect_sorted_items(const std::map<std::string, Got>& items,
                                                 const std::filesystem::path& addons_dir,
                                                 const std::vector<std::string>& keys) {
  std::vector<InstalledAddon> out;
  for (const auto& [id, got] : items)
    out.push_back({id, got, check_pack(addons_dir, id, got, keys), check_tool(addons_dir, id, got, keys)});
  std::stable_sort(out.begin(), out.end(), [](const InstalledAddon& a, const InstalledAddon& b) {
    // Equal times fall back to the id, so the order is the same on each run.
    if (a.got.got_at != b.got.got_at) return a.got.got_at < b.got.got_at;
    return a.id < b.id;
  });
  return out;
}

std::size_t skill_slots_left(const std::vector<InstalledAddon>& installed, std::string_view id) {
  std::size_t used = 0;
  // The add-on asked about is left out, so the answer doesn't depend on whether it is already
  // enabled. When the others use 12 skills, 3 are left.
  for (const InstalledAddon& addon : installed)
    if (addon.id != id && addon.got.enabled && addon.healthy()) used += addon.skill_count();
  // The counts are unsigned: with 17 used, 15 - 17 would wrap to a huge number instead of leaving
  // no slots.
  return used > kMaxAddonSkills ? 0 : kMaxAddonSkills - used;
}

Result<void> check_addon_can_enable(const std::vector<InstalledAddon>& installed, std::string_view id) {
  const auto found =
      std::find_if(installed.begin(), installed.end(), [&](const InstalledAddon& a) { return a.id == id; });
  if (found == installed.end()) return addon_unknown(id);
  // The tool goes first, so its text is the one reported when both checks failed.
  if (const std::string* text = std::get_if<std::string>(&found->tool_check))
    return fail(Problem("packChanged").with_detail(*text).into_error());
  // An add-on without a pack needs no slots and passes even when all 15 are taken.
  if (std::holds_alternative<std::monostate>(found->pack_check)) return {};
  if (const std::string* text = std::get_if<std::string>(&found->pack_check))
    return fail(Problem("packChanged").with_detail(*text).into_error());
  // An exact fit passes: with 3 slots left, a pack of 3 skills can be enabled and one of 4 can't.
  if (skill_slots_left(installed, id) >= found->skill_count()) return {};
  return skills_full();
}

skills::Index build_skills_index(const std::filesystem::path& agent_home, const std::filesystem::path& addons_dir,
                                 const std::vector<InstalledAddon>& installed) {
  skills::Index index{skills::kIndexSchema, agent_home, {}};
  std::set<std::string> names;
  for (const InstalledAddon& addon : installed) {
    const skills::Pack* pack = addon.pack();
    if (!addon.got.enabled || !addon.healthy() || pack == nullptr || !addon.got.pack) continue;
    for (const skills::pack::Skill& skill : pack->skills) {
      std::string name(skills::skill_name_from_uri(skill));
      if (!names.insert(name).second) continue;
      // Read before the push, so positions 0 to 14 are listed. Later skills still enter the index,
      // marked as not listed, and a skipped name uses up no position.
      const bool listed = index.skills.size() < kMaxAddonSkills;
      index.skills.push_back({std::move(name), skills::skill_description(skill), listed,
                              skills::skill_file_paths(skill), addon.id, addon.got.version, addon.got.item.publisher,
                              pack_dir(addons_dir, addon.id, addon.got.version), *addon.got.pack});
    }
  }
  return index;
}

}  // namespace zqv::runtime::addons
