// The MCP server table: listing, the writers and their refusals, approval
// modes, and when saving or switching needs the user's confirmation.

#include "zqv-runtime/home/mcp_table.hpp"

#include <gtest/gtest.h>

#include "zqv-runtime/home/builtin_servers.hpp"
#include "zqv-runtime/home/tests/home_fixture.hpp"

namespace zqv::runtime::home {
namespace {

using testing::get;
using testing::problem_code;
using testing::put;
using testing::tomllib_value;

// Drives the readers and writers of the MCP server table against a config.toml on disk. A typical
// test writes a starting text, calls a function on the home directory, and looks at the file
// again: as raw text where comments or an unchanged file matter, as values through servers() where
// layout does not. Refusals are told apart by their problem code. The confirmation test at the end
// needs no file; it compares a stored server with the input about to replace it.
McpServerInput stdio_input(std::string name, std::string command, std::vector<std::string> args = {}) {
  return McpServerInput{std::move(name), StdioTransport{std::move(command), std::move(args)}, {}, true};
}

// Googletest builds a new fixture for each test, so a test starts with its own home directory and
// no config.toml until write() or a writer makes one. servers() reads the file afresh on each
// call; a value taken before a change does not follow it.
class McpTable : public ::testing::Test {
 protected:
  std::filesystem::path config() const { return home_ / "config.toml"; }
  void write(std::string_view text) { put(config(), text); }
  std::string text() const { return get(config()); }
  json::Value servers() const { return tomllib_value(text())["mcp_servers"]; }

