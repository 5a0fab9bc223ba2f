#pragma once
// The add-ons page: one list of everything the agent can be given. The
// catalog's add-ons (built-in servers, remote servers, sandboxed tools,
// skill packs), add-ons got earlier that the catalog no longer offers, the
// other tool servers of the agent's configuration, the person's own skills
// and the agent's plugins, each with its state and what may be done with it.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-records/settings/tool_servers.hpp"
#include "zqv-runtime/addons/catalog.hpp"
#include "zqv-runtime/addons/installed.hpp"
#include "zqv-runtime/addons/views.hpp"
#include "zqv-runtime/home/skills.hpp"
#include "zqv-skills/front_matter.hpp"

namespace zqv::runtime::addons {

// What the page is built from, read beforehand.
struct PageSources {
  const Catalog* catalog = nullptr;
  std::vector<McpServerView> servers;  // the configuration's entries, file order
  std::vector<InstalledAddon> installed;
  std::vector<home::SkillSummary> skills;
  std::vector<skills::SkillConfigEntry> skill_config;
  std::vector<AddOnView> plugins;  // already made rows; empty while plugins are off
  CatalogInfo info;
  std::string language;
  std::string platform;
};

AddOnsView build_addons_page(const PageSources& sources);

// The row of one catalog item; none when it has no texts in the language
// nor in "en", or when a built-in server it stands for isn't configured.
std::optional<AddOnView> addon_view(const Item& item, const std::vector<McpServerView>& servers,
                                    const InstalledAddon* installed, std::string_view language,
                                    std::string_view platform);

// The person's own skills as rows, each switched on unless the skill
// configuration's last entry about it says otherwise.
std::vector<AddOnView> own_skill_items(const std::vector<home::SkillSummary>& skills,
                                       const std::vector<skills::SkillConfigEntry>& config);

// The page as the agent home holds it now: config.toml, its server table,
// the skills folder and the plugins. Fails only when the configuration or
// its server table can't be read.
Result<AddOnsView> read_addons_page(const std::filesystem::path& codex_home, const Catalog& catalog,
                                    std::vector<InstalledAddon> installed, CatalogInfo info, std::string_view language,
                                    std::string_view platform);

}  // namespace zqv::runtime::addons
