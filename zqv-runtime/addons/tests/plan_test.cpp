/*
 * Checks which combinations of parts make an add-on that can be installed, and what is derived
 * from them: server entries, a summary and an install request. Small builders make items that are
 * usable with their default values, so a table case can change a value or a combination and show
 * one rule. kind() reduces the variant from plan_addon to a word for comparison. The last test
 * adds items to the built-in catalog and looks them up by reference.
 */
#include "zqv-runtime/addons/plan.hpp"

#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"

namespace zqv::runtime::addons {
namespace plan_test {

// The default id and version agree with the addresses that pack() and tool() put in their
// packages, so change them together. Being offline matters too: it limits the addresses a
// sandboxed tool may ask for.
Item item_with(std::vector<Part> parts, std::string id = "notes", std::string version = "1") {
  Item item;
  item.id = std::move(id);
  item.version = std::move(version);
  item.publisher = "Acme";
  item.network = Network::offline;
  item.provides = std::move(parts);
  item.text["en"] = ItemText{"Notes", "t", "d", {}, {}};
  item.text["ja"] = ItemText{"ノート", "t", "d", {}, {}};
  return item;
}

// The digest is in capitals here and in small letters in tool(); plans accept both.
SkillPackPart pack(std::string url = "/v1/packs/notes/1", std::uint64_t size = 10) {
  return SkillPackPart{Package{std::move(url), size, std::string(64, 'A')}, {"notes"}};
}

SandboxedServerPart tool(std::vector<std::string> http = {}, std::uint64_t size = 10) {
  SandboxedServerPart part;
  part.server = "echo";
  part.package = Package{"/v1/tools/notes/1", size, std::string(64, 'b')};
  part.allow.http = std::move(http);
  return part;
}

// The server name given here must not show up in results: the entry test expects "zq-notes", made
// from the item's id.
RemoteServerPart remote(std::string url, ToolLimits tools = {}) {
  return RemoteServerPart{"ignored", std::move(url), RemoteAuth::oauth, std::move(tools)};
}

std::string kind(const Item& item) {
  const AddonPlan plan = plan_addon(item);
  // The words depend on the order of the alternatives in AddonPlan. Adding or moving one there
  // silently renames the outcomes here.
  switch (plan.index()) {
    case 0: return "builtin";
    case 1: return "remote";
    case 2: return "sandboxed";
    case 3: return "no server";
    default: return "unusable";
  }
}

// Size limits are inclusive: a pack of 2097152 bytes passes and 2097153 doesn't, a tool passes at
// 4259840 and fails at 4259841, and a pack of 0 is refused. A runtime is accepted next to a pack
// but not alone, and only one of them. One unknown part makes the whole item unusable, whatever
// stands beside it.
TEST(AddonPlan, PartsAndTheirValues) {
  // A remote server needs https, in any letter case, though localhost may use http. When "only"
  // has names, each "ask" name must be among them: {a, b} with {b} passes and with {c} fails, but
  // an empty "only" allows {c}. Tool names can't repeat or contain a space.
  const std::vector<std::pair<Item, std::string>> cases = {
      {item_with({BuiltinPart{"documents"}}), "builtin"},
      {item_with({BuiltinPart{"documents"}, pack()}), "unusable"},
      {item_with({}), "unusable"},
      {item_with({UnknownPart{}, pack()}), "unusable"},
      {item_with({remote("http://localhost:9000/mcp")}), "remote"},
      {item_with({remote("HTTPS://tools.example/mcp")}), "remote"},
      {item_with({remote("http://tools.example/mcp")}), "unusable"},
      {item_with({remote("ftp://tools.example/mcp")}), "unusable"},
      {item_with({remote("https://t.example", {{"a", "b"}, {"b"}})}), "remote"},
      {item_with({remote("https://t.example", {{"a", "b"}, {"c"}})}), "unusable"},
      {item_with({remote("https://t.example", {{}, {"c"}})}), "remote"},
      {item_with({remote("https://t.example", {{"a b"}, {}})}), "unusable"},
      {item_with({remote("https://t.example", {{"a", "a"}, {}})}), "unusable"},
      {item_with({remote("https://a.example"), remote("https://b.example")}), "unusable"},
      {item_with({pack()}), "no server"},
      {item_with({pack("/v1/packs/notes/1/")}), "unusable"},
      {item_with({pack("https://x.example/v1/packs/notes/1")}), "unusable"},
      {item_with({pack("/v1/packs/notes/1", 2097152)}), "no server"},
      {item_with({pack("/v1/packs/notes/1", 2097153)}), "unusable"},
      {item_with({pack("/v1/packs/notes/1", 0)}), "unusable"},
      {item_with({pack(), pack()}), "unusable"},
      {item_with({tool({}, 4259840)}), "sandboxed"},
      {item_with({tool({}, 4259841)}), "unusable"},
      {item_with({tool({"https://api.example.com:443"})}), "unusable"},
      {item_with({tool({"http://127.0.0.1:8080"})}), "sandboxed"},
      {item_with({tool({"https://api.example.com"})}), "unusable"},
      {item_with({tool({"http://127.0.0.1:8080", "http://127.0.0.1:8080"})}), "unusable"},
      {item_with({RuntimePart{"python"}}), "unusable"},
      {item_with({pack(), RuntimePart{"python"}}), "no server"},
      {item_with({pack(), RuntimePart{"Python"}}), "unusable"},
      {item_with({pack(), RuntimePart{"python"}, RuntimePart{"node"}}), "unusable"},
      {item_with({pack()}, "Notes"), "unusable"},
  };
  for (const auto& [item, want] : cases) EXPECT_EQ(kind(item), want) << *json::write_compact(item);
  Item online = item_with({tool({"https://api.example.com:443"})});
  // The table refuses this same address for an offline item, so the network setting alone makes
  // the difference.
  online.network = Network::online;
  EXPECT_EQ(kind(online), "sandboxed");
  Item with_runtime = item_with({pack(), RuntimePart{"python"}});
  const AddonPlan runtime_plan = plan_addon(with_runtime);
  EXPECT_EQ(plan_extras(runtime_plan)->runtime_family, "python");
}

TEST(AddonPlan, EntriesAndSummary) {
  // A remote server and a pack can go together; the summary below must report both the host and
  // the skills.
  Item item = item_with({remote("https://tools.example:8443/mcp", {{"read", "write"}, {"write"}}), pack()});
  // The item has no Korean text, so the name falls back to the English one. The host is expected
  // without its port, while the address keeps :8443.
  const auto entry = remote_server_entry(item, "ko");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, (RemoteServerEntry{"Notes",
                                       "Acme",
                                       "tools.example",
                                       "zq-notes",
                                       "https://tools.example:8443/mcp",
                                       {"read", "write"},
                                       {"write"},
                                       true}));
  EXPECT_EQ(remote_server_entry(item, "ja")->name, "ノート");
  EXPECT_FALSE(sandboxed_server_part(item));
  const AddonSummary summary = addon_summary(item, "en");
  EXPECT_EQ(summary.remote_host, "tools.example");
  EXPECT_TRUE(summary.brings_skills);
  // Without a sandboxed tool the addresses are absent, which is different from an empty set.
  EXPECT_FALSE(summary.allowed_addresses);