  testing::TempDir home_;
};

TEST_F(McpTable, MissingFileListsNothingAndFirstWriteNeedsNoTableHeader) {
  auto rows = read_mcp_servers(home_.path());
  ASSERT_TRUE(rows);
  EXPECT_TRUE(rows->empty());
  ASSERT_TRUE(write_mcp_server(home_.path(), stdio_input("files", "npx", {"-y", "files"}), "approve"));
  // The file starts straight with the server's own table, with no bare [mcp_servers] line above.
  // The 6 is kUserStartupSeconds spelled out, so changing that constant means changing this text.
  EXPECT_EQ(text(),
            "[mcp_servers.files]\ncommand = \"npx\"\nargs = [\"-y\", \"files\"]\nenabled = true\n"
            "default_tools_approval_mode = \"approve\"\nstartup_timeout_sec = 6\n");
}

TEST_F(McpTable, ResavingMergesEnvAndKeepsWhatItDoesNotWrite) {
  write(
      "# my tool\n[mcp_servers.t]\ncommand = \"old\"\nenv = { A = \"1\", C = \"3\" }\n"
      "enabled_tools = [\"x\"]\noauth = { client_id = \"c\", callback_port = 5 }\n"
      "[mcp_servers.t.tools.x]\napproval_mode = \"prompt\"\n");
  McpServerInput input = stdio_input("t", "new");
  // A variable without a value means keep what is stored. A keeps "1", B is set to "2", C is
  // dropped because the input does not name it, and D is left out because nothing is stored for
  // it.
  input.env = {{"A", std::nullopt}, {"B", "2"}, {"D", std::nullopt}};
  ASSERT_TRUE(write_mcp_server(home_.path(), input, "prompt"));
  EXPECT_EQ(text().substr(0, 30), "# my tool\n[mcp_servers.t]\ncomm");
  const json::Value t = servers()["t"];
  EXPECT_EQ(t["env"], json::Value::parse(R"({"A": "1", "B": "2"})"));
  EXPECT_EQ(t["command"], "new");
  EXPECT_EQ(t["enabled_tools"], json::Value::parse(R"(["x"])"));
  EXPECT_EQ(t["oauth"]["client_id"], "c");
  EXPECT_EQ(t["tools"]["x"]["approval_mode"], "prompt");
  EXPECT_EQ(t["default_tools_approval_mode"], "prompt");
  EXPECT_EQ(t["startup_timeout_sec"], kUserStartupSeconds);

  // A start-up time the person chose stays as it is.
  write("[mcp_servers.t]\ncommand = \"old\"\nstartup_timeout_ms = 40000\n");
  ASSERT_TRUE(write_mcp_server(home_.path(), input, "prompt"));
  EXPECT_EQ(servers()["t"]["startup_timeout_ms"], 40000);
  EXPECT_FALSE(servers()["t"].contains("startup_timeout_sec"));

  input.env.clear();
  // Going from a program to an address has to clear command, args and env, or the entry would
  // describe both kinds of server at once.
  input.transport = HttpTransport{"https://tools.example/mcp"};
  ASSERT_TRUE(write_mcp_server(home_.path(), input, "prompt"));
  const json::Value http = servers()["t"];
  EXPECT_FALSE(http.contains("env") || http.contains("command") || http.contains("args"));
  EXPECT_EQ(http["url"], "https://tools.example/mcp");
}

TEST_F(McpTable, RefusalsLeaveTheFileAlone) {
  write("[mcp_servers.keep]\ncommand = \"k\"\n");
  const std::string before = text();
  struct Case {
    McpServerInput input;
    std::string code;
  };
  const std::vector<Case> cases = {
      {stdio_input(std::string(65, 'a'), "x"), "mcpBadName"},
      {stdio_input("a.b", "x"), "mcpBadName"},
      {stdio_input("a b", "x"), "mcpBadName"},
      {stdio_input("web\n", "x"), "mcpBadName"},
      {stdio_input("mail", "x"), "mcpBuiltin"},
      {stdio_input("t", " \t "), "mcpNoCommand"},
      {McpServerInput{"t", HttpTransport{"HTTP://x"}, {}, true}, "mcpBadUrl"},
      {McpServerInput{"t", HttpTransport{"ftp://x"}, {}, true}, "mcpBadUrl"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.name);
    EXPECT_EQ(problem_code(write_mcp_server(home_.path(), c.input, "approve")), c.code);
  }
  const Problem bad_url = testing::problem_of(write_mcp_server(home_.path(), cases[6].input, "approve"));
  EXPECT_EQ(bad_url.params.at("url"), "HTTP://x");
  EXPECT_EQ(problem_code(save_user_mcp_server(home_.path(), stdio_input("zq-files", "x"), "approve")),
            "mcpFromMarketplace");
  EXPECT_EQ(problem_code(save_user_mcp_server(home_.path(), stdio_input("web", "x"), "approve")), "mcpBuiltin");
  EXPECT_EQ(problem_code(remove_mcp_server(home_.path(), "skills")), "mcpBuiltin");
  EXPECT_EQ(problem_code(set_mcp_server_enabled(home_.path(), "mail", false)), "mcpBuiltin");
  EXPECT_EQ(problem_code(set_mcp_server_enabled(home_.path(), "missing", false)), "mcpUnknown");
  EXPECT_EQ(problem_code(set_mcp_tool_mode(home_.path(), "keep", "x", "always")), "badRequest");
  EXPECT_EQ(testing::problem_of(set_mcp_tool_mode(home_.path(), "keep", "x", "always")).detail, "approval mode always");
  EXPECT_EQ(problem_code(set_mcp_tool_mode(home_.path(), "documents", "x", "auto")), "mcpBuiltin");
  EXPECT_EQ(problem_code(set_mcp_tool_approval(home_.path(), "missing", {}, {})), "mcpUnknown");
  EXPECT_EQ(problem_code(clear_mcp_server_oauth(home_.path(), "missing")), "mcpUnknown");
  // One comparison covers all the refusals above, so the calls that succeed have to stay below it.
  EXPECT_EQ(text(), before);

  // "http://" alone is an address; a Marketplace name is written by the installer.
  EXPECT_TRUE(write_mcp_server(home_.path(), McpServerInput{"h", HttpTransport{"http://"}, {}, true}, "approve"));
  EXPECT_TRUE(write_mcp_server(home_.path(), stdio_input("zq-files", "x"), "approve"));
}

TEST_F(McpTable, ListingPutsSwitchableBuiltinsFirstAndHidesTheOthers) {
  write(
      "[mcp_servers.b]\ncommand = \"b\"\nenv = { Z = \"1\", A = \"2\" }\n"
      "[mcp_servers.web]\ncommand = \"q\"\nenabled = false\n"
      "[mcp_servers.a]\nurl = \"https://a\"\nenabled = \"yes\"\n"
      "[mcp_servers.a.tools.t1]\napproval_mode = \"prompt\"\n[mcp_servers.a.tools.t2]\nother = 1\n"
      "[mcp_servers.mail]\ncommand = \"q\"\n"
      "[mcp_servers.zq-x]\ncommand = \"z\"\nargs = [\"--a\", 3]\n"
      "[mcp_servers]\nodd = \"value\"\n");
  auto rows = read_mcp_servers(home_.path());
  ASSERT_TRUE(rows) << rows.error().full_text();
  std::vector<std::string> names;
  for (const McpServerView& row : *rows) names.push_back(row.name);
  // web comes first as a built-in the user can switch; the rest keep file order, so b stands
  // before a. mail is a built-in that is hidden here, and odd is skipped because its value is no
  // table.
  EXPECT_EQ(names, (std::vector<std::string>{"web", "b", "a", "zq-x"}));
  EXPECT_TRUE((*rows)[0].builtin);
  EXPECT_FALSE((*rows)[0].enabled);
  EXPECT_EQ((*rows)[1].env_keys, (std::vector<std::string>{"Z", "A"}));
  EXPECT_EQ((*rows)[2].transport, Transport(HttpTransport{"https://a"}));
  // The value "yes" is not a boolean and counts as if the key were missing, which means on.
  EXPECT_TRUE((*rows)[2].enabled);
  // t2 has a table but no approval_mode, so it does not appear. In the row below, the number 3
  // among the arguments is left out for not being a string.
  EXPECT_EQ((*rows)[2].tool_approvals, (std::map<std::string, std::string>{{"t1", "prompt"}}));
  EXPECT_EQ((*rows)[3].transport, Transport(StdioTransport{"z", {"--a"}}));
  EXPECT_TRUE((*rows)[3].marketplace);

  auto enabled = list_enabled_mcp_servers(home_.path());
  ASSERT_TRUE(enabled);
  names.clear();
  for (const McpServerView& row : *enabled) names.push_back(row.name);
  // This list is about what is switched on, not what the user may switch: the hidden mail is in
  // it, and web is out because it is off.
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "mail", "zq-x"}));

  auto found = find_mcp_server(home_.path(), "a");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->name, "a");
}

