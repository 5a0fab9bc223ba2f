/*
 * Runs the add-on operations against real files in a test folder and checks what they leave
 * behind. The fixture sets up the folders, keys and launches, and makes matching pairs of install
 * requests and unpacked parts for record_addon_install. Results are read back from the registry,
 * the skills index, the version folders and config.toml, the last through a Python program and so
 * apart from the C++ code that wrote it. Later tests damage files or block a write on purpose,
 * then check what is undone, repaired, switched off or logged.
 */
#include "zqv-runtime/addon_state/addon_state.hpp"

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addon_state/addons_page.hpp"
#include "zqv-runtime/addons/tests/addon_fixture.hpp"
#include "zqv-runtime/addons/views.hpp"

namespace zqv::runtime::addons {
namespace {

namespace fsys = std::filesystem;
using zqv::test::get;
using zqv::test::put;

// The folder names match the skills that pack_request and pack_parts declare. A skill added here
// has to be added there too, and in the expected index names.
const skills::test::Files kFiles = {
    {"notes/SKILL.md", "---\nname: notes\ndescription: Use it for notes.\n---\nTake notes.\n"},
    {"todo/SKILL.md", "---\nname: todo\ndescription: Use it for todo.\n---\nList things.\n"},
};

// The output of a Python program reading the agent's configuration with tomllib.
std::string python(const std::string& program) {
  // The program is put between single quotes for the shell, so it must hold none itself; servers()
  // uses escaped double quotes for this reason. Only standard output is collected: a Python error
  // shows up as missing text, not as a failure here.
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("python3 -c '" + program + "'").c_str(), "r"), ::pclose);
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

class AddonStateTest : public test::AddonFixture {
 protected:
  void SetUp() override {
    // The base comes first, as the paths and keys below are taken from it.
    test::AddonFixture::SetUp();
    context.addons_dir = dir.path() / "addons";
    context.codex_home = dir.path() / "codex";
    // Only the agent's folder is made here.
    fsys::create_directories(context.codex_home);
    context.keys = keys();
    // The arguments and environment given here come back in the tool's entry:
    // AToolGetsItsServerEntry expects "--tools" followed by the add-on's id, and ZQV_APP_DIR
    // beside the variables added for the tool.
    context.tool_host = home::McpLaunch{"/opt/quorlin/quorlin", {"--tools"}, {{"ZQV_APP_DIR", "/data"}}, std::nullopt};
    context.skills_role = home::McpLaunch{"/opt/quorlin/quorlin", {"--skills"}, {}, std::nullopt};
    context.approval_mode = "prompt";
  }

  // The "zq-" and "skills" entries of config.toml as Python's tomllib reads them.
  std::string servers() {
    // Keys an entry lacks are left out instead of printed as null, and the environment of "skills"
    // is dropped. Sorted keys give the text a fixed order, which lets the tests search it for
    // plain pieces.
    return python("import tomllib, json; c = tomllib.load(open(\"" + (context.codex_home / "config.toml").string() +
                  "\", \"rb\")); s = c.get(\"mcp_servers\", {}); "
                  "print(json.dumps({k: {m: v[m] for m in (\"args\", \"enabled\", \"env\", \"url\", \"enabled_tools\", "
                  "\"tools\", "
                  "\"default_tools_approval_mode\") if m in v and not (k == \"skills\" and m == \"env\")} "
                  "for k, v in s.items() if k.startswith(\"zq-\") or k == \"skills\"}, sort_keys=True))");
  }

