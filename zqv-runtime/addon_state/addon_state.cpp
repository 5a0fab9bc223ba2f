/*
 * Keeps three records of the installed addons in step: the registry and the skills index under
 * addons_dir, and the MCP server entries under codex_home. Functions that change an addon load the
 * registry anew, alter it in memory and save it, and then rebuild the index from the result. The
 * registry holds the person's choice, and restore_addons derives the other two from it again. The
 * order of the writes matters, because a failure part way must leave records that still agree or
 * can be put back.
 */
#include "zqv-runtime/addon_state/addon_state.hpp"

#include <algorithm>

#include "zqv-core/base/log.hpp"
#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addons/problems.hpp"
#include "zqv-runtime/home/builtin_servers.hpp"
#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-skills/index.hpp"

namespace zqv::runtime::addons {
namespace {

// The pointer leads into list, so the list has to outlive it; nullptr means the addon isn't
// installed.
const InstalledAddon* find_installed(const std::vector<InstalledAddon>& list, std::string_view id) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const InstalledAddon& a) { return a.id == id; });
  return it == list.end() ? nullptr : &*it;
}

// Tells whether an entry exists, not whether it is switched on; a failure to read the
// configuration is passed on and not taken for "no".
Result<bool> server_configured(const AddonContext& context, std::string_view id) {
  ZQV_TRY(const auto entry, home::find_mcp_server(context.codex_home, addon_server_name(id)));
  return entry.has_value();
}

// Version folders written by an install that didn't go through.
struct Placed {
  // An empty member means that nothing was written for that part, so undo and keep skip it. Once a
  // folder is placed, each way through record_addon_install ends in one of the two.
  std::optional<PlacedFolder> pack;
  std::optional<PlacedFolder> tool;
  void undo() const {
    if (pack) undo_placed(*pack);
    if (tool) undo_placed(*tool);
  }
  void keep() const {
    if (pack) keep_placed(*pack);
    if (tool) keep_placed(*tool);
  }
};

}  // namespace

std::filesystem::path skills_index_path(const std::filesystem::path& addons_dir) { return addons_dir / "skills.json"; }

std::vector<InstalledAddon> load_installed(const AddonContext& context) {
  Result<Registry> registry = Registry::load(context.addons_dir);
  // A registry that can't be read counts as no addons here. The functions that save load it
  // themselves and stop on that error, so they don't replace it with an empty one.
  if (!registry) return {};
  return collect_sorted_items(registry->items, context.addons_dir, context.keys);
}

ServerEntry addon_server_entry(const AddonContext& context, std::string_view id, const Got& got) {
  // A remote server wins over a tool in the same item.
  if (auto remote = remote_server_entry(got.item, "en")) return std::move(*remote);
  const auto part = sandboxed_server_part(got.item);
  if (part && got.tool && context.tool_host)
    return home::tool_launch(*context.tool_host, context.addons_dir, id, got.version, *got.tool, part->tools);
  // Reached when the item has no sandboxed server, no tool was installed for it, or this build has
  // no tool host. Callers read it as "no entry to write".
  return std::monostate{};
}

// Makes the configuration match got. A null got, or an addon without an entry, leads to removal,
// so callers that want to leave an existing entry alone have to check for monostate first.
Result<void> give_addon_to_codex(const AddonContext& context, std::string_view id, const Got* got) {
  const ServerEntry entry = got ? addon_server_entry(context, id, *got) : ServerEntry{};
  if (const auto* launch = std::get_if<home::ToolLaunch>(&entry))
    return home::write_tool_server(context.codex_home, *launch, got->enabled, context.approval_mode);
  if (const auto* remote = std::get_if<RemoteServerEntry>(&entry)) {
    // A remote entry takes two writes, its address first and then its switch, while a tool's entry
    // gets both at once.
    ZQV_CHECK(home::update_remote_addon_server(context.codex_home, *remote, context.approval_mode));
    return home::set_mcp_server_enabled(context.codex_home, remote->server, got->enabled);
  }
  ZQV_TRY(const bool configured, server_configured(context, id));
  // Having no entry is already the wanted state, so it counts as success.
  if (!configured) return {};
  return home::remove_mcp_server(context.codex_home, addon_server_name(id));
}