TEST_F(McpTable, BrokenFileIsAnErrorForReadersAndWriters) {
  write("[mcp_servers.a\n");
  EXPECT_FALSE(read_mcp_servers(home_.path()));
  EXPECT_FALSE(remove_mcp_server(home_.path(), "a"));
  // A writer that cannot parse the file must not save either, or the user's text would be lost
  // over one broken line.
  EXPECT_EQ(text(), "[mcp_servers.a\n");
}

TEST_F(McpTable, SwitchingAndRemoving) {
  write("# docs\n[mcp_servers.documents]\ncommand = \"q\"\nenabled = true # on\n[mcp_servers.t]\ncommand = \"t\"\n");
  ASSERT_TRUE(set_mcp_server_enabled(home_.path(), "documents", false));
  EXPECT_EQ(text().substr(0, 65), "# docs\n[mcp_servers.documents]\ncommand = \"q\"\nenabled = false # on");
  ASSERT_TRUE(set_mcp_server_enabled(home_.path(), "documents", true));
  EXPECT_EQ(servers()["documents"]["enabled"], true);
  ASSERT_TRUE(remove_mcp_server(home_.path(), "t"));
  // Removing a name that is already gone succeeds, while switching an unknown one is an mcpUnknown
  // problem.
  ASSERT_TRUE(remove_mcp_server(home_.path(), "t"));
  EXPECT_FALSE(servers().contains("t"));
}