  // The version goes into both the item and the package path, so a call with "1.1.0" asks for an
  // update of the same add-on. Pass the same version to pack_parts.
  InstallRequest pack_request(const std::string& version = "1.0.0") {
    Item i = item("notes-kit", version);
    i.provides = {
        SkillPackPart{Package{"/v1/packs/notes-kit/" + version, 10, std::string(64, 'a')}, {"notes", "todo"}}};
    return InstallRequest{i,           "Notes kit", std::get<SkillPackPart>(i.provides[0]), std::nullopt, std::nullopt,
                          std::nullopt};
  }
  CheckedParts pack_parts(const std::string& version = "1.0.0") {
    std::vector<test::Entry> entries = pack_entries(kFiles);
    // The first entry is the manifest. It is written anew for this id and version before zipping,
    // so that it agrees with the item given to unpack_pack.
    entries[0].bytes = pack_manifest(kFiles, "notes-kit", version);
    Result<UnpackedPack> p =
        unpack_pack(test::make_zip(entries), keys(), item("notes-kit", version), pack_part({"notes", "todo"}));
    EXPECT_TRUE(p);
    return CheckedParts{std::move(*p), std::nullopt, std::nullopt};
  }
  InstallRequest tool_request() {
    Item i = item("echo-tool", "1.0.2");
    i.provides = {tool_part()};
    return InstallRequest{i, "Echo", std::nullopt, std::nullopt, std::nullopt, tool_part()};
  }
  // Builds the archive from a manifest and the component, then unpacks it with the fixture's keys,
  // so the tests install what unpack_tool really returns.
  CheckedParts tool_parts() {
    const std::vector<test::Entry> entries{{"tool.json", tool_manifest(tool_record()), std::nullopt, false},
                                           {"server.wasm", test::kComponent, std::nullopt, false}};
    Result<UnpackedTool> t = unpack_tool(test::make_zip(entries), keys(), item("echo-tool", "1.0.2"), tool_part());
    EXPECT_TRUE(t);
    return CheckedParts{std::nullopt, std::move(*t), std::nullopt};
  }
  std::vector<std::string> index_names() {
    std::vector<std::string> names;
    const std::optional<skills::Index> index = skills::read_index(context.addons_dir / "skills.json");
    // A missing or unreadable index gives one odd name, not an empty list. A test that expects an
    // empty list therefore also proves that the index is there and can be read.
    if (!index) return {"(no index)"};
    for (const auto& e : index->skills) names.push_back(e.name);
    return names;
  }
  // Turns a result into text, so that a failed comparison prints the problem itself.
  std::string outcome(const Result<void>& r) { return r ? "ok" : Problem::from_error(r.error()).text(); }
  // An address server without sign-in and with nothing to download: the shape that start-up may
  // record when the configuration already has its entry.
  static Item remote_item(const std::string& id, const std::string& url) {
    Item i = item(id, "2.0.0");
    i.provides = {RemoteServerPart{id, url, RemoteAuth::none, {}}};
    return i;
  }

