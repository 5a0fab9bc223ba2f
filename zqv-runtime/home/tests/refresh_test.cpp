// The agent home refresh: what it writes, when it asks for a restart, and
// the clean-up of the agent's own leftovers.

#include "zqv-runtime/home/refresh.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "zqv-runtime/home/config_file.hpp"
#include "zqv-runtime/home/tests/home_fixture.hpp"

namespace zqv::runtime::home {
namespace {

namespace stdfs = std::filesystem;
using testing::get;
using testing::put;
using testing::sample_input;

// Repeated refreshes run against one temporary agent home and are judged by the files they leave
// and by the outcome they return. Each refresh compares the input with what the previous one
// wrote, so the order of calls within a test matters: a first refresh usually sets the base, and
// the next shows the effect of one change. The outcome carries a list of provider names, a flag
// asking for a restart and a flag for changes to the built-in servers. Later tests cover the
// clean-up of leftover skills and plugin files and the direct reading and saving of the config.
class Refresh : public ::testing::Test {
 protected:
  RefreshOutcome refresh(const CodexHomeInput& input = sample_input()) {
    // A failure is recorded with its full text and an empty outcome is handed back, so the calling
    // test goes on to its own checks and doesn't read a value that isn't there.
    Result<RefreshOutcome> outcome = refresh_agent_home(home(), input);
    EXPECT_TRUE(outcome) << outcome.error().full_text();
    return outcome ? std::move(outcome).value() : RefreshOutcome{};
  }
  // Neither of the two folders exists at first, so a refresh has to create the parent as well.
  stdfs::path home() const { return root_ / "nested" / "home"; }
  stdfs::path config() const { return home() / "config.toml"; }
  stdfs::path catalog() const { return home() / "zqv-model-catalog.json"; }

  testing::TempDir root_;
};

TEST_F(Refresh, FreshHomeIsCreatedAndNeedsARestart) {
  EXPECT_EQ(refresh(), (RefreshOutcome{{}, true, false}));
  EXPECT_EQ(get(config()).find("# Managed by Quorlin"), 0u);
  EXPECT_NE(get(config()).find("model_catalog_json = \"" + catalog().string() + "\""), std::string::npos);
  // The 16 characters are the opening brace line (2), the indented "models" line (13) and its line
  // feed (1).
  EXPECT_EQ(get(catalog()).substr(0, 16), "{\n  \"models\": [\n");
}

TEST_F(Refresh, SameInputWritesNothing) {
  refresh();
  // The times are set back an hour so that any rewrite shows, even one with the same bytes and
  // within the clock's resolution.
  const auto old = stdfs::file_time_type::clock::now() - std::chrono::hours(1);
  stdfs::last_write_time(config(), old);
  stdfs::last_write_time(catalog(), old);
  EXPECT_EQ(refresh(), (RefreshOutcome{{}, false, false}));
  EXPECT_EQ(stdfs::last_write_time(config()), old);
  EXPECT_EQ(stdfs::last_write_time(catalog()), old);
}

TEST_F(Refresh, OutcomeTellsWhatChanged) {
  CodexHomeInput input = sample_input();
  refresh(input);

  // Switching a built-in server off or on sets only the last flag and asks for no restart.
  input.builtin_servers["media"].enabled = false;
  EXPECT_EQ(refresh(input), (RefreshOutcome{{}, false, true}));
  input.builtin_servers["media"].enabled = true;
  EXPECT_EQ(refresh(input), (RefreshOutcome{{}, false, true}));

  // The same input is changed further at each step, so each outcome reflects only the latest
  // change.
  input.network_access = true;
  EXPECT_EQ(refresh(input), (RefreshOutcome{{}, true, false}));

  // A new model changes the catalog and not the config. A restart is needed all the same, so the
  // decision can't rest on the config file alone.
  const std::string config_before = get(config());
  input.models.push_back({"zqv-m-1a2b3c4d", "zqv-m-1a2b3c4d", "A model the person added.", 8192, true});
  EXPECT_EQ(refresh(input), (RefreshOutcome{{}, true, false}));
  EXPECT_EQ(get(config()), config_before);

  // The added provider table uses the "chat" wire format; the refresh reports it by name and asks
  // for a restart.
  put(config(), get(config()) + "\n[model_providers.old]\nwire_api = \"chat\"\n");
  EXPECT_EQ(refresh(input), (RefreshOutcome{{"old"}, true, false}));
}

TEST_F(Refresh, ConfigThatCannotBeUnderstoodStaysAsItWas) {
  stdfs::create_directories(home());
  // One text is broken as TOML, the other holds a byte that is never valid in UTF-8. Both must
  // fail without a change to the file, so that nothing a person wrote is lost.
  const std::vector<std::string> broken = {"model = \n[unclosed\n", std::string("model = \"\xff\"\n")};
  for (const std::string& text : broken) {
    put(config(), text);
    EXPECT_FALSE(refresh_agent_home(home(), sample_input()));
    EXPECT_EQ(get(config()), text);
    // The catalog is written even though the config is refused, so a failed refresh can still have
    // changed one of the two files.
    EXPECT_TRUE(stdfs::exists(catalog()));
  }
  // A config.toml that can't be read at all is not replaced either.
  stdfs::remove(config());
  // A folder in the file's place can't be read as a file under any account, which permission bits
  // would not ensure for root.
  stdfs::create_directory(config());
  EXPECT_FALSE(refresh_agent_home(home(), sample_input()));
  EXPECT_TRUE(stdfs::is_directory(config()));
}

TEST_F(Refresh, SystemSkillsAreRetired) {
  refresh();  // no "skills" folder yet: no error
  const stdfs::path system = home() / "skills" / ".system";
  // The retired skills take three forms here: a folder with content, a plain file and a link to a
  // folder. The skill-creator folder is the counterexample: being in .system alone doesn't get an
  // entry removed.
  stdfs::create_directories(system / "imagegen" / "scripts");
  put(system / "imagegen" / "SKILL.md", "x");
  put(system / "openai-docs", "a plain file");
  stdfs::create_directories(root_ / "elsewhere");
  put(root_ / "elsewhere" / "keep.txt", "keep");
  stdfs::create_directory_symlink(root_ / "elsewhere", system / "review-agent");
  stdfs::create_directories(system / "skill-creator");
  refresh();
  // symlink_status looks at the entry itself; a plain exists() would follow a link and report a
  // dangling one as gone.
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(system / "imagegen")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(system / "openai-docs")));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(system / "review-agent")));
  // For a link only the link goes. Following it during removal would have deleted files outside
  // the home.
  EXPECT_TRUE(stdfs::exists(root_ / "elsewhere" / "keep.txt"));
  EXPECT_TRUE(stdfs::exists(system / "skill-creator"));
}