TEST_F(McpTable, ToolModesAndApprovals) {
  write("[mcp_servers.t]\ncommand = \"t\"\n");
  ASSERT_TRUE(set_mcp_tool_mode(home_.path(), "t", "search", "auto"));
  // The mode auto is stored as no entry at all. Setting it on a tool without one leaves the file
  // byte for byte the same, and setting it after approve removes the entry and the tools table
  // that this leaves empty.
  EXPECT_EQ(text(), "[mcp_servers.t]\ncommand = \"t\"\n");
  ASSERT_TRUE(set_mcp_tool_mode(home_.path(), "t", "search", "approve"));
  EXPECT_EQ(servers()["t"]["tools"]["search"]["approval_mode"], "approve");
  ASSERT_TRUE(set_mcp_tool_mode(home_.path(), "t", "search", "auto"));
  EXPECT_FALSE(servers()["t"].contains("tools"));

  ASSERT_TRUE(set_mcp_tool_approval(home_.path(), "t", {"a", "b"}, {"b"}));
  json::Value t = servers()["t"];
  EXPECT_EQ(t["enabled_tools"], json::Value::parse(R"(["a", "b"])"));
  EXPECT_EQ(t["tools"]["b"]["approval_mode"], "prompt");
  // Empty lists remove enabled_tools instead of storing an empty array. The prompt mode of b
  // stays, so leaving a tool out of the second list does not take its mode away.
  ASSERT_TRUE(set_mcp_tool_approval(home_.path(), "t", {}, {}));
  t = servers()["t"];
  EXPECT_FALSE(t.contains("enabled_tools"));
  EXPECT_EQ(t["tools"]["b"]["approval_mode"], "prompt");

  write("[mcp_servers.t]\ncommand = \"t\"\ntools = 3\n");
  EXPECT_FALSE(set_mcp_tool_mode(home_.path(), "t", "x", "prompt"));
  EXPECT_EQ(text(), "[mcp_servers.t]\ncommand = \"t\"\ntools = 3\n");
}

TEST_F(McpTable, OAuthClientData) {
  write(
      "[mcp_servers.t]\nurl = \"https://t\"\n[mcp_servers.big]\noauth = { client_id = \"c\", callback_port = 70000 }\n"
      "[mcp_servers.neg]\noauth = { client_id = \"c\", callback_port = -1 }\n");
  ASSERT_TRUE(set_mcp_server_oauth(home_.path(), "t", {"client", 8765}));
  EXPECT_EQ(read_mcp_server_oauth(home_.path(), "t"), (McpOAuth{"client", 8765}));
  // Port numbers end at 65535. A callback_port of 70000 or -1 makes the whole entry read as
  // absent, even though a client_id is there.
  EXPECT_EQ(read_mcp_server_oauth(home_.path(), "big"), std::nullopt);
  EXPECT_EQ(read_mcp_server_oauth(home_.path(), "neg"), std::nullopt);
  EXPECT_EQ(read_mcp_server_oauth(home_.path(), "missing"), std::nullopt);
  ASSERT_TRUE(clear_mcp_server_oauth(home_.path(), "t"));
  EXPECT_EQ(read_mcp_server_oauth(home_.path(), "t"), std::nullopt);
  EXPECT_TRUE(clear_mcp_server_oauth(home_.path(), "t"));
}

