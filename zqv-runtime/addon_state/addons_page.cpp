/*
 * Turns the catalog, the installed records, the agent's configuration and its skills into one list
 * of rows. read_addons_page does the reading and fills a PageSources, from which build_addons_page
 * makes the page. Catalog items come first, then installed add-ons the catalog no longer offers.
 * addon_view makes both kinds of row and takes the state from installed_values when there is a
 * record, from other_values when there is none. The remaining tool servers come after these,
 * because the rows made so far decide which server names are already shown. Skills and plugins
 * close the list.
 */
#include "zqv-runtime/addon_state/addons_page.hpp"

#include <algorithm>
#include <set>

#include "zqv-runtime/addons/plan.hpp"
#include "zqv-runtime/home/config_file.hpp"
#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-runtime/home/model_lists.hpp"

namespace zqv::runtime::addons {
namespace {

// The pointer goes into the caller's vector, so it holds only while that vector is left unchanged.
// Null means that no entry has the name.
const McpServerView* find_server(const std::vector<McpServerView>& servers, std::string_view name) {
  const auto it = std::find_if(servers.begin(), servers.end(), [&](const McpServerView& s) { return s.name == name; });
  return it == servers.end() ? nullptr : &*it;
}

// Falls back from the asked language to "en". Null when the item has neither, and addon_view then
// makes no row.
const ItemText* texts_for(const Item& item, std::string_view language) {
  if (auto it = item.text.find(std::string(language)); it != item.text.end()) return &it->second;
  if (auto it = item.text.find("en"); it != item.text.end()) return &it->second;
  return nullptr;
}

// Decides whether a catalog item may be joined with an installed record. build_addons_page asks
// this in both of its passes, and the two must agree: otherwise a record could get two rows or
// none.
bool installable(const AddonPlan& plan) { return plan_extras(plan) != nullptr; }

bool has_server_part(const Item& item) {
  return std::any_of(item.provides.begin(), item.provides.end(), [](const Part& p) {
    return std::holds_alternative<RemoteServerPart>(p) || std::holds_alternative<SandboxedServerPart>(p);
  });
}

// The first remote server part decides and later ones aren't looked at: a skill pack followed by a
// remote part with oauth gives true, and an item without a remote part gives false.
bool signs_in(const Item& item) {
  for (const Part& part : item.provides)
    if (const auto* remote = std::get_if<RemoteServerPart>(&part)) return remote->auth == RemoteAuth::oauth;
  return false;
}

// Gives each kind at most once, tools before skills. An item with a remote server and a skill pack
// gives {tools, skills}, a pack alone {skills}, and an item without parts an empty list.
std::vector<AddOnCapability> kinds_of(const Item& item) {
  std::vector<AddOnCapability> kinds;
  const auto any = [&](auto pred) { return std::any_of(item.provides.begin(), item.provides.end(), pred); };
  if (any([](const Part& p) {
        return std::holds_alternative<BuiltinPart>(p) || std::holds_alternative<RemoteServerPart>(p) ||
               std::holds_alternative<SandboxedServerPart>(p);
      }))
    kinds.push_back(AddOnCapability::tools);
  if (any([](const Part& p) { return std::holds_alternative<SkillPackPart>(p); }))
    kinds.push_back(AddOnCapability::skills);
  return kinds;
}

bool offer_is_free(const Offer& offer) { return std::holds_alternative<Free>(offer); }

// The state, switch and parts of a row, by the first case that applies.
struct RowValues {
  // The defaults describe an add-on that can be got but isn't there yet: off, with no switch and
  // nothing to remove. The functions below set only what differs.
  AddOnState state = AddOnState::available;
  bool enabled = false;
  Toggle toggle = Toggle::none;
  bool remove = false;
  bool sign_in = false;
  std::vector<AddOnKind> parts;
  bool update = false;
};

// Two items meet here: the one saved in the record tells what was really got (sign-in, server
// part), while the one passed in gives the id and the version and offer to compare for an update.
RowValues installed_values(const Item& item, const AddonPlan& plan, const std::vector<McpServerView>& servers,
                           const InstalledAddon& installed, std::string_view platform) {
  const Item& saved = installed.got.item;
  const std::string server = addon_server_name(item.id);
  RowValues v;
  const bool intact = installed.healthy();
  v.state = intact ? AddOnState::installed : AddOnState::changed;
  // Changed files take the switch away and leave the row off, but it can still be removed.
  v.toggle = intact ? Toggle::runtime : Toggle::none;
  v.remove = true;
  v.sign_in = signs_in(saved);
  if (intact) {
    v.enabled = installed.got.enabled;
    if (has_server_part(saved)) {
      const McpServerView* entry = find_server(servers, server);
      // The row is on only when record and configuration agree. With the record on but the "zq-"
      // entry missing or disabled, it shows as off.
      v.enabled = v.enabled && entry != nullptr && entry->enabled;
    }
  }
  if (has_server_part(saved)) v.parts.push_back(ServerPiece{server});
  // Versions are compared for being different, not for order, so a lower catalog version counts as
  // an update too. The offer must also be free and made for this platform.
  v.update = installable(plan) && installed.got.version != item.version && offer_is_free(item.offer) &&
             item_offered_on_platform(item, platform);
  return v;
}

// For items without an installed record. The order of the cases matters: a built-in is settled by
// its own servers, an unusable plan ends before any server lookup, and a leftover entry is found
// before the item is called available.
std::optional<RowValues> other_values(const Item& item, const AddonPlan& plan,
                                      const std::vector<McpServerView>& servers, std::string_view platform) {
  RowValues v;
  if (const auto* builtin = std::get_if<BuiltinPlan>(&plan)) {
    v.state = AddOnState::installed;
    v.enabled = true;
    v.toggle = Toggle::runtime;
    for (const std::string& name : builtin->servers) {
      const McpServerView* entry = find_server(servers, name);
      // One missing server, or one of that name that isn't built in, drops the whole row,
      // including the parts gathered so far.
      if (entry == nullptr || !entry->builtin) return std::nullopt;
      // Several servers share one switch: two enabled and one disabled show as off.
      v.enabled = v.enabled && entry->enabled;
      v.parts.push_back(ServerPiece{name});
    }
    return v;
  }
  if (std::holds_alternative<UnusablePlan>(plan)) {
    v.state = AddOnState::unsupported;
    return v;
  }
  const auto* remote = std::get_if<RemotePlan>(&plan);
  v.sign_in = remote != nullptr && remote->oauth;
  const std::string server = addon_server_name(item.id);
  // The configuration holds an entry under this add-on's name, though no record explains it. The
  // row is then "changed" and offers only removal, so the entry can be cleared away.
  if ((remote != nullptr || std::holds_alternative<SandboxedPlan>(plan)) && find_server(servers, server)) {
    v.state = AddOnState::changed;
    v.remove = true;
    v.parts.push_back(ServerPiece{server});
    return v;
  }
  v.state = item_offered_on_platform(item, platform) ? AddOnState::available : AddOnState::other_computer;
  return v;
}

AddOnView server_row(const McpServerView& server) {
  AddOnView row;
  // The prefix keeps a server's id apart from that of a skill with the same name: "server:notes"
  // and "skill:notes".
  row.id = "server:" + server.name;
  row.kinds = {AddOnCapability::tools};
  row.name = server.name;
  row.parts = {ServerPiece{server.name}};
  row.enabled = server.enabled;
  if (std::holds_alternative<HttpTransport>(server.transport)) row.network = Network::online;
  row.manage = {Toggle::runtime, AddOnEdit::server, false};
  row.origin = Origin::user;
  row.state = AddOnState::installed;
  return row;
}

// The plugin rows of config.toml, unless plugins are switched off.
std::vector<AddOnView> plugin_rows(const toml::Document& document) {
  std::vector<AddOnView> rows;
  if (const toml::Item* features = document.root().get("features")) {
    const toml::TableLike* table = features->as_table_like();
    const toml::Item* plugins = table ? table->get("plugins") : nullptr;
    // Only an explicit false switches plugins off. A missing key or a value that isn't a boolean
    // leaves them on.
    if (plugins && plugins->as_bool() && !*plugins->as_bool()) return rows;
  }
  const toml::Item* plugins = document.root().get("plugins");
  const toml::TableLike* table = plugins ? plugins->as_table_like() : nullptr;
  if (table == nullptr) return rows;
  for (const toml::Entry& entry : *table) {
    AddOnView row = home::plugin_entry_from_config(entry.key().name(), entry.value());
    // These assignments come after plugin_entry_from_config and replace whatever it set for the
    // part, origin, state and manage fields; the rest of its row is kept.
    row.parts = {PluginPiece{std::string(entry.key().name())}};
    row.origin = Origin::plugin;
    row.state = AddOnState::installed;
    row.manage = {Toggle::none, AddOnEdit::none, false};
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::optional<AddOnView> addon_view(const Item& item, const std::vector<McpServerView>& servers,
                                    const InstalledAddon* installed, std::string_view language,
                                    std::string_view platform) {
  // Texts are looked up before the state is worked out, so an item without usable texts gets no
  // row even when it is installed.
  const ItemText* texts = texts_for(item, language);
  if (texts == nullptr) return std::nullopt;
  const AddonPlan plan = plan_addon(item);
  RowValues values;
  if (installed != nullptr) {
    values = installed_values(item, plan, servers, *installed, platform);
  } else if (std::optional<RowValues> other = other_values(item, plan, servers, platform)) {
    values = std::move(*other);
  } else {
    return std::nullopt;
  }
  AddOnView row;
  row.id = catalog_reference(item.id);
  // A built-in plan goes before the publisher's name, so a built-in item has origin builtin
  // whoever publishes it.
  row.origin = std::holds_alternative<BuiltinPlan>(plan) ? Origin::builtin
               : item.publisher == "Marrowby"            ? Origin::marrowby
                                                         : Origin::publisher;
  // With a record, the kinds are those of the saved item, while name, texts and icon below come
  // from the item passed in. An unusable item without a record keeps an empty list.
  if (installed != nullptr) row.kinds = kinds_of(installed->got.item);
  else if (!std::holds_alternative<UnusablePlan>(plan)) row.kinds = kinds_of(item);
  row.name = texts->name;
  row.tagline = texts->tagline;
  row.description = texts->description;
  row.tasks = texts->tasks;
  row.prompts = texts->prompts;
  row.categories = item.categories;
  row.icon = view_icon(item.icon);
  row.publisher = item.publisher;
  row.offer = item.offer;
  row.network = item.network;
  row.state = values.state;
  row.enabled = values.enabled;
  row.sign_in = values.sign_in;
  row.parts = std::move(values.parts);
  row.manage = {values.toggle, AddOnEdit::none, values.remove};
  row.update = values.update;
  return row;
}

std::vector<AddOnView> own_skill_items(const std::vector<home::SkillSummary>& skills,
                                       const std::vector<skills::SkillConfigEntry>& config) {
  std::vector<AddOnView> rows;
  for (const home::SkillSummary& skill : skills) {
    AddOnView row;
    row.id = "skill:" + skill.name;
    row.kinds = {AddOnCapability::skills};
    row.name = skill.name;
    row.tagline = skill.description;
    row.parts = {SkillPiece{skill.name}};
    // Name and folder name are both handed over, as they may differ.
    row.enabled = skills::skill_enabled(config, skill.name, skill.folder_name);
    row.network = Network::offline;
    row.manage = {Toggle::codex, AddOnEdit::skill, false};
    row.origin = Origin::user;
    row.state = AddOnState::installed;
    rows.push_back(std::move(row));
  }
  return rows;
}

AddOnsView build_addons_page(const PageSources& sources) {
  AddOnsView page;
  page.catalog = sources.info;
  // The catalog pointer is null by default and is used here without a test, so a caller must set
  // it first.
  const Catalog& catalog = *sources.catalog;
  for (const Category& category : catalog.categories) {
    // A category with texts in neither the asked language nor "en" is left out of the page.
    auto text = category.text.find(sources.language);
    if (text == category.text.end()) text = category.text.find("en");
    if (text != category.text.end()) page.categories.push_back({category.id, text->second});
  }
  // Returns a pointer into sources.installed, which stays unchanged while the page is built. When
  // two records share an id, the first is used.
  const auto installed_for = [&](const Item& item) -> const InstalledAddon* {
    if (!installable(plan_addon(item))) return nullptr;
    for (const InstalledAddon& addon : sources.installed)
      if (addon.id == item.id) return &addon;
    return nullptr;
  };
  for (const Item& item : catalog.items)
    if (auto row = addon_view(item, sources.servers, installed_for(item), sources.language, sources.platform))
      page.items.push_back(std::move(*row));
  // Add-ons got earlier that the catalog no longer offers as installable.
  for (const InstalledAddon& addon : sources.installed) {
    // The same test as in installed_for, turned round: a record that found its catalog item there
    // is skipped here. An item that is still listed but no longer installable doesn't count as
    // offered.
    const bool offered = std::any_of(catalog.items.begin(), catalog.items.end(), [&](const Item& item) {
      return item.id == addon.id && installable(plan_addon(item));
    });
    if (offered) continue;
    addon_view_reference(page.items, addon.got.item);
    if (auto row = addon_view(addon.got.item, sources.servers, &addon, sources.language, sources.platform)) {
      // The saved item stands in for the catalog's, so there is no newer offer behind this row.
      row->update = false;
      page.items.push_back(std::move(*row));
    }
  }
  // Filled after both passes over the add-ons and before any server row is added. An entry
  // "zq-maps" that belongs to an add-on's row is thereby not listed again as "server:zq-maps".
  std::set<std::string> shown;
  for (const AddOnView& row : page.items)
    for (const AddOnKind& part : row.parts)
      if (const auto* server = std::get_if<ServerPiece>(&part)) shown.insert(server->name);
  // A built-in server without a row of its own isn't listed at all.
  for (const McpServerView& server : sources.servers)
    if (!server.builtin && !shown.contains(server.name)) page.items.push_back(server_row(server));
  for (AddOnView& row : own_skill_items(sources.skills, sources.skill_config)) page.items.push_back(std::move(row));
  for (const AddOnView& row : sources.plugins) page.items.push_back(row);
  return page;
}

Result<AddOnsView> read_addons_page(const std::filesystem::path& codex_home, const Catalog& catalog,
                                    std::vector<InstalledAddon> installed, CatalogInfo info, std::string_view language,
                                    std::string_view platform) {
  // The parsed document serves the skill configuration and the plugin rows below; the server table
  // is read by a call of its own. An error from either read is returned before a page is built.
  ZQV_TRY(const toml::Document document, home::read_agent_config(codex_home));
  PageSources sources;
  // Only the address is kept, so the catalog must outlive this call; the finished page comes back
  // by value.
  sources.catalog = &catalog;
  ZQV_TRY(sources.servers, home::read_mcp_servers(codex_home));
  sources.installed = std::move(installed);
  sources.skills = home::list_skills(codex_home);
  sources.skill_config = skills::skill_config_entries(document);
  sources.plugins = plugin_rows(document);
  sources.info = info;
  sources.language = std::string(language);
  sources.platform = std::string(platform);
  return build_addons_page(sources);
}

}  // namespace zqv::runtime::addons