Result<void> write_skills_index(const AddonContext& context, const std::vector<InstalledAddon>& installed) {
  const skills::Index index = build_skills_index(context.codex_home, context.addons_dir, installed);
  ZQV_TRY(const std::string bytes, skills::index_to_json(index));
  const std::filesystem::path path = skills_index_path(context.addons_dir);
  // A file that can't be read is replaced, unless there is nothing to list.
  const Result<std::string> current = fs::read_file(path);
  // With nothing to list and no readable file, none is created.
  if (!current && index.skills.empty()) return {};
  // Equal bytes are left alone, so a refresh that changes nothing doesn't touch the file.
  if (current && *current == bytes) return {};
  fs::WriteOptions options;
  options.create_folders = true;
  return fs::write_atomic(path, bytes, options);
}

Result<void> refresh_skills(const AddonContext& context, const std::vector<InstalledAddon>& installed) {
  // The index comes before the server entry, which is launched with the path of this file.
  ZQV_CHECK(write_skills_index(context, installed));
  if (!context.skills_role) return {};
  const std::filesystem::path path = skills_index_path(context.addons_dir);
  ZQV_CHECK(
      home::rewrite_builtin_mcp_server(context.codex_home, "skills", home::skills_launch(*context.skills_role, path)));
  return {};
}

Result<void> set_addon_enabled(const AddonContext& context, std::string_view id, bool enabled) {
  ZQV_TRY(Registry registry, Registry::load(context.addons_dir));
  std::vector<InstalledAddon> installed = collect_sorted_items(registry.items, context.addons_dir, context.keys);
  // Runs before anything is changed, so a refusal leaves both the registry and the configuration
  // as they were.
  if (enabled) ZQV_CHECK(check_addon_can_enable(installed, id));
  const auto found = registry.items.find(std::string(id));
  if (found == registry.items.end()) return addon_unknown(id);
  // A reference into the registry, so the assignment below is what save writes later.
  Got& got = found->second;
  got.enabled = enabled;
  // Remembers that the entry was written before the registry, so a failed save can switch it off
  // again.
  bool entry_switched_on = false;
  if (enabled) {
    // An addon of skills alone has no server entry to write; giving it anyway would remove
    // whatever entry bears its name.
    if (!std::holds_alternative<std::monostate>(addon_server_entry(context, id, got))) {
      ZQV_CHECK(give_addon_to_codex(context, id, &got));
      entry_switched_on = true;
    }
  } else {
    // Disabling keeps the entry and only turns it off; an addon without one needs no change.
    ZQV_TRY(const bool configured, server_configured(context, id));
    if (configured) ZQV_CHECK(home::set_mcp_server_enabled(context.codex_home, addon_server_name(id), false));
  }
  if (Result<void> saved = registry.save(context.addons_dir); !saved) {
    if (entry_switched_on) (void)home::set_mcp_server_enabled(context.codex_home, addon_server_name(id), false);
    return saved;
  }
  // installed was collected before the change, so it has to be brought up to date or the index
  // would show the old state.
  for (InstalledAddon& addon : installed)
    if (addon.id == id) addon.got.enabled = enabled;
  return refresh_skills(context, installed);
}

Result<void> remove_addon(const AddonContext& context, std::string_view id) {
  ZQV_TRY(Registry registry, Registry::load(context.addons_dir));
  if (!registry.items.contains(std::string(id))) return addon_unknown(id);
  // The entry goes first and the folders last. If a step before the save fails, the registry still
  // knows the addon and the removal can be tried again.
  ZQV_CHECK(give_addon_to_codex(context, id, nullptr));
  registry.items.erase(std::string(id));
  ZQV_CHECK(registry.save(context.addons_dir));
  ZQV_CHECK(refresh_skills(context, collect_sorted_items(registry.items, context.addons_dir, context.keys)));
  // nullopt spares no version, where record_addon_install passes the one to keep.
  remove_addon_versions(context.addons_dir, id, std::nullopt);
  remove_tool_versions(context.addons_dir, id, std::nullopt);
  return {};
}

