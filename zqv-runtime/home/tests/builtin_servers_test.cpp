// The entries of the six built-in tool roles.

#include "zqv-runtime/home/builtin_servers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "zqv-runtime/home/tests/home_fixture.hpp"

namespace zqv::runtime::home {
namespace {

using testing::all_launches;
using testing::launch_for;
using testing::tomllib_value;

// Runs one launch's rewrite on a config text and gives the resulting text. Tests feed that result
// back in to see what a second launch would do.
std::string written(std::string_view text, const std::map<std::string, McpLaunch>& launches = all_launches()) {
  auto document = toml::Document::parse(text);
  EXPECT_TRUE(document) << document.error().full_text();
  write_builtin_mcp_servers(*document, launches);
  return document->to_string();
}

// Names come in the order of the document, not sorted, so tests can compare the order too. A text
// without mcp_servers gives an empty list.
std::vector<std::string> server_names(const std::string& text) {
  std::vector<std::string> names;
  auto document = toml::Document::parse(text);
  if (const toml::Item* servers = document->root().get("mcp_servers")) names = servers->as_table_like()->keys();
  return names;
}

TEST(BuiltinServers, FreshHomeGetsSixMarkedEntriesInOrder) {
  const std::string text = written("");
  EXPECT_EQ(server_names(text), (std::vector<std::string>{"documents", "skills", "media", "web", "schedule", "mail"}));
  // Only the headers of the entries are written, with no bare parent table above them.
  EXPECT_EQ(text.find("[mcp_servers]"), std::string::npos);
  // Compares where the whole block starts with where its first words start. Any change in wording,
  // key order or spacing further down makes the first search fail and the positions differ.
  EXPECT_EQ(text.find("\n# Marrowby built-in, the web tool: rewritten on every launch.\n[mcp_servers.web]\n"
                      "command = \"/opt/quorlin/quorlin\"\nargs = [\"--web\"]\nenv = { ZQV_APP_DIR = \"/data/app\" }\n"
                      "enabled = true\ndefault_tools_approval_mode = \"approve\"\nstartup_timeout_sec = 30\n"
                      "tool_timeout_sec = 90\n"
                      "env_vars = [\"HTTPS_PROXY\", "),
            text.find("\n# Marrowby built-in, the web tool"));
  const json::Value servers = tomllib_value(text)["mcp_servers"];
  EXPECT_EQ(servers["documents"]["default_tools_approval_mode"], "auto");
  // A role without its own tool timeout has no such key at all, rather than a zero.
  EXPECT_FALSE(servers["documents"].contains("tool_timeout_sec"));
  EXPECT_EQ(servers["mail"]["tool_timeout_sec"], 420);
  EXPECT_EQ(servers["mail"]["env_vars"].size(), 13u);
  // Each role has as long to start as a sanitized build on a busy machine needs, whatever the agent's default.
  for (const BuiltinServer& server : builtin_servers())
    EXPECT_EQ(servers[std::string(server.name)]["startup_timeout_sec"], kBuiltinStartupSeconds) << server.name;
  // The page renderer the web role starts needs the display.
  const json::Value& web_vars = servers["web"]["env_vars"];
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY"})
    EXPECT_NE(std::find(web_vars.begin(), web_vars.end(), name), web_vars.end()) << name;
}

TEST(BuiltinServers, ATestSeamIsPassedOnlyWhileTheAppHasIt) {
  // Builds the config afresh on each call, so every list reflects the environment at that moment.
  // A list kept from before would miss the setenv calls below.
  const auto vars = [](const char* server) {
    const json::Value config = tomllib_value(written(""));
    std::vector<std::string> names;
    for (const json::Value& name : config["mcp_servers"][server]["env_vars"]) names.push_back(name.get<std::string>());
    return names;
  };
  const auto has = [](const std::vector<std::string>& list, const char* name) {
    return std::find(list.begin(), list.end(), name) != list.end();
  };
  ::unsetenv("ZQV_TEST_WEB_ORIGIN");
  ::unsetenv("ZQV_TEST_SMTP_ORIGIN");
  // Both variables are unset first, because the shell that runs the tests may have them set.
  EXPECT_FALSE(has(vars("web"), "ZQV_TEST_WEB_ORIGIN"));
  EXPECT_FALSE(has(vars("mail"), "ZQV_TEST_SMTP_ORIGIN"));

  ::setenv("ZQV_TEST_WEB_ORIGIN", "http://127.0.0.1:9", 1);
  // The extra name is appended after the fixed ones, and only for its own role: mail stays without
  // the web variable.
  EXPECT_EQ(vars("web").back(), "ZQV_TEST_WEB_ORIGIN");
  EXPECT_FALSE(has(vars("mail"), "ZQV_TEST_SMTP_ORIGIN"));
  ::setenv("ZQV_TEST_SMTP_ORIGIN", "http://127.0.0.1:9", 1);
  // Both are unset again afterwards, as the environment belongs to the whole process: left set,
  // this one would make mail's list 14 names long where another test expects 13.
  EXPECT_EQ(vars("mail").back(), "ZQV_TEST_SMTP_ORIGIN");
  ::unsetenv("ZQV_TEST_WEB_ORIGIN");
  ::unsetenv("ZQV_TEST_SMTP_ORIGIN");
}

TEST(BuiltinServers, EnabledIsTheOnlyValueThatOutlivesALaunch) {
  std::map<std::string, McpLaunch> launches = all_launches();
  // A launch that states `enabled` itself wins over the file, so media turns from false to true.
  // The web launch is left as the fixture gives it, and the file's false survives.
  launches["media"].enabled = true;
  // These markers lack the ending ": rewritten on every launch." that a fresh entry has. They
  // still mark the entries as built-in, so both are rewritten in place.
  const std::string text = written(
      "# Marrowby built-in, the web tool\n[mcp_servers.web]\ncommand = \"old\"\nenabled = false\nmine = 1\n"
      "# Marrowby built-in, the image tool\n[mcp_servers.media]\nenabled = false\n",
      launches);
  const json::Value servers = tomllib_value(text)["mcp_servers"];
  EXPECT_EQ(servers["web"]["enabled"], false);
  // Keys that the user added to a built-in entry are lost, as the entry is replaced and not
  // merged.
  EXPECT_FALSE(servers["web"].contains("mine"));
  EXPECT_EQ(servers["web"]["command"], "/opt/quorlin/quorlin");
  EXPECT_EQ(servers["media"]["enabled"], true);
  // Six and no more: neither marked entry was taken for the user's own and moved to a name such as
  // "web-2".
  EXPECT_EQ(server_names(text).size(), 6u);
}

// An entry without the marker belongs to the user, even under a built-in name. It gets the first
// free numbered name from 2 on, and the built-in takes its place.
TEST(BuiltinServers, UserEntriesUnderBuiltinNamesMoveAside) {
  struct Case {
    std::string name;
    std::string input;
    std::string moved_to;
  };
  // With "web-2" in use the entry goes to "web-3". In the last case a comment of the user's own
  // stands where the marker would be, and the entry has a nested table.
  const std::vector<Case> cases = {
      {"hand-written", "[mcp_servers.web]\ncommand = \"my-web\"\n", "web-2"},
      {"web-2 taken", "[mcp_servers.web-2]\ncommand = \"a\"\n[mcp_servers.web]\ncommand = \"my-web\"\n", "web-3"},
      {"marker comment deleted",
       "# my own comment\n[mcp_servers.web]\ncommand = \"my-web\"\n[mcp_servers.web.tools.x]\napproval_mode = "
       "\"prompt\"\n",
       "web-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = written(c.input);
    const json::Value servers = tomllib_value(text)["mcp_servers"];
    EXPECT_EQ(servers[c.moved_to]["command"], "my-web");
    EXPECT_EQ(servers["web"]["command"], "/opt/quorlin/quorlin");
    // A second launch changes nothing: the moved entry stays where it is and the new built-in is
    // recognised by its marker.
    EXPECT_EQ(written(text), text);
  }
  const std::string commented = written("# my own comment\n[mcp_servers.web]\ncommand = \"my-web\"\n");
  // The user's comment moves along with the entry and doesn't stay behind above the built-in.
  EXPECT_NE(commented.find("# my own comment\n[mcp_servers.web-2]\n"), std::string::npos);
}

TEST(BuiltinServers, MissingLaunchRemovesTheEntry) {
  std::map<std::string, McpLaunch> launches = all_launches();
  launches.erase("schedule");
  // Starts from a text with all six entries, so the schedule entry is there to be removed and not
  // merely never written.
  const std::string text = written(written(""), launches);
  EXPECT_EQ(server_names(text), (std::vector<std::string>{"documents", "skills", "media", "web", "mail"}));
  EXPECT_EQ(text.find("follow-ups"), std::string::npos);
  // With no launches at all, every built-in entry goes.
  EXPECT_TRUE(server_names(written(text, {})).empty());
}

TEST(BuiltinServers, RewriteOneEntry) {
  testing::TempDir home;
  // Names match by exact case: "Web" is refused even though the launch passed is a valid one for
  // "web".
  EXPECT_EQ(testing::problem_code(rewrite_builtin_mcp_server(home.path(), "Web", launch_for("web"))), "mcpUnknown");
  Result<bool> first = rewrite_builtin_mcp_server(home.path(), "skills", launch_for("skills"));
  // True means the file changed; here the entry is new. The same call again gives false and leaves
  // the bytes alone.
  ASSERT_TRUE(first && *first);
  const std::string before = testing::get(home / "config.toml");
  Result<bool> again = rewrite_builtin_mcp_server(home.path(), "skills", launch_for("skills"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(*again);
  EXPECT_EQ(testing::get(home / "config.toml"), before);
}

TEST(BuiltinServers, DescriptorsByExactName) {
  ASSERT_NE(builtin_server_by_name("web"), nullptr);
  EXPECT_TRUE(builtin_server_by_name("web")->user_switchable);
  EXPECT_TRUE(builtin_server_by_name("documents")->user_switchable);
  EXPECT_FALSE(builtin_server_by_name("mail")->user_switchable);
  // Neither another case nor a longer name that starts with a known one matches.
  EXPECT_EQ(builtin_server_by_name("Web"), nullptr);
  EXPECT_EQ(builtin_server_by_name("webs"), nullptr);
}

TEST(BuiltinServers, SkillsLaunchFollowsTheIndex) {
  runtime::testing::TempDir dir;
  const McpLaunch base{"/opt/quorlin", {"--skills"}, {}, std::nullopt};
  const auto index = dir.path() / "addons" / "skills.json";
  // The index doesn't exist yet. The role is switched off, but its environment still names the
  // index path and a 16-character revision, so a later index can be told apart from none.
  const McpLaunch none = skills_launch(base, index);
  EXPECT_EQ(none.enabled, false);
  ASSERT_EQ(none.env.size(), 2u);
  EXPECT_EQ(none.env[0].first, "ZQV_SKILLS_INDEX");
  EXPECT_EQ(none.env[0].second, index.string());
  EXPECT_EQ(none.env[1].first, "ZQV_SKILLS_REV");
  EXPECT_EQ(none.env[1].second.size(), 16u);

  const std::string listed =
      R"({"schema":1,"home":"/h","skills":[{"name":"a","description":"A.","listed":true,"files":[],"item":"i",)"
      R"("version":"1","publisher":"p","dir":"/d","approved":"x"}]})";
  std::filesystem::create_directories(index.parent_path());
  runtime::testing::put(index, listed);
  const McpLaunch one = skills_launch(base, index);
  EXPECT_EQ(one.enabled, true);
  // The path is the same in both launches; the revision is what shows that the index changed.
  EXPECT_NE(one.env[1].second, none.env[1].second);
  EXPECT_EQ(skills_launch(base, index), one);  // the same index, the same revision
}

}  // namespace
}  // namespace zqv::runtime::home

namespace zqv::runtime::home {
namespace {

TEST(BuiltinServers, DocumentsLaunchNamesAFoundPdfLibraryOnly) {
  runtime::testing::TempDir dir;
  const McpLaunch base{"/opt/quorlin", {"--documents"}, {}, std::nullopt};
  // Gives "" both when no variable was added and when its value is empty.
  const auto pdfium_env = [](const McpLaunch& l) { return l.env.empty() ? std::string() : l.env[0].second; };
  EXPECT_EQ(pdfium_env(documents_launch(base, std::nullopt, std::nullopt)), "");
  // The resources folder is given but holds no library yet, so nothing is named.
  EXPECT_EQ(pdfium_env(documents_launch(base, std::nullopt, dir.path())), "");
  std::filesystem::create_directories(dir.path() / "docs");
  runtime::testing::put(dir.path() / "docs" / "libpdfium.so", "lib");
  // In the resources folder the library is looked for under "docs".
  EXPECT_EQ(pdfium_env(documents_launch(base, std::nullopt, dir.path())),
            (dir.path() / "docs" / "libpdfium.so").string());
  // A configured path may be the folder that holds the library or, as in the next check, the
  // library file itself.
  EXPECT_EQ(pdfium_env(documents_launch(base, dir.path() / "docs", std::nullopt)),
            (dir.path() / "docs" / "libpdfium.so").string());
  EXPECT_EQ(pdfium_env(documents_launch(base, dir.path() / "docs" / "libpdfium.so", std::nullopt)),
            (dir.path() / "docs" / "libpdfium.so").string());
  // A configured path that names nothing wins over the resources folder.
  EXPECT_EQ(pdfium_env(documents_launch(base, dir.path() / "missing.so", dir.path())), "");
  // Finding the library changes the environment only; the arguments stay those of the base launch.
  EXPECT_EQ(documents_launch(base, std::nullopt, dir.path()).args, base.args);
}

}  // namespace
}  // namespace zqv::runtime::home
