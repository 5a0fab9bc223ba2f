// The merge of the managed keys into a user's config.toml.

#include "zqv-runtime/home/detail/managed_keys.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "zqv-runtime/home/builtin_servers.hpp"
#include "zqv-runtime/home/tests/home_fixture.hpp"

namespace zqv::runtime::home {
namespace {

using testing::sample_input;
using testing::tomllib_value;

// Feeds small TOML texts to the merge and checks what comes back. Nearly all tests go through
// merged(), which supplies the catalog path and, unless told otherwise, the sample input. Results
// are checked as raw text where comments, order or layout matter, and as values read back with
// tomllib_value where the spelling does not. The parse error test calls merge_managed_keys itself
// because it needs the failed result, and the network access test edits a parsed document
// directly.
constexpr std::string_view kCatalog = "/home/me/.marrowby/zqv-model-catalog.json";

// A failed merge is recorded without stopping the test, and an empty config comes back so that the
// caller has something to read. Later checks may then fail too; the first message holds the cause.
MergedConfig merged(std::string_view old_text, const CodexHomeInput& input = sample_input()) {
  Result<MergedConfig> result = merge_managed_keys(old_text, input, kCatalog);
  EXPECT_TRUE(result) << result.error().full_text();
  return result ? std::move(result).value() : MergedConfig{};
}

TEST(ManagedKeys, EmptyFileGetsHeaderKeysAndTablesInOrder) {
  // The golden file is the config of an app started without test seams.
  ::unsetenv("ZQV_TEST_WEB_ORIGIN");
  ::unsetenv("ZQV_TEST_SMTP_ORIGIN");
  CodexHomeInput input = sample_input();
  input.windows_sandbox = "unelevated";
  input.shell_env = {{"PYTHONUTF8", "1"}};
  const std::string text = merged("", input).text;
  // The comparison is byte for byte, so a change to the order, the spacing or a value of a managed
  // key needs a new golden file.
  EXPECT_EQ(text, runtime::testing::golden("fresh_config.toml"));

  const json::Value read = tomllib_value(text);
  EXPECT_EQ(read["model"], "zqv-precise");
  EXPECT_EQ(read["model_providers"]["zqv"]["stream_idle_timeout_ms"], 900000);
  EXPECT_EQ(read["model_providers"]["zqv"]["requires_openai_auth"], false);
  EXPECT_EQ(read["mcp_servers"]["web"]["env_vars"].size(), 13u);
  EXPECT_EQ(read["mcp_servers"]["mail"]["env_vars"].size(), 13u);
  EXPECT_EQ(read["mcp_servers"]["media"]["env_vars"].size(), 2u);
  EXPECT_EQ(read["skills"]["config"].size(), 4u);
  EXPECT_EQ(read["shell_environment_policy"]["set"]["PYTHONUTF8"], "1");
}

TEST(ManagedKeys, HeaderOnlyForAFileWithoutKeys) {
  const std::string fresh = merged("").text;
  // The first and the last occurrence both sit at offset 0, which proves there is exactly one
  // header: a second merge neither adds another nor moves it.
  EXPECT_EQ(merged(fresh).text.find("# Managed by Quorlin"), 0u);
  EXPECT_EQ(merged(fresh).text.rfind("# Managed by Quorlin"), 0u);
  EXPECT_EQ(merged("approval_policy = \"never\"\n").text.find("# Managed"), std::string::npos);
  // A file of comments only gets the header, and keeps its comments.
  const std::string commented = merged("# my notes\n").text;
  EXPECT_EQ(commented.find("# Managed by Quorlin"), 0u);
  EXPECT_NE(commented.find("# my notes\n"), std::string::npos);
}

TEST(ManagedKeys, UserEntriesAndCommentsStay) {
  const std::string old_text =
      "# my settings\n"
      "\n"
      "approval_policy = \"on-request\"  # ask me\n"
      "model = \"gpt-5\"   # the model\n"
      "model_context_window = 1000\n"
      "\n"
      "# profiles I use\n"
      "[profiles.fast]\n"
      "model = \"small\"\n"
      "\n"
      "[mcp_servers.files]\n"
      "command = \"npx\"\n"
      "args = [\"-y\", \"files\"]  # pinned\n";
  const std::string text = merged(old_text).text;
  // The 92 characters are 14 for the comment, 1 for the blank line, 41 for the approval line and
  // 36 for the model line. The model's value is swapped in place, so the three spaces and the
  // comment behind it survive.
  EXPECT_EQ(text.substr(0, 92),
            "# my settings\n\napproval_policy = \"on-request\"  # ask me\nmodel = \"zqv-precise\"   # the model\n");
  // The merge removes this key although the user set it. The model inside the profile is a
  // different key and keeps its value.
  EXPECT_EQ(text.find("model_context_window"), std::string::npos);
  EXPECT_NE(text.find("# profiles I use\n[profiles.fast]\nmodel = \"small\"\n"), std::string::npos);
  EXPECT_NE(text.find("args = [\"-y\", \"files\"]  # pinned\n"), std::string::npos);

  const json::Value read = tomllib_value(text);
  EXPECT_EQ(read["approval_policy"], "on-request");
  EXPECT_EQ(read["profiles"]["fast"]["model"], "small");
  EXPECT_EQ(read["mcp_servers"]["files"]["default_tools_approval_mode"], "approve");
}

// A turn waits for the servers still starting as long as a built-in role
// may need; a person's own server that never answers must not hold it that
// long, so it gets a start-up time of its own unless it names one.
TEST(ManagedKeys, ThePersonsServersGetAShorterStartUpThanTheBuiltInRoles) {
  // The six servers cover the cases: sleeper, remote and tiny name no time, patient names one in
  // seconds, precise in milliseconds, and web takes the name of a built-in server.
  const json::Value read =
      tomllib_value(merged("[mcp_servers.sleeper]\ncommand = \"/usr/bin/sleep\"\nargs = [\"1000\"]\n"
                           "[mcp_servers.patient]\ncommand = \"x\"\nstartup_timeout_sec = 45\n"
                           "[mcp_servers.precise]\ncommand = \"x\"\nstartup_timeout_ms = 2500\n"
                           "[mcp_servers.remote]\nurl = \"https://tools.example/mcp\"\n"
                           "[mcp_servers.web]\ncommand = \"my own web\"\n"
                           "[mcp_servers.tiny]\n")
                        .text);
  EXPECT_EQ(read["mcp_optional_startup_grace_ms"], kBuiltinStartupSeconds * 1000);
  const json::Value servers = read["mcp_servers"];
  // The user's own web server turns up as web-2, because the plain name belongs to the built-in
  // one. It is moved aside, not dropped.
  for (const char* name : {"sleeper", "remote", "web-2", "tiny"})
    EXPECT_EQ(servers[name]["startup_timeout_sec"], kUserStartupSeconds) << name;
  EXPECT_EQ(servers["patient"]["startup_timeout_sec"], 45);
  EXPECT_EQ(servers["precise"]["startup_timeout_ms"], 2500);
  // A time in milliseconds counts as a time of its own, so no second setting in seconds is put
  // beside it.
  EXPECT_FALSE(servers["precise"].contains("startup_timeout_sec"));
  for (const BuiltinServer& server : builtin_servers())
    EXPECT_EQ(servers[std::string(server.name)]["startup_timeout_sec"], kBuiltinStartupSeconds) << server.name;
  // An inline or dotted entry is one all the same.
  const json::Value inline_entry =
      tomllib_value(merged("[mcp_servers]\nmine = { command = \"x\" }\n").text)["mcp_servers"]["mine"];
  EXPECT_EQ(inline_entry["startup_timeout_sec"], kUserStartupSeconds);
  const json::Value dotted = tomllib_value(merged("mcp_servers.mine.command = \"x\"\n").text)["mcp_servers"];
  EXPECT_EQ(dotted["mine"]["startup_timeout_sec"], kUserStartupSeconds);
}

TEST(ManagedKeys, ChatProvidersAreScrubbedAndReported) {
  const std::string old_text =
      "[model_providers.old]\nwire_api = \"chat\"\n"
      "[model_providers.kept]\nwire_api = \"responses\"\n"
      "[model_providers.plain]\nbase_url = \"http://x\"\n"
      "[model_providers.inline]\nalso = { wire_api = \"chat\" }\n"
      "[model_providers.second]\nwire_api = \"chat\"\n"
      "[model_providers.zqv]\nname = \"mine\"\nextra = 1\n";
  const MergedConfig result = merged(old_text);
  // Removed names come in file order. The provider called inline stays because its chat value sits
  // one level down, under also, and not in its own wire_api; plain stays because it has no
  // wire_api at all.
  EXPECT_EQ(result.removed_providers, (std::vector<std::string>{"old", "second"}));
  const json::Value providers = tomllib_value(result.text)["model_providers"];
  EXPECT_FALSE(providers.contains("old"));
  EXPECT_TRUE(providers.contains("kept") && providers.contains("plain") && providers.contains("inline"));
  // The managed provider is replaced as a whole: the user's name gives way, extra goes, and
  // exactly eight keys are left.
  EXPECT_EQ(providers["zqv"]["name"], "Quorlin");
  EXPECT_FALSE(providers["zqv"].contains("extra"));
  EXPECT_EQ(providers["zqv"].size(), 8u);
  // An inline providers table is edited as one.
  const MergedConfig inline_providers = merged("model_providers = { old = { wire_api = \"chat\" } }\n");
  EXPECT_EQ(inline_providers.removed_providers, std::vector<std::string>{"old"});
  EXPECT_EQ(tomllib_value(inline_providers.text)["model_providers"]["zqv"]["wire_api"], "responses");
}

TEST(ManagedKeys, ManagedTablesAreReplacedWhole) {
  const json::Value read =
      tomllib_value(merged("[analytics]\nenabled = true\nextra = 1\n"
                           "[feedback]\nenabled = true\n"
                           "[features]\nplugins = true\nother = true\n"
                           "[sandbox_workspace_write]\nnetwork_access = true\nwritable_roots = [\"/x\"]\n")
                        .text);
  EXPECT_EQ(read["analytics"], json::Value::parse(R"({"enabled": false})"));
  EXPECT_EQ(read["feedback"], json::Value::parse(R"({"enabled": false})"));
  // Unlike analytics, which loses its extra key, this table and the next are merged key by key:
  // plugins and network_access become false, while the user's other and writable_roots stay.
  EXPECT_EQ(read["features"], json::Value::parse(R"({"plugins": false, "other": true})"));
  EXPECT_EQ(read["sandbox_workspace_write"]["network_access"], false);
  EXPECT_EQ(read["sandbox_workspace_write"]["writable_roots"].size(), 1u);
}

TEST(ManagedKeys, ValuesOfAnotherKindAreLeftAlone) {
  // The merge works with tables under these names, but finds a string or a number. It steps over
  // them and still succeeds, so the user's value is not lost.
  const json::Value read = tomllib_value(merged("features = \"mine\"\nmodel_providers = 3\nskills = 1\n").text);
  EXPECT_EQ(read["features"], "mine");
  EXPECT_EQ(read["model_providers"], 3);
  EXPECT_EQ(read["skills"], 1);
}

TEST(ManagedKeys, WindowsSandboxOnlyWhenAbsentAndAsked) {
  CodexHomeInput input = sample_input();
  input.windows_sandbox = "unelevated";
  // An existing sandbox value wins over the input. The second case has the table but not the key,
  // so the key is added to it; the third asks for nothing and no table appears.
  EXPECT_EQ(tomllib_value(merged("[windows]\nsandbox = \"elevated\"\n", input).text)["windows"]["sandbox"], "elevated");
  EXPECT_EQ(tomllib_value(merged("[windows]\nother = 1\n", input).text)["windows"]["sandbox"], "unelevated");
  EXPECT_FALSE(tomllib_value(merged("").text).contains("windows"));
}

TEST(ManagedKeys, ShellEnvironmentKeepsWhatTheUserChanged) {
  // MPLBACKEND = "Agg" and PYTHONUTF8 = "1" come from a built-in component
  // that is no longer installed.
  const std::string old_text =
      "[shell_environment_policy]\ninherit = \"all\"\n"
      "[shell_environment_policy.set]\nMPLBACKEND = \"Agg\"\nPYTHONUTF8 = \"0\"\nMY_VAR = \"x\"\n";
  CodexHomeInput input = sample_input();
  input.shell_env = {{"ZZ_NEW", "2"}, {"AA_NEW", "1"}};
  const std::string text = merged(old_text, input).text;
  const json::Value set = tomllib_value(text)["shell_environment_policy"]["set"];
  // MPLBACKEND goes because its value is still the component's. PYTHONUTF8 stays because "0"
  // differs from the component's "1", which marks it as the user's choice, and MY_VAR stays
  // because it is not one of the component's names.
  EXPECT_EQ(set, json::Value::parse(R"({"PYTHONUTF8": "0", "MY_VAR": "x", "AA_NEW": "1", "ZZ_NEW": "2"})"));
  EXPECT_LT(text.find("AA_NEW"), text.find("ZZ_NEW"));

  // Nothing left: the table goes; its parent keeps the excluded key.
  const json::Value emptied = tomllib_value(merged("[shell_environment_policy.set]\nMPLBACKEND = \"Agg\"\n").text);
  EXPECT_EQ(emptied["shell_environment_policy"], json::Value::parse(R"({"exclude": ["ZQV_LOCAL_API_KEY"]})"));
}

TEST(ManagedKeys, TheAppsKeyIsKeptFromCommands) {
  const auto exclude_of = [](std::string_view old_text) {
    return tomllib_value(merged(old_text).text)["shell_environment_policy"]["exclude"];
  };
  EXPECT_EQ(exclude_of(""), json::Value::parse(R"(["ZQV_LOCAL_API_KEY"])"));
  EXPECT_EQ(exclude_of("[shell_environment_policy]\nexclude = [\"AWS_*\"]  # mine\ninherit = \"core\"\n"),
            json::Value::parse(R"(["AWS_*", "ZQV_LOCAL_API_KEY"])"));
  EXPECT_EQ(exclude_of("[shell_environment_policy]\nexclude = [\"ZQV_LOCAL_API_KEY\", \"X\"]\n"),
            json::Value::parse(R"(["ZQV_LOCAL_API_KEY", "X"])"));
  // A string where a list belongs is replaced by a list with just the key. Unlike features or
  // skills of another kind, this setting is not stepped over, or the key would reach the commands.
  EXPECT_EQ(exclude_of("shell_environment_policy = { exclude = \"ZQV_*\" }\n"),
            json::Value::parse(R"(["ZQV_LOCAL_API_KEY"])"));
  // The user's other policy keys and comments stay.
  const std::string text =
      merged("[shell_environment_policy]\nexclude = [\"AWS_*\"]  # mine\ninherit = \"core\"\n").text;
  EXPECT_NE(text.find("  # mine\ninherit = \"core\"\n"), std::string::npos) << text;
}

TEST(ManagedKeys, SystemSkillsAreSwitchedOff) {
  const json::Value config = tomllib_value(merged("[[skills.config]]\nname = \"imagegen\"\nenabled = true\n"
                                                  "[[skills.config]]\nname = \"mine\"\nenabled = true\n")
                                               .text)["skills"]["config"];
  // Four managed skills plus the user's own make five. The existing imagegen entry is switched off
  // in its place at index 0, mine stays untouched at 1, and the three missing ones follow at 2 to
  // 4.
  ASSERT_EQ(config.size(), 5u);
  EXPECT_EQ(config[0], json::Value::parse(R"({"name": "imagegen", "enabled": false})"));
  EXPECT_EQ(config[1], json::Value::parse(R"({"name": "mine", "enabled": true})"));
  EXPECT_EQ(config[2]["name"], "openai-docs");
  EXPECT_EQ(config[4], json::Value::parse(R"({"name": "plugin-creator", "enabled": false})"));
}

TEST(ManagedKeys, MergingTwiceChangesNothing) {
  // Besides plain cases, these texts have Windows line ends, a clash with a built-in name as a
  // table and as an inline table, dotted keys, and managed tables written inline. The second merge
  // must recognise the first one's edits in all these forms.
  const std::vector<std::string> documents = {
      "",
      "# only a comment\n",
      "model = 1\r\n[mcp_servers.mine]\r\ncommand = \"x\"\r\n",
      "[mcp_servers.web]\ncommand = \"my web\"\n[mcp_servers.web.tools.search]\napproval_mode = \"prompt\"\n",
      "[mcp_servers]\nweb = { command = \"inline\" }\n",
      "mcp_servers.mine.command = \"dotted\"\nfeatures.plugins = true\n",
      "[[skills.config]]\nname = \"plugin-creator\"\n[shell_environment_policy]\nset = { A = \"1\" }\n",
      "shell_environment_policy = { exclude = [\"A\"], set = { MPLBACKEND = \"Agg\" } }\n",
      "model_providers = { zqv = { name = \"x\" }, b = { wire_api = \"chat\" } }\n",
  };
  std::vector<std::string> outputs;
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    const std::string once = merged(document).text;
    // A second run that renamed web-2 again, repeated the header or appended a skill twice would
    // show up here as a changed text.
    EXPECT_EQ(merged(once).text, once);
    outputs.push_back(once);
  }
  for (const auto& reading : testing::read_with_tomllib(outputs)) EXPECT_TRUE(reading.has_value());
}

TEST(ManagedKeys, UnparsableTextIsAnError) {
  Result<MergedConfig> result = merge_managed_keys("model = \n[x\n", sample_input(), kCatalog);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().full_text().find("line 1"), std::string::npos);
}

TEST(ManagedKeys, NetworkAccessKey) {
  auto document = toml::Document::parse("sandbox_workspace_write = { network_access = false }\n");
  set_network_access_key(*document, true);
  // The value is flipped inside the inline table without turning it into a section. Below, a name
  // that holds a number is left as it was.
  EXPECT_EQ(document->to_string(), "sandbox_workspace_write = { network_access = true }\n");
  auto other = toml::Document::parse("sandbox_workspace_write = 1\n");
  set_network_access_key(*other, true);
  EXPECT_EQ(other->to_string(), "sandbox_workspace_write = 1\n");
}

}  // namespace
}  // namespace zqv::runtime::home
