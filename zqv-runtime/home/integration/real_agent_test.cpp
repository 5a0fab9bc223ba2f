// The real Codex agent (scripts/peers, started through scripts/codex-app-server)
// on agent homes written by the refresh: it must accept the files with
// strict config checking, list our catalog models and start the six tool
// roles, and a second refresh must change nothing.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/proc/child.hpp"
#include "zqv-core/proc/lines.hpp"
#include "zqv-runtime/home/refresh.hpp"
#include "zqv-core/testing/temp_dir.hpp"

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
  AgentSession(const stdfs::path& work, const stdfs::path& home, std::vector<std::string> args)
      : child_(start(work, home, std::move(args))) {}

  bool started() const { return child_.ok(); }
  std::string start_error() const { return child_ ? "" : child_.error().full_text(); }

  // The result of a request; notifications and the agent's own requests on
  // the way are passed over.
  json::Value request(std::string_view method, json::Value params) {
    const std::int64_t id = next_id_++;
    json::Value message = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    stdin_->send(json::to_compact(message) + "\n");
    for (;;) {
      auto line = async::block_on(io_, async::with_timeout(stdout_->next(), kReplyTimeout));
      if (!line) throw std::runtime_error("no answer to " + std::string(method));
      if (!*line || !**line) throw std::runtime_error("the agent ended before answering " + std::string(method));
      Result<json::Value> reply = json::parse(***line);
      if (!reply) throw std::runtime_error("not JSON: " + ***line);
      if (reply->contains("method") || !reply->contains("id") || (*reply)["id"] != id) continue;
      if (reply->contains("error")) throw std::runtime_error(method.data() + (": " + json::to_compact((*reply)["error"])));
      return (*reply)["result"];
    }
  }

  void notify(std::string_view method) {
    stdin_->send(json::to_compact(json::Value{{"method", method}}) + "\n");
  }

  // Closes the agent's input and waits for its end.
  std::optional<proc::ExitStatus> finish() {
    stdin_->close();
    auto status = async::block_on(io_, async::with_timeout(child_->wait(), 60s));
    if (!status || !*status) return std::nullopt;
    return **status;
  }

 private:
  Result<proc::Child> start(const stdfs::path& work, const stdfs::path& home, std::vector<std::string> args) {
    proc::Command command{.program = (source_dir() / "scripts" / "codex-app-server").string(), .args = std::move(args)};
    // The agent's home must not lie in the system temporary folder.
    command.env = {{"CODEX_HOME", home.string()}, {"TMPDIR", (work / "systmp").string()},
                   {"ZQV_LOCAL_API_KEY", "test-key"}, {"NO_COLOR", "1"}};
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
      "command = \"" + stub().string() + "\"\n"
      "args = [\"--notes\"]\n"
      "\n"
      "# My own web tool, written before the app had one.\n"
      "[mcp_servers.web]\n"
      "command = \"" + stub().string() + "\"\n"
      "args = [\"--myweb\"]\n";
  put(home() / "config.toml", user_text);

  const RefreshOutcome first = refresh();
  EXPECT_EQ(first, (RefreshOutcome{{"old"}, true, false}));
  const std::string text = get(home() / "config.toml");
  for (const char* kept : {"# My Codex settings: keep these notes.\n\n", "  # the model I like\n",
                           "approval_policy = \"on-request\"\n", "model = \"zqv-prose\"   # fast drafts\n",
                           "# My notes server.\n[mcp_servers.notes]\n",
                           "# My own web tool, written before the app had one.\n[mcp_servers.web-2]\n"})
    EXPECT_NE(text.find(kept), std::string::npos) << kept;
  EXPECT_EQ(text.find("[model_providers.old]"), std::string::npos);

  expect_strict_config_accepted();
  std::set<std::string> expected = kRoles;
  expected.insert({"notes", "web-2"});
  EXPECT_EQ(run_agent(), expected);
  expect_refresh_is_stable();
}

}  // namespace
}  // namespace zqv::runtime::home