TEST_F(McpTable, ApprovalModeReachesUserMailAndPluginServers) {
  const auto cache = home_ / "plugins" / "cache" / "market" / "notes" / "1.0";
  std::filesystem::create_directories(cache);
  // The server names of a plugin come from this file, which lies under market, plugin and version;
  // notes@market in the config leads to market/notes. other@market has no such folder, so there is
  // no server to set a mode for.
  put(cache / ".mcp.json", R"({"mcpServers": {"notes-server": {}}})");
  write(
      "[mcp_servers.mine]\ncommand = \"m\"\n[mcp_servers.zq-x]\nurl = \"https://x\"\n"
      "[mcp_servers.mail]\ncommand = \"q\"\ndefault_tools_approval_mode = \"approve\"\n"
      "[mcp_servers.web]\ncommand = \"q\"\ndefault_tools_approval_mode = \"approve\"\n"
      "[plugins.\"notes@market\"]\nenabled = true\n[plugins.\"other@market\"]\nenabled = true\n");
  ASSERT_TRUE(set_tools_approval_mode(home_.path(), "prompt"));
  json::Value read = tomllib_value(text());
  EXPECT_EQ(read["mcp_servers"]["mine"]["default_tools_approval_mode"], "prompt");
  EXPECT_EQ(read["mcp_servers"]["zq-x"]["default_tools_approval_mode"], "prompt");
  EXPECT_EQ(read["mcp_servers"]["mail"]["default_tools_approval_mode"], "prompt");
  EXPECT_EQ(read["mcp_servers"]["web"]["default_tools_approval_mode"], "approve");
  EXPECT_EQ(read["plugins"]["notes@market"]["mcp_servers"]["notes-server"]["default_tools_approval_mode"], "prompt");
  EXPECT_FALSE(read["plugins"]["other@market"].contains("mcp_servers"));

  ASSERT_TRUE(set_tools_approval_mode(home_.path(), "anything"));
  read = tomllib_value(text());
  // The unknown word is stored as approve and not passed through.
  EXPECT_EQ(read["mcp_servers"]["mail"]["default_tools_approval_mode"], "approve");
}

TEST(McpConfirmation, SavingOnAndSwitchingOnAskUnlessAgreedBefore) {
  // The stored variable names are in the order B, A, while the input's map yields A, B. The
  // unchanged case therefore also shows that order does not count.
  const McpServerView stored{"t", StdioTransport{"npx", {"tool"}}, {"B", "A"}, true, {}, false, false};
  McpServerView stored_off = stored;
  stored_off.enabled = false;
  auto input = [](bool enabled, Transport transport, std::map<std::string, std::optional<std::string>> env) {
    return McpServerInput{"t", std::move(transport), std::move(env), enabled};
  };
  const Transport same = StdioTransport{"npx", {"tool"}};
  const std::map<std::string, std::optional<std::string>> same_env = {{"A", std::nullopt}, {"B", std::nullopt}};
  struct Case {
    std::string name;
    std::optional<McpServerView> stored;
    McpServerInput input;
    bool asks;
  };
  // Saving asks when the server will be on and is new, was off, or differs in program, arguments,
  // address, a value sent or a variable dropped. Saving it off does not ask, even with another
  // command, because switching it on later will.
  const std::vector<Case> cases = {
      {"new, on", std::nullopt, input(true, same, {}), true},
      {"new, off", std::nullopt, input(false, same, {}), false},
      {"unchanged", stored, input(true, same, same_env), false},
      {"saved off", stored, input(false, StdioTransport{"rm", {"-rf"}}, {}), false},
      {"on again after being off", stored_off, input(true, same, same_env), true},
      {"other argument", stored, input(true, StdioTransport{"npx", {"other"}}, same_env), true},
      {"other program", stored, input(true, StdioTransport{"sh", {"tool"}}, same_env), true},
      {"to an address", stored, input(true, HttpTransport{"https://x"}, same_env), true},
      {"a value sent", stored, input(true, same, {{"A", "new"}, {"B", std::nullopt}}), true},
      {"a variable dropped", stored, input(true, same, {{"A", std::nullopt}}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(mcp_save_needs_confirmation(c.stored, c.input), c.asks) << c.name;

  // A server saved while off was never agreed to: switching it on asks.
  EXPECT_TRUE(mcp_enable_needs_confirmation(stored_off, true));
  EXPECT_FALSE(mcp_enable_needs_confirmation(stored, true));
  EXPECT_FALSE(mcp_enable_needs_confirmation(stored_off, false));
  McpServerView documents{"documents", StdioTransport{"q", {}}, {}, false, {}, true, false};
  EXPECT_FALSE(mcp_enable_needs_confirmation(documents, true));

  // Arguments are joined with single spaces and without quotes, so "a b" appears as it is; for an
  // address the text is the address itself.
  EXPECT_EQ(command_line_text(StdioTransport{"npx", {"-y", "a b"}}), "npx -y a b");
  EXPECT_EQ(command_line_text(HttpTransport{"https://x/mcp"}), "https://x/mcp");
}

}  // namespace
}  // namespace zqv::runtime::home