// Takes into the registry those catalog servers that are already configured but not recorded.
// Addons the registry knows are left alone, so running it again adds nothing new.
Result<void> record_marketplace_servers(const AddonContext& context, const Catalog& catalog, std::uint64_t now) {
  ZQV_TRY(Registry registry, Registry::load(context.addons_dir));
  ZQV_TRY(const std::vector<McpServerView> servers, home::read_mcp_servers(context.codex_home));
  bool recorded = false;
  for (const Item& item : catalog.items) {
    if (registry.items.contains(item.id)) continue;
    const std::string name = addon_server_name(item.id);
    const auto server =
        std::find_if(servers.begin(), servers.end(), [&](const McpServerView& s) { return s.name == name; });
    if (server == servers.end()) continue;
    const std::optional<RemoteServerEntry> entry = remote_server_entry(item, "en");
    const AddonPlan plan = plan_addon(item);
    const PlanExtras* extras = plan_extras(plan);
    const auto* address = std::get_if<HttpTransport>(&server->transport);
    // Only an addon that is wholly a remote server can be recorded this way, since a pack or
    // runtime would have to be installed first. The URL must match as well: a server that merely
    // shares the name stays the person's own.
    if (!entry || !extras || extras->pack || extras->runtime_family || !address || address->url != entry->url) continue;
    // No digests and no runtime, since nothing was installed. The switch is copied from the
    // configuration, so a server that was off stays off.
    registry.items[item.id] = Got{item.version, std::nullopt, std::nullopt, std::nullopt, server->enabled, now, item};
    recorded = true;
  }
  if (recorded) ZQV_CHECK(registry.save(context.addons_dir));
  return {};
}

// Returns nothing and only logs, so one addon's failure doesn't keep the others or the index from
// being restored.
void restore_addons(const AddonContext& context, const Catalog& catalog, std::uint64_t now) {
  if (Result<void> recorded = record_marketplace_servers(context, catalog, now); !recorded)
    log::write("[addons] ", "couldn't record a Marketplace server: {}", recorded.error().full_text());
  // Loaded after the recording above, so servers recorded just now are included.
  const std::vector<InstalledAddon> installed = load_installed(context);
  for (const InstalledAddon& addon : installed) {
    if (std::holds_alternative<std::monostate>(addon_server_entry(context, addon.id, addon.got))) continue;
    // Works on a copy, so a damaged addon is switched off in the configuration while the registry
    // keeps it enabled. Once it is healthy again, the next run switches it back on.
    Got got = addon.got;
    got.enabled = got.enabled && addon.healthy();
    if (Result<void> given = give_addon_to_codex(context, addon.id, &got); !given)
      log::write("[addons] ", "couldn't give Codex {}: {}", addon.id, given.error().full_text());
  }
  if (Result<void> skills = refresh_skills(context, installed); !skills)
    log::write("[addons] ", "couldn't update the skills index: {}", skills.error().full_text());
}

