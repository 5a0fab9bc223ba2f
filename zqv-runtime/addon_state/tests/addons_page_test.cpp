/*
 * Checks how the add-ons page is put together from a catalog, server entries, installed records,
 * skills and plugins. The helpers make small inputs, and the Page fixture holds a catalog plus
 * sources that a test changes in place; build() and row() work the page out afresh, so a later
 * call sees the change. Rows are compared field by field or as one line of text from summary().
 * The last test goes through read_addons_page instead, with a real config file and skill folder in
 * a temporary directory.
 */
#include "zqv-runtime/addon_state/addons_page.hpp"

#include <gtest/gtest.h>

#include "zqv-core/json/record.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::runtime::addons {
namespace addons_page_test {
namespace test = zqv::test;  // the shared helpers, not this library's own

// The marketplace flag follows from the name: "zq-tool-one" sets it, "web" doesn't. The test reads
// view.name because name has already been moved from.
McpServerView server(std::string name, bool enabled = true, bool builtin = false) {
  McpServerView view;
  view.name = std::move(name);
  view.transport = StdioTransport{"/bin/tool", {}};
  view.enabled = enabled;
  view.builtin = builtin;
  view.marketplace = view.name.starts_with("zq-");
  return view;
}

std::vector<McpServerView> builtins(bool web_enabled = true) {
  return {server("documents", true, true), server("web", web_enabled, true)};
}

// The id also makes the display name, so item("gone", ...) shows as "Name of gone". Text exists
// for "en" alone, which matters once a test switches the language.
Item item(std::string id, std::vector<Part> provides, std::string version = "1.0.0") {
  Item i;
  i.id = id;
  i.version = version;
  i.publisher = "Someone";
  i.provides = std::move(provides);
  i.text["en"] = ItemText{"Name of " + id, "Tag", "About.", {}, {}};
  return i;
}
// The server part carries the item's id; its entry in the server list has "zq-" in front, so
// remote_item("gone") pairs with server("zq-gone").
Item remote_item(std::string id, RemoteAuth auth = RemoteAuth::oauth) {
  return item(id, {RemoteServerPart{id, "https://mcp.example.com/" + id, auth, {}}});
}
Item pack_item(std::string id, std::string version = "1.0.0") {
  return item(id, {SkillPackPart{Package{"/v1/packs/" + id + "/" + version, 10, std::string(64, 'a')}, {"notes"}}},
              version);
}
Item tool_item(std::string id) {
  SandboxedServerPart part;
  part.server = "echo";
  part.package = Package{"/v1/tools/" + id + "/1.0.0", 10, std::string(64, 'b')};
  return item(id, {part});
}

// The whole item is stored in the record, which lets a row outlive its catalog entry. With intact
// false the tool check holds an error text, and the row then reads "changed".
InstalledAddon installed(const Item& saved, bool enabled = true, bool intact = true) {
  InstalledAddon addon{
      saved.id, Got{saved.version, std::nullopt, std::nullopt, std::nullopt, enabled, 1, saved}, {}, {}};
  if (!intact) addon.tool_check = std::string("the files changed");
  return addon;
}

struct Page {
  Catalog catalog = builtin_addon_catalog();
  PageSources sources;
  Page() {
    sources.servers = builtins();
    sources.language = "en";
    sources.platform = "linux-x86_64";
  }
  // The pointer is set at each build rather than in the constructor, so a copied Page points at
  // its own catalog and not at the one it was copied from.
  AddOnsView build() {
    sources.catalog = &catalog;
    return build_addons_page(sources);
  }
  // Gives a copy of the row, or nullopt when the page has none with that id.
  std::optional<AddOnView> row(const std::string& id) {
    for (AddOnView& row : build().items)
      if (row.id == id) return row;
    return std::nullopt;
  }
};

template <class T>
std::string text(const T& value) {
  // Enums come out in their JSON spelling, quotes included, so the expected texts below also pin
  // those spellings.
  return json::to_compact(*json::to_value(value));
}

// The fields that tell rows apart, as one text per row.
std::string summary(const AddOnView& row) {
  // Kinds are joined with no separator, and a row without any ends in a bare "kinds=".
  std::string kinds;
  for (AddOnCapability k : row.kinds) kinds += text(k);
  return row.id + " " + text(row.state) + " on=" + std::to_string(row.enabled) + " toggle=" + text(row.manage.toggle) +
         " remove=" + std::to_string(row.manage.remove) + " signIn=" + std::to_string(row.sign_in) +
         " update=" + std::to_string(row.update) + " origin=" + text(row.origin) + " parts=" + text(row.parts) +
         " kinds=" + kinds;
}

TEST(AddonsPage, BuiltInAddOnsFollowTheirServers) {
  Page page;
  AddOnsView view = page.build();
  // ASSERT stops the test here on a wrong count, before the indexing below could run past the end.
  ASSERT_EQ(view.items.size(), 2u);
  EXPECT_EQ(
      summary(view.items[0]),
      R"(cat:document-reader "installed" on=1 toggle="runtime" remove=0 signIn=0 update=0 origin="builtin" parts=[{"kind":"server","name":"documents"}] kinds="tools")");
  EXPECT_EQ(view.items[1].id, "cat:web-search");
  EXPECT_EQ(view.categories.size(), 6u);
  EXPECT_EQ(view.categories[0].name, "Read documents");

  page.sources.language = "ja";
  EXPECT_EQ(page.build().categories[0].name, "文書を読む");

  // A disabled built-in entry keeps its row and turns it off, while a missing entry takes the row
  // away.
  page.sources.servers = builtins(false);
  EXPECT_FALSE(page.row("cat:web-search")->enabled);
  page.sources.servers = {server("documents", true, true)};
  EXPECT_EQ(page.row("cat:web-search"), std::nullopt);
  // A user's own entry of that name is not the built-in server.
  page.sources.servers.push_back(server("web"));
  EXPECT_EQ(page.row("cat:web-search"), std::nullopt);
  EXPECT_TRUE(page.row("server:web"));
}

TEST(AddonsPage, RowsOfCatalogItems) {
  Item japanese = pack_item("only-ja");
  // The right side copies the English text before the assignment replaces the map, so the item
  // ends up with "ja" as its one language.
  japanese.text = {{"ja", japanese.text["en"]}};
  Item elsewhere = pack_item("elsewhere");
  elsewhere.platforms = std::vector<std::string>{"macos-aarch64"};
  Item unknown = item("odd-one", {UnknownPart{}});
  // Same versions as fresh-pack, 2.0.0 offered over 1.0.0 installed, but with a price: fresh-pack
  // shows update=1 and this one update=0.
  Item paid = pack_item("paid-pack", "2.0.0");
  paid.offer = Paid{"$3"};

  Page page;
  page.catalog.items.insert(page.catalog.items.end(),
                            {japanese, elsewhere, unknown, remote_item("remote-one"), remote_item("remote-two"),
                             tool_item("tool-one"), pack_item("fresh-pack", "2.0.0"), paid});
  // remote-two has a server entry but no installed record, and tool-one has both but a failed tool
  // check. Each comes out as "changed", off and removable.
  page.sources.servers.push_back(server("zq-remote-two", false));
  page.sources.servers.push_back(server("zq-tool-one"));
  page.sources.installed = {installed(tool_item("tool-one"), true, false), installed(pack_item("fresh-pack", "1.0.0")),
                            installed(pack_item("paid-pack", "1.0.0"))};

  std::vector<std::string> rows;
  for (const AddOnView& row : page.build().items) rows.push_back(summary(row));
  // Order counts in this comparison: the built-ins first, then the items as they were inserted.
  // only-ja is absent because the page language is English.
  const std::vector<std::string> want = {
      R"(cat:document-reader "installed" on=1 toggle="runtime" remove=0 signIn=0 update=0 origin="builtin" parts=[{"kind":"server","name":"documents"}] kinds="tools")",
      R"(cat:web-search "installed" on=1 toggle="runtime" remove=0 signIn=0 update=0 origin="builtin" parts=[{"kind":"server","name":"web"}] kinds="tools")",
      R"(cat:elsewhere "otherComputer" on=0 toggle="none" remove=0 signIn=0 update=0 origin="publisher" parts=[] kinds="skills")",
      R"(cat:odd-one "unsupported" on=0 toggle="none" remove=0 signIn=0 update=0 origin="publisher" parts=[] kinds=)",
      R"(cat:remote-one "available" on=0 toggle="none" remove=0 signIn=1 update=0 origin="publisher" parts=[] kinds="tools")",
      R"(cat:remote-two "changed" on=0 toggle="none" remove=1 signIn=1 update=0 origin="publisher" parts=[{"kind":"server","name":"zq-remote-two"}] kinds="tools")",
      R"(cat:tool-one "changed" on=0 toggle="none" remove=1 signIn=0 update=0 origin="publisher" parts=[{"kind":"server","name":"zq-tool-one"}] kinds="tools")",
      R"(cat:fresh-pack "installed" on=1 toggle="runtime" remove=1 signIn=0 update=1 origin="publisher" parts=[] kinds="skills")",
      R"(cat:paid-pack "installed" on=1 toggle="runtime" remove=1 signIn=0 update=0 origin="publisher" parts=[] kinds="skills")",
  };
  EXPECT_EQ(rows, want);
  page.sources.language = "ko";
  EXPECT_EQ(page.row("cat:only-ja"), std::nullopt);
  page.sources.language = "ja";
  EXPECT_TRUE(page.row("cat:only-ja"));
}

// Two switches are combined, the server entry's and the installed record's. The steps go through
// no entry, entry off, both on, then record off with the entry still on; just the third gives an
// enabled row.
TEST(AddonsPage, AnInstalledServerIsOnOnlyWhileItsEntryIs) {
  Page page;
  page.catalog.items.push_back(remote_item("remote-one"));
  page.sources.installed = {installed(remote_item("remote-one"))};
  EXPECT_FALSE(page.row("cat:remote-one")->enabled);  // no entry
  page.sources.servers.push_back(server("zq-remote-one", false));
  EXPECT_FALSE(page.row("cat:remote-one")->enabled);
  page.sources.servers.back().enabled = true;
  EXPECT_TRUE(page.row("cat:remote-one")->enabled);
  page.sources.installed[0].got.enabled = false;
  EXPECT_FALSE(page.row("cat:remote-one")->enabled);
}

TEST(AddonsPage, AddOnsTheCatalogNoLongerOffers) {
  Page page;
  page.sources.installed = {installed(remote_item("gone"))};
  page.sources.servers.push_back(server("zq-gone"));
  std::vector<AddOnView> rows = page.build().items;
  ASSERT_EQ(rows.size(), 3u);  // the two built-ins, the saved one; its server has no row of its own
  EXPECT_EQ(
      summary(rows[2]),
      R"(cat:gone "installed" on=1 toggle="runtime" remove=1 signIn=1 update=0 origin="publisher" parts=[{"kind":"server","name":"zq-gone"}] kinds="tools")");

  // The catalog now lists the id as something that can't be installed: only the saved row stays.
  page.catalog.items.push_back(item("gone", {UnknownPart{}}, "9.0.0"));
  // The record still decides the row: the state stays installed although the catalog's 9.0.0 has
  // nothing but an unknown part, and no second row appears.
  rows = page.build().items;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].state, AddOnState::installed);
  EXPECT_EQ(rows[2].name, "Name of gone");
}

