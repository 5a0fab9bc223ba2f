// The add-ons page's methods: the page itself, tool servers, skills and the
// sign-in preparation of remote add-on servers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "zqv-core/testing/loopback.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/addons/registry.hpp"
#include "zqv-runtime/addons/service.hpp"
#include "zqv-runtime/home/addon_servers.hpp"
#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-runtime/manager/tests/manager_fixture.hpp"

namespace zqv::runtime {
namespace {

class AddonCallsTest : public testing::ManagerCallTest {
 protected:
  AddonCallsTest() { manager_ = Manager::create(testing::base_manager_options(root_.path())); }
  Manager& manager() override { return *manager_; }
  std::filesystem::path home() const { return root_.path() / "codex"; }

  // The page is kept whole while its rows are read.
  bool has_row(std::string_view id) {
    const json::Value page = must("addons", R"({"lang":"en"})");
    for (const json::Value& row : page["items"])
      if (row["id"] == std::string(id)) return true;
    return false;
  }

  // An installed remote add-on whose server entry is in config.toml.
  void install_remote(addons::RemoteAuth auth) {
    addons::Item item;
    item.id = "files-cloud";
    item.version = "1";
    item.publisher = "Someone";
    item.text["en"] = addons::ItemText{"Files cloud", "", "", {}, {}};
    item.provides = {addons::RemoteServerPart{"files", "http://127.0.0.1:1/mcp", auth, {}}};
    addons::Registry registry;
    registry.items["files-cloud"] = addons::Got{"1", std::nullopt, std::nullopt, std::nullopt, true, 5, item};
    ASSERT_TRUE(registry.save(root_.path() / "data" / "addons"));
    const auto entry = addons::remote_server_entry(item, "en");
    ASSERT_TRUE(entry);
    ASSERT_TRUE(home::add_remote_addon_server(home(), *entry, "prompt"));
  }

