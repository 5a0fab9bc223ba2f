#pragma once
// What a catalog item brings and whether this version can use it: the plan
// of an add-on, every check on the values of its parts, the install request
// made from it, the entry a remote server add-on gives the agent, and the
// summary a person is shown before saying yes.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-records/catalog/components.hpp"
#include "zqv-runtime/addons/catalog.hpp"

namespace zqv::runtime::addons {

// What a remote, sandboxed or pack-only add-on brings beside its server.
struct PlanExtras {
  const SkillPackPart* pack = nullptr;
  std::optional<std::string> runtime_family;
};
struct BuiltinPlan {
  std::vector<std::string> servers;
};
struct RemotePlan {
  std::string url;
  bool oauth = false;
  PlanExtras extras;
};
struct SandboxedPlan {
  const SandboxedServerPart* part = nullptr;
  PlanExtras extras;
};
struct NoServerPlan {
  PlanExtras extras;
};
struct UnusablePlan {};
// Refers to the item's own parts: lives no longer than the item.
using AddonPlan = std::variant<BuiltinPlan, RemotePlan, SandboxedPlan, NoServerPlan, UnusablePlan>;

AddonPlan plan_addon(const Item& item);
// The extras of an installable plan (remote, sandboxed, no server); none otherwise.
// They point into `plan`, so a plan that is about to end is refused.
const PlanExtras* plan_extras(const AddonPlan& plan);
const PlanExtras* plan_extras(AddonPlan&& plan) = delete;

// The agent's server entry of an add-on: "zq-" + its id.
std::string addon_server_name(std::string_view id);

// The name in `language`, else in "en", else the id.
std::string item_name(const Item& item, std::string_view language);

struct RemoteServerEntry {
  std::string name;
  std::string publisher;
  std::string host;    // empty when the address has none
  std::string server;  // "zq-" + id
  std::string url;
  std::vector<std::string> only;
  std::vector<std::string> ask;
  bool sign_in = false;
  friend bool operator==(const RemoteServerEntry&, const RemoteServerEntry&) = default;
};
std::optional<RemoteServerEntry> remote_server_entry(const Item& item, std::string_view language);
std::optional<SandboxedServerPart> sandboxed_server_part(const Item& item);

struct InstallRequest {
  Item item;
  std::string name;
  std::optional<SkillPackPart> skill_pack;
  std::optional<Component> runtime;
  std::optional<RemoteServerEntry> remote;
  std::optional<SandboxedServerPart> sandboxed;
};
// Problems: "addonUnknown" (param "id": the reference), "addonNeedsNewerApp",
// "addonOtherComputer".
Result<InstallRequest> prepare_addon_install(const Catalog& catalog, std::string_view reference,
                                             std::string_view platform, std::string_view language,
                                             const components::Catalog& components);

struct AddonSummary {
  std::string name;
  std::string publisher;
  std::optional<std::string> remote_host;
  std::optional<std::set<std::string>> allowed_addresses;
  bool brings_skills = false;
};
AddonSummary addon_summary(const Item& item, std::string_view language);

// The host as the address parser gives it: "localhost", "127.0.0.1", "[::1]".
bool is_loopback_host(std::string_view host);

// This build's platform tag.
inline constexpr std::string_view kPlatform = "linux-x86_64";

}  // namespace zqv::runtime::addons