  Item sandboxed = item_with({tool({"http://127.0.0.1:9", "http://127.0.0.1:8"})});
  EXPECT_EQ(addon_summary(sandboxed, "en").allowed_addresses,
            (std::set<std::string>{"http://127.0.0.1:8", "http://127.0.0.1:9"}));
  EXPECT_EQ(sandboxed_server_part(sandboxed)->server, "echo");
  Item nameless = item_with({pack()});
  // With no text in any language, the id is the last resort for a name.
  nameless.text.clear();
  EXPECT_EQ(item_name(nameless, "en"), "notes");
}

std::string install_outcome(const Catalog& catalog, std::string_view reference, std::string_view platform = kPlatform) {
  Result<InstallRequest> r =
      prepare_addon_install(catalog, reference, platform, "en", components::builtin_components_catalog());
  return r ? "ok" : Problem::from_error(r.error()).text();
}

TEST(AddonPlan, InstallRequest) {
  Catalog catalog = builtin_addon_catalog();
  Item mac = item_with({pack()}, "mac-only");
  // The pack from item_with() carries the address for "notes", so it is replaced with one that
  // matches this id.
  mac.provides = {SkillPackPart{Package{"/v1/packs/mac-only/1", 10, std::string(64, 'a')}, {"notes"}}};
  // The expected addonOtherComputer relies on kPlatform not being this platform.
  mac.platforms = std::vector<std::string>{"macos-aarch64"};
  Item unknown = mac;
  unknown.id = "later";
  // This copy is also limited to the other platform, yet addonNeedsNewerApp is expected: the
  // unknown part is reported ahead of the platform.
  unknown.provides.push_back(UnknownPart{});
  catalog.items.push_back(mac);
  catalog.items.push_back(unknown);
  catalog.items.push_back(item_with({pack()}));
  EXPECT_EQ(install_outcome(catalog, "cat:document-reader"), R"(addonUnknown {"id":"cat:document-reader"})");
  EXPECT_EQ(install_outcome(catalog, "cat:nothing"), R"(addonUnknown {"id":"cat:nothing"})");
  // The item exists, but a reference without the "cat:" prefix doesn't find it.
  EXPECT_EQ(install_outcome(catalog, "notes"), R"(addonUnknown {"id":"notes"})");
  EXPECT_EQ(install_outcome(catalog, "cat:mac-only"), "addonOtherComputer");
  EXPECT_EQ(install_outcome(catalog, "cat:later"), "addonNeedsNewerApp");
  Result<InstallRequest> request =
      prepare_addon_install(catalog, "cat:notes", kPlatform, "ja", components::builtin_components_catalog());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->name, "ノート");
  EXPECT_TRUE(request->skill_pack);
  EXPECT_FALSE(request->remote);
  EXPECT_FALSE(request->runtime);
}

}  // namespace plan_test
}  // namespace zqv::runtime::addons