  AddonContext context;
};

TEST_F(AddonStateTest, APackInstallsSwitchesOffAndOnAndGoes) {
  ASSERT_EQ(outcome(record_addon_install(context, pack_request(), pack_parts(), 1760000000)), "ok");
  // A copy of what the file held at this moment. It doesn't follow later operations, so it is
  // loaded again after the update.
  Registry registry = *Registry::load(context.addons_dir);
  ASSERT_TRUE(registry.items.contains("notes-kit"));
  EXPECT_EQ(registry.items["notes-kit"].got_at, 1760000000u);
  EXPECT_TRUE(registry.items["notes-kit"].enabled);
  EXPECT_EQ(index_names(), (std::vector<std::string>{"notes", "todo"}));
  // The searched text stops after "enabled": true without the closing brace, so keys that sort
  // later don't matter.
  EXPECT_NE(
      servers().find(R"("skills": {"args": ["--skills"], "default_tools_approval_mode": "auto", "enabled": true)"),
      std::string::npos)
      << servers();

  // Switching off the only pack empties the index and disables the "skills" entry, but neither is
  // deleted. Switching it on again brings both skills back.
  ASSERT_EQ(outcome(set_addon_enabled(context, "notes-kit", false)), "ok");
  EXPECT_TRUE(index_names().empty());
  EXPECT_NE(
      servers().find(R"("skills": {"args": ["--skills"], "default_tools_approval_mode": "auto", "enabled": false)"),
      std::string::npos)
      << servers();
  ASSERT_EQ(outcome(set_addon_enabled(context, "notes-kit", true)), "ok");
  EXPECT_EQ(index_names().size(), 2u);
  EXPECT_EQ(outcome(set_addon_enabled(context, "nothing", true)), R"(addonUnknown {"id":"nothing"})");

  // An update keeps when it was got and leaves only the new version's folder.
  ASSERT_EQ(outcome(record_addon_install(context, pack_request("1.1.0"), pack_parts("1.1.0"), 1770000000)), "ok");
  registry = *Registry::load(context.addons_dir);
  EXPECT_EQ(registry.items["notes-kit"].version, "1.1.0");
  // The update was recorded with 1770000000, yet the time of the first install stands.
  EXPECT_EQ(registry.items["notes-kit"].got_at, 1760000000u);
  EXPECT_FALSE(fsys::exists(pack_dir(context.addons_dir, "notes-kit", "1.0.0")));
  EXPECT_TRUE(fsys::exists(pack_dir(context.addons_dir, "notes-kit", "1.1.0")));

  ASSERT_EQ(outcome(remove_addon(context, "notes-kit")), "ok");
  EXPECT_TRUE(Registry::load(context.addons_dir)->items.empty());
  EXPECT_TRUE(index_names().empty());
  // The add-on's whole folder is gone, not just the folder of its last version.
  EXPECT_FALSE(fsys::exists(context.addons_dir / "packs" / "notes-kit"));
}

TEST_F(AddonStateTest, AToolGetsItsServerEntry) {
  ASSERT_EQ(outcome(record_addon_install(context, tool_request(), tool_parts(), 5)), "ok");
  // The digest in the record must be the one handed to the tool host as ZQV_TOOL_APPROVED, so it
  // is read from the registry and put into the expected text.
  const std::string digest = *Registry::load(context.addons_dir)->items["echo-tool"].tool;
  const std::string want =
      R"({"zq-echo-tool": {"args": ["--tools", "echo-tool"], "default_tools_approval_mode": "prompt", )"
      R"("enabled": true, "enabled_tools": ["echo", "shout"], "env": {"ZQV_APP_DIR": "/data", )"
      R"("ZQV_TOOL_APPROVED": ")" +
      digest + R"(", "ZQV_TOOL_DIR": ")" + (context.addons_dir / "tools/echo-tool/1.0.2").string() +
      R"("}, "tools": {"shout": {"approval_mode": "prompt"}}})";
  const std::string got = servers();
  // Cuts off the first and last characters: the outer opening brace and the closing brace of the
  // entry. What is left can be found next to the "skills" entry in the same output.
  EXPECT_NE(got.find(want.substr(1, want.size() - 2)), std::string::npos) << got;
  ASSERT_EQ(outcome(set_addon_enabled(context, "echo-tool", false)), "ok");
  EXPECT_NE(
      servers().find(
          R"("zq-echo-tool": {"args": ["--tools", "echo-tool"], "default_tools_approval_mode": "prompt", "enabled": false)"),
      std::string::npos);
  ASSERT_EQ(outcome(remove_addon(context, "echo-tool")), "ok");
  EXPECT_EQ(servers().find("zq-echo-tool"), std::string::npos);
}

TEST_F(AddonStateTest, InstallState) {
  // Puts number and problem into one text, so both outcomes can be compared in the same way.
  const auto state = [&](const InstallRequest& r) {
    Result<int> s = addon_install_state(context, r);
    return s ? std::to_string(*s) : Problem::from_error(s.error()).text();
  };
  EXPECT_EQ(state(pack_request()), "2");
  ASSERT_TRUE(record_addon_install(context, pack_request(), pack_parts(), 1));
  // The same request goes from 2 to 0 once it is installed, and a request for 1.1.0 gives 1
  // against the recorded 1.0.0.
  EXPECT_EQ(state(pack_request()), "0");
  EXPECT_EQ(state(pack_request("1.1.0")), "1");
  // The version still matches, so only the changed file can turn the answer from 0 into 2.
  put(pack_dir(context.addons_dir, "notes-kit", "1.0.0") / "todo/SKILL.md", "changed");
  EXPECT_EQ(state(pack_request()), "2");  // a repair
  EXPECT_EQ(state(tool_request()), "2");
  // The same tool request gave 2 a line earlier; taking away the tool host alone turns it into a
  // problem.
  context.tool_host.reset();
  EXPECT_EQ(state(tool_request()), "addonNeedsNewerApp: this build has no tool host");
}

