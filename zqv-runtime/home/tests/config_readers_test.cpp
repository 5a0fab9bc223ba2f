// Readers of config.toml beyond the MCP table: the agent's plugins with the
// servers their cache declares.

#include <gtest/gtest.h>

#include "zqv-core/toml/document.hpp"
#include "zqv-runtime/home/detail/plugins.hpp"
#include "zqv-runtime/home/model_lists.hpp"
#include "zqv-runtime/home/tests/home_fixture.hpp"

namespace zqv::runtime::home {
namespace {

namespace stdfs = std::filesystem;
using testing::put;

// Gives each test its own home with the cache layout plugins/cache/MARKETPLACE/NAME/VERSION.
class Plugins : public ::testing::Test {
 protected:
  // Creates the manifest's folder but no manifest, so a test that writes none gets the servers of
  // .mcp.json.
  stdfs::path version(std::string_view marketplace, std::string_view name, std::string_view v) {
    const stdfs::path folder = home_ / "plugins" / "cache" / marketplace / name / v;
    stdfs::create_directories(folder / ".codex-plugin");
    return folder;
  }
  testing::TempDir home_;
};

TEST_F(Plugins, ServerNamesOfEveryVersionSortedOnce) {
  put(version("market", "notes", "1.0") / ".mcp.json", R"({"mcpServers": {"b": {}, "a": {}}})");
  put(version("market", "notes", "2.0") / ".mcp.json", R"({"mcpServers": {"a": {}, "c": {}}})");
  // A plain file among the version folders must be passed over and not fail the whole lookup.
  put(home_ / "plugins" / "cache" / "market" / "notes" / "stray-file", "x");
  const auto names = plugin_server_names(home_.path(), "notes@market");
  ASSERT_TRUE(names);
  EXPECT_EQ(names->first, "notes@market");
  // Version 1.0 gives b and a, version 2.0 gives a and c: merged, "a" appears once.
  EXPECT_EQ(names->second, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(Plugins, ManifestMayNameTheServerListInsideTheVersionOnly) {
  const stdfs::path v = version("m", "p", "1");
  put(v / ".mcp.json", R"({"mcpServers": {"default": {}}})");
  put(v / "servers.json", R"({"mcpServers": {"named": {}}})");
  // This file really exists where "../../outside.json" leads from the version folder, so following
  // such a path would show up as "escaped".
  put(home_ / "plugins" / "cache" / "m" / "outside.json", R"({"mcpServers": {"escaped": {}}})");
  struct Case {
    std::string manifest;
    std::vector<std::string> names;
  };
  // Only a path that stays inside the version is followed. Climbing, backslash and absolute paths,
  // an inline object and a broken manifest all fall back to .mcp.json.
  const std::vector<Case> cases = {
      {R"({"mcpServers": "././servers.json"})", {"named"}},
      {R"({"mcpServers": "../../outside.json"})", {"default"}},
      {R"({"mcpServers": "sub/../../../outside.json"})", {"default"}},
      {R"({"mcpServers": "sub\\..\\servers.json"})", {"default"}},
      {R"({"mcpServers": ")" + (home_ / "plugins" / "cache" / "m" / "outside.json").string() + R"("})", {"default"}},
      {R"({"mcpServers": {"inline": {}}})", {"default"}},
      {"not json", {"default"}},
  };
  for (const Case& c : cases) {
    put(v / ".codex-plugin" / "plugin.json", c.manifest);
    EXPECT_EQ(plugin_folder_server_names(v), c.names) << c.manifest;
  }
  put(v / ".mcp.json", R"({"mcpServers": []})");
  put(v / ".codex-plugin" / "plugin.json", "{}");
  // A server list that isn't an object gives no value, which differs from an empty list of names.
  EXPECT_EQ(plugin_folder_server_names(v), std::nullopt);
}

TEST_F(Plugins, KeysThatNameNoPlainFolderReadNothing) {
  put(version("m", "p", "1") / ".mcp.json", R"({"mcpServers": {}})");
  // The key is well formed and its folder exists, but an empty server list also gives no value.
  EXPECT_EQ(plugin_server_names(home_.path(), "p@m"), std::nullopt);
  for (const char* key : {"p", "@m", "p@", "a@b@m", "p q@m", "../p@m", "p@m/x"})
    EXPECT_EQ(plugin_server_names(home_.path(), key), std::nullopt) << key;
}

TEST(PluginEntries, RowsFromThePluginsTable) {
  auto document =
      toml::Document::parse("[plugins]\n\"notes@market\" = { enabled = false }\n\"a@b@c\" = {}\nplain = {}\n");
  const toml::TableLike& plugins = *document->get({"plugins"})->as_table_like();
  std::vector<addons::AddOnView> rows;
  for (const toml::Entry& entry : plugins) rows.push_back(plugin_entry_from_config(entry.key().name(), entry.value()));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].id, "plugin:notes@market");
  EXPECT_EQ(rows[0].name, "notes");
  EXPECT_FALSE(rows[0].enabled);
  // The name ends at the last "@", so "a@b@c" gives "a@b". A key without "@" is the name as a
  // whole.
  EXPECT_EQ(rows[1].name, "a@b");
  // An entry that doesn't say `enabled` counts as enabled.
  EXPECT_TRUE(rows[1].enabled);
  EXPECT_EQ(rows[2].name, "plain");
}

}  // namespace
}  // namespace zqv::runtime::home