TEST(AddonsPage, ServerSkillAndPluginRows) {
  Page page;
  McpServerView web = server("search-api");
  web.transport = HttpTransport{"https://search.example.com/mcp"};
  page.sources.servers.push_back(web);
  // A "zq-" entry that no catalog item or record claims still gets a row of its own.
  page.sources.servers.push_back(server("zq-left-over"));
  page.sources.skills = {{"alpha", "Use it first.", "alpha"}, {"beta", "Use it second.", "beta-folder"}};
  // beta is switched off through "beta-folder", the third field of its skill, not through its
  // name. alpha is listed twice, false then true, and ends up on.
  page.sources.skill_config = {{"beta-folder", false}, {"alpha", false}, {"alpha", true}};
  AddOnView plugin;
  plugin.id = "plugin:notes@market";
  page.sources.plugins = {plugin};

  std::vector<AddOnView> rows = page.build().items;
  // Seven rows: two built-ins, two servers, two skills and one plugin, in that order.
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[2].id, "server:search-api");
  // An HTTP transport marks the row as online; the stdio server below has no network value at all.
  EXPECT_EQ(rows[2].network, Network::online);
  EXPECT_EQ(rows[2].manage, (Manage{Toggle::runtime, AddOnEdit::server, false}));
  EXPECT_EQ(rows[3].id, "server:zq-left-over");
  EXPECT_EQ(rows[3].network, std::nullopt);
  EXPECT_EQ(rows[4].id, "skill:alpha");
  EXPECT_TRUE(rows[4].enabled);
  EXPECT_EQ(rows[4].tagline, "Use it first.");
  EXPECT_EQ(rows[4].manage, (Manage{Toggle::codex, AddOnEdit::skill, false}));
  EXPECT_EQ(rows[5].id, "skill:beta");
  EXPECT_FALSE(rows[5].enabled);
  EXPECT_EQ(rows[6].id, "plugin:notes@market");
}