TEST_F(AddonStateTest, AFailedConfigurationPutsTheRepairedFolderBack) {
  ASSERT_TRUE(record_addon_install(context, tool_request(), tool_parts(), 1));
  const fsys::path folder = tool_dir(context.addons_dir, "echo-tool", "1.0.2");
  // Damaging the installed file makes the next install of the same version a repair that replaces
  // the folder. The damaged text also serves as a mark: finding it again later shows that the old
  // folder was put back.
  put(folder / "server.wasm", "tampered");
  const std::string registry_before = get(context.addons_dir / "registry.json");
  const std::string config = get(context.codex_home / "config.toml");
  put(context.codex_home / "config.toml", "mcp_servers = 5\n");  // no writer touches this
  EXPECT_NE(outcome(record_addon_install(context, tool_request(), tool_parts(), 2)), "ok");
  EXPECT_EQ(get(folder / "server.wasm"), "tampered");
  EXPECT_EQ(get(context.addons_dir / "registry.json"), registry_before);
  // The folder set aside during the repair must not stay behind after the failure.
  EXPECT_FALSE(fsys::exists(context.addons_dir / "tools" / ".old-echo-tool"));

  // The configuration is mended first, so that the registry is the only thing that can fail in
  // this second round.
  put(context.codex_home / "config.toml", config);
  fsys::create_directories(context.addons_dir / "registry.json.tmp");  // the registry can't be saved
  EXPECT_NE(outcome(record_addon_install(context, tool_request(), tool_parts(), 2)), "ok");
  EXPECT_EQ(get(folder / "server.wasm"), "tampered");
  fsys::remove(context.addons_dir / "registry.json.tmp");
  // With both obstacles gone the same install succeeds, which shows that the two failed tries left
  // nothing in its way.
  EXPECT_EQ(outcome(record_addon_install(context, tool_request(), tool_parts(), 2)), "ok");
  EXPECT_EQ(get(folder / "server.wasm"), test::kComponent);
}

TEST_F(AddonStateTest, TheSkillLimitHoldsAtInstall) {
  Registry registry;
  registry.items["other"] = Got{"1", std::nullopt, std::nullopt, std::nullopt, true, 1, item("other", "1")};
  ASSERT_TRUE(registry.save(context.addons_dir));
  ASSERT_TRUE(record_addon_install(context, pack_request(), pack_parts(), 1));
  // Asked for an id that isn't installed, after notes-kit has brought its two skills.
  EXPECT_EQ(skill_slots_left(load_installed(context), "x"), 13u);
}

TEST_F(AddonStateTest, TheSkillsIndexIsWrittenOnlyWhenItsTextChanges) {
  const fsys::path index = context.addons_dir / "skills.json";
  // Comparing inodes finds a rewrite even when the new text equals the old, which comparing
  // contents would miss. The file must exist when this is called.
  const auto inode = [&] { return fs::identity_of(index, true)->inode; };

  // No packs and no index: no file, not even an empty one.
  restore_addons(context, Catalog{}, 1);
  EXPECT_FALSE(fsys::exists(index));

  ASSERT_TRUE(record_addon_install(context, pack_request(), pack_parts(), 1));
  ASSERT_EQ(index_names(), (std::vector<std::string>{"notes", "todo"}));
  // The same packs again: the file is left alone (a write renames a new file into place).
  const std::uint64_t written = inode();
  restore_addons(context, Catalog{}, 2);
  // Start-up and a direct call both have to leave the file alone, so the inode is compared after
  // the two of them.
  ASSERT_TRUE(write_skills_index(context, load_installed(context)));
  EXPECT_EQ(inode(), written);

  // An index that still lists skills no pack brings any more is brought up to date.
  const std::string listing = get(index);
  // Removing the pack brings the index up to date, so the saved text is put back afterwards. The
  // index then lists two skills while the registry has no pack.
  ASSERT_TRUE(remove_addon(context, "notes-kit"));
  put(index, listing);
  restore_addons(context, Catalog{}, 3);
  EXPECT_TRUE(index_names().empty());
}