TEST_F(Refresh, PluginSyncLeftoversGoOnlyWhilePluginsAreOff) {
  const stdfs::path tmp = home() / ".tmp";
  auto make_folder = [&](std::string name, std::chrono::minutes age) {
    stdfs::create_directories(tmp / name);
    // The time is set after the folder is created, since creation stamps it with the present.
    stdfs::last_write_time(tmp / name, stdfs::file_time_type::clock::now() - age);
  };
  auto make_all = [&] {
    make_folder("plugins", std::chrono::minutes(0));
    put(tmp / "plugins.sha", "x");
    put(tmp / "plugins.sync.lock", "x");
    // At 11 minutes this folder is old enough to go, while the 5-minute backup below is kept, as a
    // sync could still be using it. The first three entries go at any age.
    make_folder("plugins-clone-old", std::chrono::minutes(10) + std::chrono::minutes(1));
    make_folder("git-old", std::chrono::minutes(30));
    make_folder("plugins-backup-new", std::chrono::minutes(5));
    // Age isn't enough: this name lacks the dash and ending of a temporary clone, and git-file
    // below is a file, not a folder. Both stay however old they are.
    make_folder("plugins-clone", std::chrono::minutes(30));
    put(tmp / "git-file", "x");
    stdfs::last_write_time(tmp / "git-file", stdfs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  stdfs::create_directories(tmp);
  make_all();
  CodexHomeInput input = sample_input();
  // With plugins on, the same entries may be in use, so the first refresh must leave them all in
  // place.
  input.plugins = true;
  refresh(input);
  for (const char* name : {"plugins", "plugins.sha", "plugins.sync.lock", "plugins-clone-old", "git-old"})
    EXPECT_TRUE(stdfs::exists(tmp / name)) << name;

  input.plugins = false;
  refresh(input);
  for (const char* name : {"plugins", "plugins.sha", "plugins.sync.lock", "plugins-clone-old", "git-old"})
    EXPECT_FALSE(stdfs::exists(tmp / name)) << name;
  for (const char* name : {"plugins-backup-new", "plugins-clone", "git-file"})
    EXPECT_TRUE(stdfs::exists(tmp / name)) << name;
}

TEST_F(Refresh, NetworkAccessAloneIsSavedInPlace) {
  refresh();
  ASSERT_TRUE(save_network_access(home(), true));
  const std::string text = get(config());
  // The setting goes into its own table while the managed header stays at the top, so the file is
  // edited and not replaced by a bare table.
  EXPECT_NE(text.find("[sandbox_workspace_write]\nnetwork_access = true\n"), std::string::npos);
  EXPECT_EQ(text.find("# Managed by Quorlin"), 0u);
}

TEST_F(Refresh, ReadingTheConfig) {
  auto missing = read_agent_config(home());
  ASSERT_TRUE(missing);
  // A missing config is a normal state and reads as empty, not as an error.
  EXPECT_FALSE(missing->has_content());
  // This makes a folder named config.toml. Reading it to edit must fail, since a later write would
  // rest on content nobody saw; reading it just to list gives an empty config.
  stdfs::create_directories(config());
  EXPECT_FALSE(read_agent_config(home(), ConfigUse::edit));
  auto listed = read_agent_config(home(), ConfigUse::list);
  ASSERT_TRUE(listed);
  EXPECT_FALSE(listed->has_content());
}

}  // namespace
}  // namespace zqv::runtime::home