TEST(AddonsPage, ReadFromTheAgentHome) {
  test::TempDir dir;
  // The plugin is listed, but plugins are switched off as a feature, so it must give no row. The
  // file names no documents or web server, and the built-in catalog rows are missing too.
  test::put(dir.path() / "config.toml",
            "[features]\nplugins = false\n\n[plugins]\n\"notes@market\" = {}\n\n"
            "[mcp_servers.mine]\ncommand = \"/bin/mine\"\n\n[[skills.config]]\nname = \"alpha\"\nenabled = false\n");
  std::filesystem::create_directories(dir.path() / "skills" / "alpha");
  test::put(dir.path() / "skills" / "alpha" / "SKILL.md", "---\nname: alpha\ndescription: First.\n---\nDo it.\n");
  Result<AddOnsView> view = read_addons_page(dir.path(), builtin_addon_catalog(), {}, {}, "en", "linux-x86_64");
  ASSERT_TRUE(view) << view.error().full_text();
  std::vector<std::string> ids;
  for (const AddOnView& row : view->items) ids.push_back(row.id + (row.enabled ? "" : " off"));
  EXPECT_EQ(ids, (std::vector<std::string>{"server:mine", "skill:alpha off"}));

  // Without the features table the plugin shows up, switched off by its own entry. The server is
  // gone from the file, which leaves the skill and the plugin.
  test::put(dir.path() / "config.toml", "[plugins]\n\"notes@market\" = { enabled = false }\n");
  view = read_addons_page(dir.path(), builtin_addon_catalog(), {}, {}, "en", "linux-x86_64");
  ASSERT_TRUE(view);
  ASSERT_EQ(view->items.size(), 2u);
  EXPECT_EQ(view->items[1].name, "notes");
  EXPECT_EQ(view->items[1].origin, Origin::plugin);
  EXPECT_FALSE(view->items[1].enabled);

  // An unclosed table header must make the read fail, not give an empty page.
  test::put(dir.path() / "config.toml", "[broken\n");
  EXPECT_FALSE(read_addons_page(dir.path(), builtin_addon_catalog(), {}, {}, "en", "linux-x86_64"));
}

}  // namespace addons_page_test
}  // namespace zqv::runtime::addons