  test::TempDir root_;
  std::shared_ptr<Manager> manager_;
};

TEST(AddonStartUp, ASkillsIndexThatCantBeWrittenIsLoggedAndTheManagerIsBuilt) {
  test::TempDir root;
  const std::filesystem::path addons = root.path() / "data" / "addons";
  // An index listing a skill that no installed pack brings, which can't be replaced.
  std::filesystem::create_directories(addons / "skills.json.tmp" / "in-the-way");
  test::put(addons / "skills.json", R"({"schema": 1, "home": "/h", "skills": [{"name": "gone"}]})");
  ::testing::internal::CaptureStderr();
  const std::shared_ptr<Manager> manager = Manager::create(testing::base_manager_options(root.path()));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(manager, nullptr);
  EXPECT_NE(log.find("[addons] couldn't write the skills index: "), std::string::npos) << log;
}

TEST_F(AddonCallsTest, ABuildWithoutAnAddonServiceSaysSo) {
  if (addons::process_service_endpoint()) GTEST_SKIP() << "this build or run names an add-on service";
  // Not "check your connection": there is nothing to connect to.
  EXPECT_EQ(problem("connectAddons"), "addonsNoBackend");
}

TEST_F(AddonCallsTest, ToolServersOfThePerson) {
  EXPECT_EQ(problem("saveMcpServer",
                    R"({"server":{"name":"documents","transport":{"kind":"http","url":"https://a.example/"}}})"),
            R"(mcpBuiltin {"name":"documents"})");
  EXPECT_EQ(problem("saveMcpServer",
                    R"({"server":{"name":"zq-files","transport":{"kind":"http","url":"https://a.example/"}}})"),
            R"(mcpFromMarketplace {"name":"zq-files"})");
  EXPECT_TRUE(asked_.empty());

  must(
      "saveMcpServer",
      R"({"server":{"name":"mine","transport":{"kind":"stdio","command":"/bin/tool","args":["-v"]},"enabled":false}})");
  EXPECT_TRUE(asked_.empty());
  answer_ = ConfirmAnswer::no;
  EXPECT_EQ(problem("setMcpServerEnabled", R"({"name":"mine","enabled":true})"), "declined");
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], Confirmation(ConfirmMcpServer{"mine", "/bin/tool -v"}));
  answer_ = ConfirmAnswer::yes;
  must("setMcpServerEnabled", R"({"name":"mine","enabled":true})");
  const json::Value servers = must("mcpServers");
  bool found = false;
  for (const json::Value& s : servers)
    if (s["name"] == "mine") found = s["enabled"] == true;
  EXPECT_TRUE(found) << json::to_compact(servers);
  EXPECT_TRUE(has_row("server:mine"));

  EXPECT_EQ(problem("setMcpServerEnabled", R"({"name":"zq-files"})"), R"(mcpFromMarketplace {"name":"zq-files"})");
  EXPECT_EQ(problem("setMcpServerEnabled", R"({"name":"nobody","enabled":false})"), R"(mcpUnknown {"name":"nobody"})");
  EXPECT_EQ(problem("setMcpToolApproval", R"({"name":"mine","tool":"run","mode":"auto"})").rfind("badRequest", 0), 0u);
  must("setMcpToolApproval", R"({"name":"mine","tool":"run","mode":"prompt"})");
  must("removeMcpServer", R"({"name":"mine"})");
  EXPECT_FALSE(has_row("server:mine"));
}

// The running agent reads its tool servers only when it starts: every edit of
// them raises the configuration generation, which starts it again.
TEST_F(AddonCallsTest, EachEditOfTheToolServersReachesTheRunningAgent) {
  answer_ = ConfirmAnswer::yes;
  install_remote(addons::RemoteAuth::none);
  // An add-on's entry whose record is gone: the page still switches and removes it.
  ASSERT_TRUE(addons::Registry{}.save(root_.path() / "data" / "addons"));
  const std::vector<std::pair<std::string, std::string>> edits = {
      {"saveMcpServer", R"({"server":{"name":"mine","transport":{"kind":"stdio","command":"/bin/tool","args":[]}}})"},
      {"setMcpServerEnabled", R"({"name":"mine","enabled":false})"},
      {"setMcpToolApproval", R"({"name":"mine","tool":"run","mode":"prompt"})"},
      {"setAddonEnabled", R"({"id":"server:mine","enabled":true})"},
      {"removeMcpServer", R"({"name":"mine"})"},
      {"setAddonEnabled", R"({"id":"server:zq-files-cloud","enabled":false})"},
      {"removeAddon", R"({"id":"cat:files-cloud"})"},
  };
  for (const auto& [method, params] : edits) {
    const std::uint64_t before = manager_->config_generation();
    must(method, params);
    EXPECT_GT(manager_->config_generation(), before) << method << " " << params;
  }
  for (const json::Value& server : must("mcpServers"))
    EXPECT_TRUE(server["name"] != "mine" && server["name"] != "zq-files-cloud") << json::to_compact(server);
}

TEST_F(AddonCallsTest, AMarketplaceToolThatMustAskKeepsAsking) {
  install_remote(addons::RemoteAuth::none);
  addons::Registry registry = *addons::Registry::load(root_.path() / "data" / "addons");
  std::get<addons::RemoteServerPart>(registry.items["files-cloud"].item.provides[0]).tools.ask = {"delete"};
  ASSERT_TRUE(registry.save(root_.path() / "data" / "addons"));
  EXPECT_EQ(problem("setMcpToolApproval", R"({"name":"zq-files-cloud","tool":"delete","mode":"approve"})"),
            R"(mcpFromMarketplace {"name":"zq-files-cloud"})");
  must("setMcpToolApproval", R"({"name":"zq-files-cloud","tool":"delete","mode":"prompt"})");
  must("setMcpToolApproval", R"({"name":"zq-files-cloud","tool":"read","mode":"approve"})");
}

TEST_F(AddonCallsTest, SkillsOfThePerson) {
  const std::string skill = R"({"skill":{"name":"notes","description":"For notes.","body":"Write."},"create":true})";
  must("saveSkill", skill);
  EXPECT_EQ(problem("saveSkill", skill), R"(skillExists {"name":"notes"})");
  EXPECT_EQ(must("skill", R"({"name":"notes"})")["description"], "For notes.");
  EXPECT_TRUE(has_row("skill:notes"));

  // A name that can't be a skill's, or that no skill has, is refused before anyone is asked.
  const std::size_t asked = asked_.size();
  EXPECT_EQ(problem("deleteSkill", R"({"name":"../../../../etc"})"), R"(skillBadName {"name":"../../../../etc"})");
  EXPECT_EQ(problem("deleteSkill", R"({"name":"gone"})"), R"(skillUnknown {"name":"gone"})");
  EXPECT_EQ(asked_.size(), asked);

  answer_ = ConfirmAnswer::no;
  EXPECT_EQ(problem("deleteSkill", R"({"name":"notes"})"), "declined");
  EXPECT_EQ(asked_.back(), Confirmation(ConfirmDeleteSkill{"notes"}));
  answer_ = ConfirmAnswer::yes;
  must("deleteSkill", R"({"name":"notes"})");
  EXPECT_EQ(problem("skill", R"({"name":"notes"})").rfind("skillUnknown", 0), 0u);
}

TEST_F(AddonCallsTest, SignInPreparation) {
  EXPECT_EQ(problem("prepareAddonSignIn", R"({"id":"cat:nothing"})"), R"(addonUnknown {"id":"cat:nothing"})");
  install_remote(addons::RemoteAuth::none);
  EXPECT_EQ(problem("prepareAddonSignIn", R"({"id":"cat:files-cloud"})"), R"(addonUnknown {"id":"zq-files-cloud"})");

  install_remote(addons::RemoteAuth::oauth);
  // The stored ports come from the OS, not from the server's candidates:
  // every copy of this test running at once would probe and hold the same one.
  // A stored client whose port is free stays, without a request (the server's port 1 would refuse).
  const std::uint16_t free_port = test::free_loopback_port();
  ASSERT_TRUE(home::set_mcp_server_oauth(home(), "zq-files-cloud", {"client-1", free_port}));
  EXPECT_EQ(must("prepareAddonSignIn", R"({"id":"cat:files-cloud"})"), (json::Value{{"changed", false}}));
  // With the stored port taken a new registration is tried, which finds the server unreachable.
  const int taken = zqv::test::loopback_listener();
  ASSERT_GE(taken, 0);
  const std::uint16_t taken_port = zqv::test::bound_port(taken);
  ASSERT_TRUE(home::set_mcp_server_oauth(home(), "zq-files-cloud", {"client-1", taken_port}));
  EXPECT_EQ(problem("prepareAddonSignIn", R"({"id":"files-cloud"})")
                .rfind(R"(addonSignInUnreachable {"host":"127.0.0.1"})", 0),
            0u);
  ::close(taken);
  EXPECT_EQ(home::read_mcp_server_oauth(home(), "zq-files-cloud"), (home::McpOAuth{"client-1", taken_port}));
}

}  // namespace
}  // namespace zqv::runtime
