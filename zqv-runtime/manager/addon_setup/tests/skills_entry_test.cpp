// The agent's "skills" entry follows the add-ons whatever writes the
// configuration next, and the running agent follows each add-on change.
#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/addon_state/addon_state.hpp"
#include "zqv-runtime/addons/tests/addon_fixture.hpp"
#include "zqv-runtime/home/builtin_servers.hpp"
#include "zqv-runtime/home/config_file.hpp"
#include "zqv-runtime/manager/tests/manager_fixture.hpp"

namespace zqv::runtime {
namespace {

// The folder names match the skill names in install_pack's part, and the same bytes go into the
// signed payload and into the zip, so a change here reaches both.
const skills::test::Files kFiles = {
    {"notes/SKILL.md", "---\nname: notes\ndescription: Use it for notes.\n---\nTake notes.\n"},
    {"todo/SKILL.md", "---\nname: todo\ndescription: Use it for todo.\n---\nList things.\n"},
};

const home::McpLaunch kSkillsRole{"/opt/quorlin/quorlin", {"--skills"}, {}, std::nullopt};

// The "skills" entry as the agent reads it.
struct SkillsEntry {
  // Left empty when the key is absent, so a missing key does not compare equal to false.
  std::optional<bool> enabled;
  std::string index;
  std::string revision;
  friend bool operator==(const SkillsEntry&, const SkillsEntry&) = default;
};

std::ostream& operator<<(std::ostream& out, const SkillsEntry& e) {
  return out << "enabled " << (e.enabled ? (*e.enabled ? "true" : "false") : "(none)") << ", index '" << e.index
             << "', revision '" << e.revision << "'";
}

class SkillsEntryTest : public testing::ManagerCallTest {
 protected:
  SkillsEntryTest() {
    ManagerOptions options = testing::base_manager_options(root_.path());
    options.builtin_launches = {{"skills", kSkillsRole}};
    manager_ = Manager::create(std::move(options));
  }
  Manager& manager() override { return *manager_; }

  // The manager's add-on context with the keys of the test's signer, which
  // stand in for the add-on service's.
  addons::AddonContext context() const {
    addons::AddonContext context = manager_->addons().context();
    context.keys = {signer_.public_key()};
    return context;
  }

  // Takes the unpack and record steps of Manager::install_addon_parts without the download. A
  // failed ASSERT leaves just this helper, and the calling test carries on.
  void install_pack() {
    addons::Item item;
    item.id = "notes-kit";
    item.version = "1.0.0";
    item.publisher = "Marrowby";
    item.text["en"] = addons::ItemText{"Notes kit", "Notes", "About notes.", {}, {}};
    const addons::SkillPackPart part{addons::Package{"/v1/packs/notes-kit/1.0.0", 1, std::string(64, 'a')},
                                     {"notes", "todo"}};
    item.provides = {part};
    // Serialised once: the signature covers these exact bytes, so the envelope must carry the same
    // string that was signed.
    const std::string payload = json::to_compact(skills::test::pack_payload(kFiles));
    std::vector<addons::test::Entry> entries{
        {"pack.json", skills::test::envelope(payload, {signer_.sign(payload)}), std::nullopt, false}};
    for (const auto& [name, bytes] : kFiles) entries.push_back({name, bytes, std::nullopt, false});
    Result<addons::UnpackedPack> pack =
        addons::unpack_pack(addons::test::make_zip(entries), context().keys, item, part);
    ASSERT_TRUE(pack) << pack.error().full_text();
    const addons::InstallRequest request{item, "Notes kit", part, std::nullopt, std::nullopt, std::nullopt};
    // The final 1 is the time of the install in Unix seconds, fixed where the manager passes
    // unix_now().
    ASSERT_TRUE(addons::record_addon_install(context(), request, {std::move(*pack), std::nullopt, std::nullopt}, 1));
  }

  // Reads the configuration anew on each call. EXPECT is used since ASSERT cannot return from a
  // function with a value; on a read error the default entry goes back.
  SkillsEntry written() const {
    Result<toml::Document> config = home::read_agent_config(manager_->codex_home(), home::ConfigUse::list);
    EXPECT_TRUE(config);
    SkillsEntry entry;
    if (!config) return entry;
    if (const toml::Item* enabled = config->get({"mcp_servers", "skills", "enabled"}))
      entry.enabled = enabled->as_bool();
    if (const toml::Item* index = config->get({"mcp_servers", "skills", "env", "ZQV_SKILLS_INDEX"}))
      entry.index = index->as_string() ? *index->as_string() : "(not a string)";
    if (const toml::Item* revision = config->get({"mcp_servers", "skills", "env", "ZQV_SKILLS_REV"}))
      entry.revision = revision->as_string() ? *revision->as_string() : "(not a string)";
    return entry;
  }

