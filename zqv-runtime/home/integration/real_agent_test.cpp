// The real Codex agent (scripts/peers, started through scripts/codex-app-server)
// on agent homes written by the refresh: it must accept the files with
// strict config checking, list our catalog models and start the six tool
// roles, and a second refresh must change nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/proc/child.hpp"
#include "zqv-core/proc/lines.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/home/builtin_servers.hpp"
#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-runtime/home/refresh.hpp"

namespace zqv::runtime::home {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using zqv::test::get;
using zqv::test::put;

constexpr auto kReplyTimeout = 90s;

// Stands in for this executable's tool roles and for a user's own server:
// answers the MCP handshake and lists one tool named after its argument.
constexpr std::string_view kStubServer = R"py(#!/usr/bin/env python3
import json, sys
role = sys.argv[1].lstrip("-") if len(sys.argv) > 1 else "stub"
def out(o):
    sys.stdout.write(json.dumps(o) + "\n"); sys.stdout.flush()
for line in sys.stdin:
    m = json.loads(line); i = m.get("id"); method = m.get("method")
    if method == "initialize":
        out({"jsonrpc": "2.0", "id": i, "result": {"protocolVersion": m["params"]["protocolVersion"],
             "capabilities": {"tools": {}}, "serverInfo": {"name": role, "version": "1"}}})
    elif method == "tools/list":
        out({"jsonrpc": "2.0", "id": i, "result": {"tools": [{"name": role + "_tool", "description": "A tool.",
             "inputSchema": {"type": "object", "properties": {}}}]}})
    elif i is not None:
        out({"jsonrpc": "2.0", "id": i, "error": {"code": -32601, "message": "Method not found"}})
)py";