// Gives 0 when nothing is to be done, 1 when a healthy copy of another version is installed, and 2
// otherwise: not installed, damaged, or current but still lacking its server entry or needing its
// runtime checked.
Result<int> addon_install_state(const AddonContext& context, const InstallRequest& request) {
  const std::string& id = request.item.id;
  ZQV_TRY(const Registry registry, Registry::load(context.addons_dir));
  if (request.sandboxed && !context.tool_host)
    return fail(Problem("addonNeedsNewerApp").with_detail("this build has no tool host").into_error());
  const std::vector<InstalledAddon> installed = collect_sorted_items(registry.items, context.addons_dir, context.keys);
  const InstalledAddon* found = find_installed(installed, id);
  // Stays true for an addon without a server, which has no entry that could be absent.
  bool configured = true;
  if (request.sandboxed || request.remote) {
    ZQV_TRY(configured, server_configured(context, id));
  }
  const bool current = found != nullptr && found->got.version == request.item.version && found->healthy();
  // A runtime component is installed by the road itself and checked there.
  if (configured && current && !request.runtime) return 0;
  // An addon that is switched off skips the slot check. Otherwise a pack of 4 skills with 3 slots
  // left is refused before any download.
  if (request.skill_pack && !(found != nullptr && !found->got.enabled) &&
      skill_slots_left(installed, id) < request.skill_pack->skills.size())
    return skills_full();
  // With a healthy copy, not being current can only mean a different version: 1.0 installed and
  // 1.1 requested gives 1, while a damaged 1.0 gives 2.
  return found != nullptr && !current && found->healthy() ? 1 : 2;
}

Result<void> record_addon_install(const AddonContext& context, const InstallRequest& request, const CheckedParts& parts,
                                  std::uint64_t now) {
  const std::string& id = request.item.id;
  ZQV_TRY(Registry registry, Registry::load(context.addons_dir));
  // A copy and not a reference, because the entry is overwritten below and this is what puts it
  // back.
  std::optional<Got> previous;
  if (auto it = registry.items.find(id); it != registry.items.end()) previous = it->second;
  // An update keeps the person's switch; a first install starts enabled.
  const bool enabled = previous ? previous->enabled : true;
  // Checked again against the pack as it arrived, and before any folder is written, so a refusal
  // leaves nothing to undo.
  if (parts.pack && enabled) {
    const auto installed = collect_sorted_items(registry.items, context.addons_dir, context.keys);
    if (skill_slots_left(installed, id) < parts.pack->pack.pack.skills.size()) return skills_full();
  }
  Placed placed;
  if (parts.pack) {
    Result<PlacedFolder> written = write_pack_folder(context.addons_dir, *parts.pack);
    if (!written) return fail(std::move(written).error());
    placed.pack = *written;
  }
  if (parts.tool) {
    Result<PlacedFolder> written = write_tool_folder(context.addons_dir, *parts.tool);
    if (!written) {
      // The pack's folder may already be in place, and without its tool it must not stay.
      placed.undo();
      return fail(std::move(written).error());
    }
    placed.tool = *written;
  }
  // The install time is the first one: an update changes version and digests but keeps the earlier
  // got_at.
  Got got{request.item.version,
          parts.pack ? std::optional<std::string>(parts.pack->pack.digest) : std::nullopt,
          parts.tool ? std::optional<std::string>(parts.tool->tool.digest) : std::nullopt,
          parts.runtime,
          enabled,
          previous ? previous->got_at : now,
          request.item};
  registry.items[id] = got;
  // The registry is saved before the server entry is written, so each later failure has one more
  // step to take back.
  if (Result<void> saved = registry.save(context.addons_dir); !saved) {
    placed.undo();
    return saved;
  }
  if (Result<void> given = give_addon_to_codex(context, id, &got); !given) {
    // Puts back the earlier record, or removes a new one. The result of this second save is
    // dropped so that the caller gets the error that caused it.
    if (previous) registry.items[id] = *previous;
    else registry.items.erase(id);
    (void)registry.save(context.addons_dir);
    placed.undo();
    return given;
  }
  // From here the install stands: a failure to refresh the skills is returned but no longer undoes
  // it.
  placed.keep();
  ZQV_CHECK(refresh_skills(context, collect_sorted_items(registry.items, context.addons_dir, context.keys)));
  // Old versions go last, because until then a rollback could still need the folders the previous
  // record names.
  remove_addon_versions(context.addons_dir, id, request.item.version);
  remove_tool_versions(context.addons_dir, id, request.item.version);
  return {};
}

}  // namespace zqv::runtime::addons
