/*
 * Decides from an item's parts whether and how this app can use it, and prepares what an install
 * and the front end need. plan_addon is the gate: it tests each part with the helpers above it and
 * yields a single plan, or an unusable one as soon as a part fails. The functions after it compute
 * that plan again from the item, so they agree on what is usable. A plan holds pointers into the
 * item it was made from, so the item must outlive it.
 */
#include "zqv-runtime/addons/plan.hpp"

#include <algorithm>

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-runtime/addons/problems.hpp"
#include "zqv-skills/pack.hpp"
#include "zqv-tools/addresses.hpp"
#include "zqv-tools/manifest.hpp"

namespace zqv::runtime::addons {
namespace {

// Upper bounds for the size a catalog declares for a package, here 2097152 bytes. A package of
// exactly the maximum still passes.
constexpr std::uint64_t kMaxPackPackage = 2 * 1024 * 1024;
constexpr std::uint64_t kMaxToolPackage = 4 * 1024 * 1024 + 64 * 1024;

bool hex64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool runtime_family_ok(std::string_view family) {
  return !family.empty() && family.size() <= 32 && std::all_of(family.begin(), family.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  });
}

bool tool_name_ok(std::string_view name) {
  return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

// A set drops duplicates, so {"a", "a"} leaves 1 name against 2 and fails.
bool no_repeats(const std::vector<std::string>& names) {
  return std::set<std::string>(names.begin(), names.end()).size() == names.size();
}

bool limits_ok(const ToolLimits& limits) {
  for (const auto* list : {&limits.only, &limits.ask})
    if (!std::all_of(list->begin(), list->end(), tool_name_ok) || !no_repeats(*list)) return false;
  // Without an "only" list every tool is offered, so "ask" may name any. With one, "ask" must stay
  // inside it: only {"read"} with ask {"write"} is refused, because "write" would never be
  // offered.
  if (limits.only.empty()) return true;
  return std::all_of(limits.ask.begin(), limits.ask.end(), [&](const std::string& name) {
    return std::find(limits.only.begin(), limits.only.end(), name) != limits.only.end();
  });
}

std::optional<url::Url> parsed(std::string_view text) {
  Result<url::Url> u = url::parse(text);
  if (!u) return std::nullopt;
  return std::move(*u);
}

// Gives an empty text when the address doesn't parse.
std::string host_of(std::string_view address) {
  auto u = parsed(address);
  return u ? url::host_text(u->host) : std::string();
}

bool remote_ok(const RemoteServerPart& part) {
  auto u = parsed(part.url);
  // An address can parse and still have no host, so that case is ruled out before the host is
  // turned into text below.
  if (!u || std::holds_alternative<url::NoHost>(u->host)) return false;
  // Plain http is accepted just for a server on this same computer; any other host needs https.
  const bool scheme_ok = u->scheme == "https" || (u->scheme == "http" && is_loopback_host(url::host_text(u->host)));
  return scheme_ok && part.auth != RemoteAuth::unknown && limits_ok(part.tools);
}

bool package_ok(const Package& package, std::string_view kind, const Item& item, std::uint64_t max_size) {
  // The address must be exactly the path built from the item itself: kind "packs", id "notes" and
  // version "1.2.0" allow "/v1/packs/notes/1.2.0" alone. A full address with a host, or the path
  // of another item or version, is refused.
  return package.url == "/v1/" + std::string(kind) + "/" + item.id + "/" + item.version && package.size > 0 &&
         package.size <= max_size && hex64(package.sha256);
}

bool pack_ok(const SkillPackPart& part, const Item& item) {
  return skills::is_valid_item_name(item.id) && skills::is_valid_version_text(item.version) &&
         package_ok(part.package, "packs", item, kMaxPackPackage) && !part.skills.empty() &&
         std::all_of(part.skills.begin(), part.skills.end(),
                     [](const std::string& s) { return skills::is_valid_skill_name(s); });
}

bool sandboxed_ok(const SandboxedServerPart& part, const Item& item) {
  if (!skills::is_valid_item_name(item.id) || !skills::is_valid_version_text(item.version)) return false;
  if (!tools::is_valid_server_name(part.server) || !package_ok(part.package, "tools", item, kMaxToolPackage))
    return false;
  // A grant of an unknown kind refuses the item instead of being dropped, so a server is not
  // planned with fewer rights than its catalog entry states.
  if (!part.allow.others.empty() || !no_repeats(part.allow.http) || !limits_ok(part.tools)) return false;
  bool reaches_web = false;
  for (const std::string& address : part.allow.http) {
    // Addresses must already be in canonical form. Since spellings that differ from it are
    // refused, the repeat test above also catches two forms of one address.
    if (tools::canonical_address(address) != address || !tools::is_allowed_address(address)) return false;
    reaches_web = reaches_web || (address.size() >= 8 && address.starts_with("https://"));
  }
  // An item that may call an https address must declare itself online; one marked offline is
  // refused.
  return !reaches_web || item.network == Network::online;
}

}  // namespace

bool is_loopback_host(std::string_view host) { return host == "[::1]" || host == "127.0.0.1" || host == "localhost"; }

AddonPlan plan_addon(const Item& item) {
  // Needed before the next test, because all_of is true for an empty list and would give a
  // built-in plan with no servers.
  if (item.provides.empty()) return UnusablePlan{};
  if (std::all_of(item.provides.begin(), item.provides.end(),
                  [](const Part& p) { return std::holds_alternative<BuiltinPart>(p); })) {
    BuiltinPlan plan;
    for (const Part& p : item.provides) plan.servers.push_back(std::get<BuiltinPart>(p).server);
    return plan;
  }
  const RemoteServerPart* remote = nullptr;
  const SandboxedServerPart* sandboxed = nullptr;
  PlanExtras extras;
  // Takes at most one runtime, one pack and one server, remote or sandboxed, in any order; a
  // second one makes the item unusable. A runtime with a remote part gives a RemotePlan that
  // carries the family, and a pack with a runtime gives a NoServerPlan.
  for (const Part& part : item.provides) {
    if (const auto* runtime = std::get_if<RuntimePart>(&part)) {
      if (extras.runtime_family || !runtime_family_ok(runtime->family)) return UnusablePlan{};
      extras.runtime_family = runtime->family;
    } else if (const auto* r = std::get_if<RemoteServerPart>(&part)) {
      if (remote || sandboxed || !remote_ok(*r)) return UnusablePlan{};
      remote = r;
    } else if (const auto* pack = std::get_if<SkillPackPart>(&part)) {
      if (extras.pack || !pack_ok(*pack, item)) return UnusablePlan{};
      extras.pack = pack;
    } else if (const auto* s = std::get_if<SandboxedServerPart>(&part)) {
      if (remote || sandboxed || !sandboxed_ok(*s, item)) return UnusablePlan{};
      sandboxed = s;
    } else {
      return UnusablePlan{};  // a built-in server among other parts, or a kind this version doesn't know
    }
  }
  // An unknown sign-in was refused by remote_ok, so false here means that the server needs none.
  if (remote) return RemotePlan{remote->url, remote->auth == RemoteAuth::oauth, extras};
  if (sandboxed) return SandboxedPlan{sandboxed, extras};
  if (extras.pack) return NoServerPlan{extras};
  // Reached when a runtime is the only part: it supports other parts and is nothing to install by
  // itself.
  return UnusablePlan{};
}

// Null for a built-in or an unusable plan. The result points into `plan` and is valid only as long
// as it is.
const PlanExtras* plan_extras(const AddonPlan& plan) {
  if (const auto* r = std::get_if<RemotePlan>(&plan)) return &r->extras;
  if (const auto* s = std::get_if<SandboxedPlan>(&plan)) return &s->extras;
  if (const auto* n = std::get_if<NoServerPlan>(&plan)) return &n->extras;
  return nullptr;
}

std::string addon_server_name(std::string_view id) { return "zq-" + std::string(id); }

std::string item_name(const Item& item, std::string_view language) {
  // Tries the language, then "en", then falls back to the id, so the name shown doesn't depend on
  // a text being present.
  auto text = item.text.find(std::string(language));
  if (text == item.text.end()) text = item.text.find("en");
  return text == item.text.end() ? item.id : text->second.name;
}

std::optional<RemoteServerEntry> remote_server_entry(const Item& item, std::string_view language) {
  const AddonPlan plan = plan_addon(item);
  const auto* remote = std::get_if<RemotePlan>(&plan);
  if (remote == nullptr) return std::nullopt;
  RemoteServerEntry entry{item_name(item, language),
                          item.publisher,
                          host_of(remote->url),
                          addon_server_name(item.id),
                          remote->url,
                          {},
                          {},
                          remote->oauth};
  // The plan doesn't carry the tool limits, so they are taken from the part itself. A RemotePlan
  // guarantees that there is exactly one such part.
  for (const Part& part : item.provides)
    if (const auto* r = std::get_if<RemoteServerPart>(&part)) {
      entry.only = r->tools.only;
      entry.ask = r->tools.ask;
      break;
    }
  return entry;
}

std::optional<SandboxedServerPart> sandboxed_server_part(const Item& item) {
  const AddonPlan plan = plan_addon(item);
  const auto* sandboxed = std::get_if<SandboxedPlan>(&plan);
  if (sandboxed == nullptr) return std::nullopt;
  // Returns a copy, since the plan's pointer leads into the caller's item.
  return *sandboxed->part;
}

Result<InstallRequest> prepare_addon_install(const Catalog& catalog, std::string_view reference,
                                             std::string_view platform, std::string_view language,
                                             const components::Catalog& components) {
  if (!reference.starts_with("cat:")) return addon_unknown(reference);
  // Drops the four characters of "cat:", so "cat:notes" looks up "notes".
  const std::string_view id = reference.substr(4);
  const auto found =
      std::find_if(catalog.items.begin(), catalog.items.end(), [&](const Item& i) { return i.id == id; });
  if (found == catalog.items.end()) return addon_unknown(reference);
  const Item& item = *found;
  const AddonPlan plan = plan_addon(item);
  // Built-in servers can't be installed, so they are answered like an id that isn't in the
  // catalog. This must come before the next test, where their missing extras would be taken for an
  // unusable item.
  if (std::holds_alternative<BuiltinPlan>(plan)) return addon_unknown(reference);
  const PlanExtras* extras = plan_extras(plan);
  if (extras == nullptr) return fail(Problem("addonNeedsNewerApp").into_error());
  const auto other_computer = [] { return fail(Problem("addonOtherComputer").into_error()); };
  if (item.platforms && std::find(item.platforms->begin(), item.platforms->end(), platform) == item.platforms->end())
    return other_computer();
  for (const Part& part : item.provides)
    if (const auto* runtime = std::get_if<RuntimePart>(&part))
      if (components::best_runtime_component(components, runtime->family, platform) == nullptr) return other_computer();
  InstallRequest request{item,         item_name(item, language),           std::nullopt,
                         std::nullopt, remote_server_entry(item, language), sandboxed_server_part(item)};
  if (extras->pack) request.skill_pack = *extras->pack;
  // The loop above already found a component for this family and platform in the same catalog, so
  // the pointer is not null here.
  if (extras->runtime_family)
    request.runtime = *components::best_runtime_component(components, *extras->runtime_family, platform);
  return request;
}

AddonSummary addon_summary(const Item& item, std::string_view language) {
  const AddonPlan plan = plan_addon(item);
  AddonSummary summary{item_name(item, language), item.publisher, std::nullopt, std::nullopt, false};
  if (const auto* remote = std::get_if<RemotePlan>(&plan)) summary.remote_host = host_of(remote->url);
  // No value means that the item has no sandboxed server; an empty set means that it has one with
  // no addresses granted.
  if (const auto* sandboxed = std::get_if<SandboxedPlan>(&plan))
    summary.allowed_addresses =
        std::set<std::string>(sandboxed->part->allow.http.begin(), sandboxed->part->allow.http.end());
  const PlanExtras* extras = plan_extras(plan);
  // An unusable item still gets a summary, with its name and publisher but no skills, host or
  // addresses.
  summary.brings_skills = extras != nullptr && extras->pack != nullptr;
  return summary;
}

}  // namespace zqv::runtime::addons