  // What the skills role must be started with for the index as it is now.
  SkillsEntry current() const {
    // Worked out from the index path and not from the configuration, so the expectation does not
    // depend on what was written.
    const home::McpLaunch launch = home::skills_launch(kSkillsRole, manager_->addons().skills_index_path());
    SkillsEntry entry{launch.enabled, "", ""};
    // Every name other than ZQV_SKILLS_INDEX lands in revision, so this holds while the launch
    // sets just the index and the revision.
    for (const auto& [name, value] : launch.env) (name == "ZQV_SKILLS_INDEX" ? entry.index : entry.revision) = value;
    return entry;
  }

  // Declared first because the signer's keys live under this folder; members are destroyed in
  // reverse order, so the folder goes last, after the manager.
  test::TempDir root_;
  skills::test::Minisign signer_{root_.path() / "keys"};
  std::shared_ptr<Manager> manager_;
};

TEST_F(SkillsEntryTest, ASettingsChangeKeepsTheSkillsTheAddonsGive) {
  ASSERT_TRUE(signer_.ok()) << "minisign is needed";
  // Taken before the pack exists, as the baseline that the last check in the loop compares with.
  const std::string no_skills_revision = current().revision;
  struct Step {
    const char* addon_change;
    std::function<void()> change;
    bool skills_on;
    const char* method;  // the settings change that writes the configuration next
    const char* params;
  };
  // The steps share one manager, so their order matters: each starts from the add-on state the
  // previous one left. Those with an empty change vary the settings call alone.
  const std::vector<Step> steps = {
      {"none yet", [] {}, false, "setToolApproval", R"({"toolApproval":"ask"})"},
      {"a pack installed", [this] { install_pack(); }, true, "setToolApproval", R"({"toolApproval":"allow"})"},
      {"the pack still installed", [] {}, true, "addModel",
       R"({"model":{"name":"i","kind":"service","provider":"openai","model":"m","purpose":"image"}})"},
      {"the pack still installed", [] {}, true, "setCommandNetwork", R"({"commandNetwork":"allow"})"},
      {"the pack switched off", [this] { ASSERT_TRUE(addons::set_addon_enabled(context(), "notes-kit", false)); },
       false, "setToolApproval", R"({"toolApproval":"ask"})"},
      {"the pack switched on again", [this] { ASSERT_TRUE(addons::set_addon_enabled(context(), "notes-kit", true)); },
       true, "setCommandNetwork", R"({"commandNetwork":"ask"})"},
      {"the pack removed", [this] { ASSERT_TRUE(addons::remove_addon(context(), "notes-kit")); }, false,
       "setToolApproval", R"({"toolApproval":"allow"})"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(step.addon_change) + ", then " + step.method);
    step.change();
    const SkillsEntry after_addons = written();
    must(step.method, step.params);
    EXPECT_EQ(written(), after_addons);
    // Equality with the earlier read alone would pass if both were stale; this compares with the
    // index as it is now.
    EXPECT_EQ(written(), current());
    EXPECT_EQ(written().enabled, step.skills_on);
    EXPECT_EQ(written().index, manager_->addons().skills_index_path().string());
    // The revision differs from the baseline just while the pack is on: once it is switched off or
    // removed, the inequality is false and matches skills_on false.
    EXPECT_EQ(written().revision != no_skills_revision, step.skills_on);
  }
}

// The agent already running, and the conversations open in it, take up an
// add-on change: the configuration's generation, which relaunches the agent,
// goes up with each change that went through.
TEST_F(SkillsEntryTest, AnAddonChangeRelaunchesTheAgent) {
  ASSERT_TRUE(signer_.ok()) << "minisign is needed";
  install_pack();
  // Read after install_pack, so the install does not count towards the steps below.
  const std::uint64_t before = manager_->config_generation();
  must("setAddonEnabled", R"({"id":"cat:notes-kit","enabled":false})");
  EXPECT_EQ(manager_->config_generation(), before + 1);
  EXPECT_EQ(written().enabled, false);
  // A refused removal must not relaunch the agent: the count goes to before + 1, stays there, then
  // reaches before + 2 with the real removal.
  EXPECT_EQ(problem("removeAddon", R"({"id":"cat:nothing"})"), R"(addonUnknown {"id":"cat:nothing"})");
  EXPECT_EQ(manager_->config_generation(), before + 1);
  must("removeAddon", R"({"id":"cat:notes-kit"})");
  EXPECT_EQ(manager_->config_generation(), before + 2);
}

}  // namespace
}  // namespace zqv::runtime