TEST_F(AddonStateTest, StartUpRecordsTheMarketplaceServersTheAgentAlreadyHas) {
  Catalog catalog;
  // Each item tests one rule: "maps" fits in full, "moved" has another address in the
  // configuration, "packed" also brings a pack, and "local" has its address under command instead
  // of url. The entry "zq-unknown" has no catalog item at all.
  catalog.items = {remote_item("maps", "https://maps.example/mcp"), remote_item("moved", "https://b.example/mcp"),
                   remote_item("packed", "https://p.example/mcp"), remote_item("local", "https://l.example/mcp")};
  catalog.items[2].provides.push_back(pack_part({"notes"}));  // something to download: not adopted
  put(context.codex_home / "config.toml",
      "[mcp_servers.zq-maps]\nurl = \"https://maps.example/mcp\"\nenabled = false\n"
      "[mcp_servers.zq-moved]\nurl = \"https://elsewhere.example/mcp\"\n"
      "[mcp_servers.zq-packed]\nurl = \"https://p.example/mcp\"\n"
      "[mcp_servers.zq-local]\ncommand = \"https://l.example/mcp\"\n"
      "[mcp_servers.zq-unknown]\nurl = \"https://u.example/mcp\"\n");

  // Without a record the page shows the add-on as changed.
  const auto state_of = [&](const std::string& id) {
    // Reads the page and the registry afresh at each call, so the same question can be asked
    // before and after start-up. An item without a row gives an empty value.
    const AddOnsView page =
        *read_addons_page(context.codex_home, catalog, load_installed(context), {}, "en", kPlatform);
    for (const AddOnView& row : page.items)
      if (row.id == catalog_reference(id)) return *json::to_value(row.state);
    return json::Value();
  };
  EXPECT_EQ(state_of("maps"), "changed");

  restore_addons(context, catalog, 77);
  EXPECT_EQ(state_of("maps"), "installed");
  EXPECT_EQ(state_of("moved"), "changed");
  Registry registry = *Registry::load(context.addons_dir);
  // Of the five entries only "maps" may be recorded.
  ASSERT_EQ(registry.items.size(), 1u);
  const Got& maps = registry.items.at("maps");
  EXPECT_EQ(maps.version, "2.0.0");
  EXPECT_EQ(maps.got_at, 77u);
  // Taken from the entry's enabled = false: recording an add-on doesn't switch it on.
  EXPECT_FALSE(maps.enabled);
  EXPECT_EQ(maps.item, catalog.items[0]);
  // The entries themselves stay as they were.
  const std::string got = servers();
  for (const char* kept :
       {R"("zq-maps": {"enabled": false, "url": "https://maps.example/mcp"})",
        R"("zq-moved": {"url": "https://elsewhere.example/mcp"})", R"("zq-unknown": {"url": "https://u.example/mcp"})"})
    EXPECT_NE(got.find(kept), std::string::npos) << got;

  // Recorded once: a later start keeps when it was got.
  restore_addons(context, catalog, 99);
  // The third argument was 99 this time, but the add-on already has a record, so 77 stays.
  EXPECT_EQ(Registry::load(context.addons_dir)->items.at("maps").got_at, 77u);
}

TEST_F(AddonStateTest, StartUpSwitchesOffChangedFilesAndLogsWhatFailed) {
  ASSERT_TRUE(record_addon_install(context, tool_request(), tool_parts(), 1));
  // The file no longer matches its record, which start-up has to notice without any install being
  // asked for.
  put(tool_dir(context.addons_dir, "echo-tool", "1.0.2") / "server.wasm", "tampered");
  restore_addons(context, Catalog{}, 2);
  EXPECT_NE(
      servers().find(
          R"("zq-echo-tool": {"args": ["--tools", "echo-tool"], "default_tools_approval_mode": "prompt", "enabled": false)"),
      std::string::npos)
      << servers();
  // The switch-off goes into config.toml only. The record still says enabled, so the two differ on
  // purpose here.
  EXPECT_TRUE(Registry::load(context.addons_dir)->items.at("echo-tool").enabled) << "the person's choice stays";

  // A registry with this schema can't be loaded. Start-up must go on and write the failure to
  // standard error, which is captured around the call.
  put(context.addons_dir / "registry.json", R"({"schema": 99, "items": {}})");
  ::testing::internal::CaptureStderr();
  restore_addons(context, Catalog{}, 3);
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Only the beginning of the message is checked, as the reason after it comes from the failed
  // load.
  EXPECT_NE(log.find("[addons] couldn't record a Marketplace server: "), std::string::npos) << log;
}

}  // namespace
}  // namespace zqv::runtime::addons