stdfs::path source_dir() {
  const char* dir = std::getenv("ZQV_SOURCE_DIR");
  return dir ? stdfs::path(dir) : stdfs::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

// One app-server process spoken to line by line.
class AgentSession {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  AgentSession(const stdfs::path& work, const stdfs::path& home, std::vector<std::string> args, Env env = {})
      : child_(start(work, home, std::move(args), std::move(env))) {}

  bool started() const { return child_.ok(); }
  std::string start_error() const { return child_ ? "" : child_.error().full_text(); }

  // The result of a request; notifications and the agent's own requests on
  // the way are passed over (and kept in `seen`).
  json::Value request(std::string_view method, json::Value params) {
    const std::int64_t id = next_id_++;
    json::Value message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    stdin_->send(json::to_compact(message) + "\n");
    for (;;) {
      json::Value reply = next_message(method);
      if (reply.contains("method") || !reply.contains("id") || reply["id"] != id) continue;
      if (reply.contains("error")) throw std::runtime_error(method.data() + (": " + json::to_compact(reply["error"])));
      return reply["result"];
    }
  }

  // The next notification named `method`.
  json::Value notification(std::string_view method) {
    for (;;) {
      json::Value message = next_message(method);
      if (message.value("method", "") == method && !message.contains("id")) return message;
    }
  }

  std::vector<json::Value> seen;

  void notify(std::string_view method) { stdin_->send(json::to_compact(json::Value{{"method", method}}) + "\n"); }

  // Closes the agent's input and waits for its end.
  std::optional<proc::ExitStatus> finish() {
    stdin_->close();
    auto status = async::block_on(io_, async::with_timeout(child_->wait(), 60s));
    if (!status || !*status) return std::nullopt;
    return **status;
  }

 private:
  json::Value next_message(std::string_view awaited) {
    auto line = async::block_on(io_, async::with_timeout(stdout_->next(), kReplyTimeout));
    if (!line) throw std::runtime_error("nothing came while waiting for " + std::string(awaited));
    if (!*line || !**line) throw std::runtime_error("the agent ended while waiting for " + std::string(awaited));
    Result<json::Value> message = json::parse(***line);
    if (!message) throw std::runtime_error("not JSON: " + ***line);
    seen.push_back(*message);
    return std::move(message).value();
  }

  Result<proc::Child> start(const stdfs::path& work, const stdfs::path& home, std::vector<std::string> args, Env env) {
    proc::Command command{.program = (source_dir() / "scripts" / "codex-app-server").string(), .args = std::move(args)};
    // The agent's home must not lie in the system temporary folder.
    command.env = {{"CODEX_HOME", home.string()},
                   {"TMPDIR", (work / "systmp").string()},
                   {"ZQV_LOCAL_API_KEY", "test-key"},
                   {"NO_COLOR", "1"}};
    command.env.insert(command.env.end(), env.begin(), env.end());
    command.cwd = work;
    command.in = command.out = proc::Stdio::Pipe;
    Result<proc::Child> child = proc::spawn(command, io_.get_executor());
    if (child) {
      stdin_.emplace(*child->take_stdin());
      stdout_.emplace(*child->take_stdout());
    }
    return child;
  }

  // Declared before the child, which start() fills them from.
  boost::asio::io_context io_;
  std::optional<proc::StdinWriter> stdin_;
  std::optional<proc::LineReader> stdout_;
  Result<proc::Child> child_;
  std::int64_t next_id_ = 0;
};

class RealAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(stdfs::exists(source_dir() / "scripts" / "peers" / "node_modules" / "@openai" / "codex-linux-x64"))
        << "the Codex agent is not installed: run scripts/setup";
    stdfs::create_directories(work() / "systmp");
    put(stub(), std::string(kStubServer));
    stdfs::permissions(stub(), stdfs::perms::owner_all);
  }

  stdfs::path work() const { return root_.path(); }
  stdfs::path home() const { return work() / "home"; }
  stdfs::path stub() const { return work() / "quorlin-stub"; }

  CodexHomeInput input() const {
    CodexHomeInput in;
    in.base_url = "http://127.0.0.1:9/v1";
    in.models = {{"zqv-precise", "Local model · Precise", "Tool-reliable sampling (Qwen's precise preset).", {}, {}},
                 {"zqv-prose", "Local model · Prose", "Livelier sampling for drafting and brainstorming.", {}, {}},
                 {"zqv-m-1a2b3c4d", "zqv-m-1a2b3c4d", "A model the person added; it keeps its server's sampling.",
                  200000, true}};
    in.model = "zqv-precise";
    in.memory_file = (work() / "workspace" / "memory.md").string();
    in.tool_approval = "approve";
    for (const char* role : {"documents", "skills", "media", "web", "schedule", "mail"})
      in.builtin_servers[role] = McpLaunch{stub(), {std::string("--") + role}, {{"ZQV_APP_DIR", work().string()}}, {}};
    in.shell_env = {{"PYTHONUTF8", "1"}};
    in.context_window = 65536;
    in.max_context_window = 65536;
    return in;
  }

  RefreshOutcome refresh() {
    Result<RefreshOutcome> outcome = refresh_agent_home(home(), input());
    EXPECT_TRUE(outcome) << outcome.error().full_text();
    return outcome ? *outcome : RefreshOutcome{};
  }

  // Strict checking of the configuration, as the agent does at start.
  void expect_strict_config_accepted() {
    AgentSession check(work(), home(), {"--strict-config", "--print-startup-config"});
    ASSERT_TRUE(check.started()) << check.start_error();
    const std::optional<proc::ExitStatus> status = check.finish();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->success()) << status->describe();
  }

  // Starts the agent, lists models and MCP servers, and gives the server
  // names whose tools came through.
  std::set<std::string> run_agent() {
    AgentSession agent(work(), home(), {"--strict-config"});
    EXPECT_TRUE(agent.started()) << agent.start_error();
    std::set<std::string> servers;
    try {
      const json::Value hello = agent.request(
          "initialize", {{"clientInfo", {{"name", "zqv_agent"}, {"title", "Quorlin"}, {"version", "0.0.0"}}},
                         {"capabilities", {{"experimentalApi", true}}}});
      EXPECT_EQ(hello["codexHome"], home().string());
      agent.notify("initialized");

      const json::Value models = agent.request("model/list", {{"includeHidden", true}});
      std::vector<std::string> slugs;
      for (const json::Value& model : models["data"]) slugs.push_back(model["id"]);
      EXPECT_EQ(slugs, (std::vector<std::string>{"zqv-precise", "zqv-prose", "zqv-m-1a2b3c4d"}));
      EXPECT_EQ(models["data"][2]["inputModalities"], json::Value::parse(R"(["text", "image"])"));

      const json::Value status = agent.request("mcpServerStatus/list", json::Value::object());
      for (const json::Value& server : status["data"]) {
        if (server["toolsError"].is_null() && server["tools"].is_object() && !server["tools"].empty())
          servers.insert(server["name"].get<std::string>());
      }
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    const std::optional<proc::ExitStatus> end = agent.finish();
    EXPECT_TRUE(end && end->success());
    return servers;
  }

  // The scripted model (scripts/fixtures/fake-responses.py) on a free
  // loopback port, which it writes to work()/port; it logs each request it
  // is asked to work()/model.log.
  proc::Child start_fake_model(boost::asio::io_context& io) {
    proc::Command model_server{.program = "/usr/bin/python3",
                               .args = {(source_dir() / "scripts" / "fixtures" / "fake-responses.py").string(),
                                        (work() / "port").string(), (work() / "model.log").string()}};
    Result<proc::Child> model = proc::spawn(model_server, io.get_executor());
    if (!model) throw std::runtime_error(model.error().full_text());
    for (int i = 0; i < 600 && !stdfs::exists(work() / "port"); ++i) std::this_thread::sleep_for(50ms);
    if (!stdfs::exists(work() / "port")) throw std::runtime_error("the fake model server didn't start");
    return std::move(model).value();
  }

  std::string model_base_url() const { return "http://127.0.0.1:" + get(work() / "port") + "/v1"; }

  // The handshake, a new thread and one turn of "hello" in it: the turn's end.
  static json::Value first_turn(AgentSession& agent) {
    agent.request("initialize", {{"clientInfo", {{"name", "zqv_agent"}, {"title", "Quorlin"}, {"version", "0.0.0"}}},
                                 {"capabilities", {{"experimentalApi", true}}}});
    agent.notify("initialized");
    const json::Value thread = agent.request("thread/start", json::Value::object());
    agent.request("turn/start",
                  {{"threadId", thread["thread"]["id"]},
                   {"input", json::Value::array(
                                 {{{"type", "text"}, {"text", "hello"}, {"text_elements", json::Value::array()}}})}});
    return agent.notification("turn/completed");
  }

  // Two more refreshes: no restart, and both files byte for byte as before.
  void expect_refresh_is_stable() {
    const std::string config = get(home() / "config.toml");
    const std::string catalog = get(home() / "zqv-model-catalog.json");
    EXPECT_EQ(refresh(), (RefreshOutcome{{}, false, false}));
    EXPECT_EQ(refresh(), (RefreshOutcome{{}, false, false}));
    EXPECT_EQ(get(home() / "config.toml"), config);
    EXPECT_EQ(get(home() / "zqv-model-catalog.json"), catalog);
  }

  zqv::test::TempDir root_;
};

const std::set<std::string> kRoles = {"documents", "skills", "media", "web", "schedule", "mail"};

TEST_F(RealAgent, StartsOnAFreshHome) {
  EXPECT_EQ(refresh(), (RefreshOutcome{{}, true, false}));
  expect_strict_config_accepted();
  EXPECT_EQ(run_agent(), kRoles);
  expect_refresh_is_stable();
  // The agent unpacks its own skills; the refresh retires the ones it names.
  EXPECT_FALSE(stdfs::exists(home() / "skills" / ".system" / "imagegen"));
}

TEST_F(RealAgent, KeepsTheUsersOwnEntries) {
  stdfs::create_directories(home());
  const std::string user_text =
      "# My Codex settings: keep these notes.\n"
      "\n"
      "model = \"gpt-5\"  # the model I like\n"
      "approval_policy = \"on-request\"\n"
      "\n"
      "# A provider of an older version.\n"
      "[model_providers.old]\n"
      "name = \"Old\"\n"
      "base_url = \"http://127.0.0.1:1/v1\"\n"
      "wire_api = \"chat\"\n"
      "\n"
      "[profiles.quick]\n"
      "model = \"zqv-prose\"   # fast drafts\n"
      "\n"
      "# My notes server.\n"
      "[mcp_servers.notes]\n"
      "command = \"" +
      stub().string() +
      "\"\n"
      "args = [\"--notes\"]\n"
      "\n"
      "# My own web tool, written before the app had one.\n"
      "[mcp_servers.web]\n"
      "command = \"" +
      stub().string() +
      "\"\n"
      "args = [\"--myweb\"]\n";
  put(home() / "config.toml", user_text);

  const RefreshOutcome first = refresh();
  EXPECT_EQ(first, (RefreshOutcome{{"old"}, true, false}));
  const std::string text = get(home() / "config.toml");
  for (const char* kept :
       {"# My Codex settings: keep these notes.\n\n", "  # the model I like\n", "approval_policy = \"on-request\"\n",
        "model = \"zqv-prose\"   # fast drafts\n", "# My notes server.\n[mcp_servers.notes]\n",
        "# My own web tool, written before the app had one.\n[mcp_servers.web-2]\n"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  EXPECT_EQ(text.find("[model_providers.old]"), std::string::npos);

  expect_strict_config_accepted();
  std::set<std::string> expected = kRoles;
  expected.insert({"notes", "web-2"});
  EXPECT_EQ(run_agent(), expected);
  expect_refresh_is_stable();
}

// A tool server the person switched off stays in the table, switched off,
// and the agent neither starts it nor offers its tools to the model: on a
// local model every offered tool's schema is part of each turn's prompt.
TEST_F(RealAgent, LeavesASwitchedOffServerOut) {
  refresh();
  ASSERT_TRUE(set_mcp_server_enabled(home(), "web", false));
  refresh();
  EXPECT_NE(get(home() / "config.toml").find("[mcp_servers.web]"), std::string::npos);
  std::set<std::string> expected = kRoles;
  expected.erase("web");
  EXPECT_EQ(run_agent(), expected);
  expect_refresh_is_stable();
}

// The agent hands its environment to the commands it runs and snapshots
// its login shell into its home; the key of the app's model server must
// reach neither.
TEST_F(RealAgent, CommandsAndShellSnapshotsNeverSeeTheAppsKey) {
  const std::string secret = "zqv-test-secret-5e1f0c";
  boost::asio::io_context io;
  proc::Child model = start_fake_model(io);
  CodexHomeInput in = input();
  in.base_url = model_base_url();
  ASSERT_TRUE(refresh_agent_home(home(), in));
  // A home of its own: the login shell the agent snapshots reads no profile
  // of this machine's user.
  stdfs::create_directories(work() / "user");
  AgentSession agent(work(), home(), {"--strict-config"},
                     {{"ZQV_LOCAL_API_KEY", secret}, {"HOME", (work() / "user").string()}, {"SHELL", "/bin/bash"}});
  ASSERT_TRUE(agent.started()) << agent.start_error();
  std::string output;
  try {
    agent.request("initialize", {{"clientInfo", {{"name", "zqv_agent"}, {"title", "Quorlin"}, {"version", "0.0.0"}}},
                                 {"capabilities", {{"experimentalApi", true}}}});
    agent.notify("initialized");
    const json::Value thread =
        agent.request("thread/start", {{"approvalPolicy", "never"}, {"sandbox", "danger-full-access"}});
    agent.request(
        "turn/start",
        {{"threadId", thread["thread"]["id"]},
         {"input",
          json::Value::array({{{"type", "text"}, {"text", "run: env"}, {"text_elements", json::Value::array()}}})}});
    const json::Value done = agent.notification("turn/completed");
    EXPECT_EQ(done["params"]["turn"]["status"], "completed") << json::to_compact(done);
    for (const json::Value& message : agent.seen) {
      if (message.value("method", "") != "item/completed") continue;
      const json::Value& item = message["params"]["item"];
      if (item.value("type", "") == "commandExecution" && item.contains("aggregatedOutput") &&
          item["aggregatedOutput"].is_string())
        output += item["aggregatedOutput"].get<std::string>();
    }
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  // The command did run and print its environment, without the key.
  EXPECT_NE(output.find("CODEX_HOME="), std::string::npos) << output;
  EXPECT_EQ(output.find(secret), std::string::npos) << output;

  // The snapshot is written while the thread starts; it may lag the turn.
  std::vector<stdfs::path> snapshots;
  for (int i = 0; i < 200 && snapshots.empty(); ++i) {
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(home() / "shell_snapshots", ec))
      if (entry.path().extension() == ".sh") snapshots.push_back(entry.path());
    if (snapshots.empty()) std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(snapshots.empty()) << "the agent wrote no shell snapshot";
  for (const stdfs::path& snapshot : snapshots) {
    const std::string text = get(snapshot);
    EXPECT_NE(text.find("CODEX_HOME"), std::string::npos) << snapshot;
    EXPECT_EQ(text.find(secret), std::string::npos) << snapshot;
  }
  (void)agent.finish();
  (void)async::block_on(io, async::with_timeout(model.stop(5s), 10s));
}

// The agent gives a turn a second for the tool servers still starting, then
// asks the model without their tools and says nothing. A role that takes
// longer to start (a sanitized build on a busy machine) must still be among
// the first turn's tools.
TEST_F(RealAgent, TheFirstTurnWaitsForARoleThatStartsSlowly) {
  boost::asio::io_context io;
  proc::Child model = start_fake_model(io);
  const stdfs::path slow = work() / "slow-role";
  put(slow, "#!/bin/sh\nsleep 3\nexec \"" + stub().string() + "\" \"$@\"\n");
  stdfs::permissions(slow, stdfs::perms::owner_all);
  CodexHomeInput in = input();
  in.base_url = model_base_url();
  in.builtin_servers["documents"].command = slow;
  ASSERT_TRUE(refresh_agent_home(home(), in));

  AgentSession agent(work(), home(), {"--strict-config"});
  ASSERT_TRUE(agent.started()) << agent.start_error();
  try {
    const json::Value done = first_turn(agent);
    EXPECT_EQ(done["params"]["turn"]["status"], "completed") << json::to_compact(done);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  (void)agent.finish();
  (void)async::block_on(io, async::with_timeout(model.stop(5s), 10s));

  const std::string log = get(work() / "model.log");
  const Result<json::Value> first = json::parse(log.substr(0, log.find('\n')));
  ASSERT_TRUE(first) << log;
  std::set<std::string> offered;
  for (const json::Value& tool : (*first)["body"]["tools"])
    if (tool.value("type", "") == "namespace") offered.insert(tool.value("name", ""));
  EXPECT_TRUE(offered.contains("mcp__documents")) << json::to_compact((*first)["body"]["tools"]);
}

// A turn waits as long for a person's own server still starting, and one
// that never answers (a program that reads nothing) must not hold it for
// the time a built-in role is given. The agent says that it gave up on it
// before the turn goes on, so the page can name it with the turn.
TEST_F(RealAgent, APersonsServerThatNeverAnswersHoldsATurnOnlyBriefly) {
  boost::asio::io_context io;
  proc::Child model = start_fake_model(io);
  CodexHomeInput in = input();
  in.base_url = model_base_url();
  ASSERT_TRUE(refresh_agent_home(home(), in));
  ASSERT_TRUE(write_mcp_server(home(), McpServerInput{"sleeper", StdioTransport{"/usr/bin/sleep", {"1000"}}, {}, true},
                               "approve"));
  ASSERT_TRUE(refresh_agent_home(home(), in));

  AgentSession agent(work(), home(), {"--strict-config"});
  ASSERT_TRUE(agent.started()) << agent.start_error();
  const auto began = std::chrono::steady_clock::now();
  try {
    const json::Value done = first_turn(agent);
    EXPECT_EQ(done["params"]["turn"]["status"], "completed") << json::to_compact(done);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
  }
  const auto held = std::chrono::steady_clock::now() - began;
  (void)agent.finish();
  (void)async::block_on(io, async::with_timeout(model.stop(5s), 10s));

  // About nine seconds; the built-in roles' wait would be thirty.
  EXPECT_LT(held, std::chrono::seconds(kBuiltinStartupSeconds) - 10s)
      << std::chrono::duration_cast<std::chrono::milliseconds>(held).count() << " ms";
  std::optional<std::size_t> failed, asked;
  for (std::size_t i = 0; i < agent.seen.size(); ++i) {
    const json::Value& line = agent.seen[i];
    const std::string method = line.value("method", "");
    if (method == "mcpServer/startupStatus/updated" && line["params"]["name"] == "sleeper" &&
        line["params"]["status"] == "failed" && !failed)
      failed = i;
    if (method == "item/started" && line["params"]["item"]["type"] == "userMessage" && !asked) asked = i;
  }
  ASSERT_TRUE(failed && asked);
  EXPECT_LT(*failed, *asked);
  EXPECT_NE(agent.seen[*failed]["params"].value("error", "").find("timed out after 6 seconds"), std::string::npos)
      << json::to_compact(agent.seen[*failed]);
}

}  // namespace
}  // namespace zqv::runtime::home
