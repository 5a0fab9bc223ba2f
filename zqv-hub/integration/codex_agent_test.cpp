// The real Codex agent (scripts/peers) started through our launcher and link,
// offline, against the scripted model of scripts/fixtures/fake-responses.py.
// The front end's side goes through the relay with its filter, like the page.

#include <gtest/gtest.h>

#include "zqv-core/proc/child.hpp"
#include "zqv-hub/gateway_service.hpp"
#include "zqv-hub/inbox.hpp"
#include "zqv-hub/integration/harness.hpp"
#include "zqv-hub/relay.hpp"
#include "zqv-hub/tests/fake_gateway.hpp"

#include <boost/asio/thread_pool.hpp>

namespace zqv::hub::integration {
namespace {

// The page's view of the relay: every line and status it was sent.
class PageHost final : public RelayHost {
 public:
  void emit(std::string_view event, std::string payload) override {
    if (event == kLineEvent.name) lines.sender.send(json::parse(payload).value().get<std::string>());
    if (event == kStatusEvent.name) statuses.push_back(std::move(payload));
  }
  AllowedFolders allowed_folders() override { return {workspace, {}}; }
  async::Task<bool> confirm(std::string, std::string) override { co_return false; }

  std::string workspace;
  async::Channel<std::string> lines = async::make_channel<std::string>();
  std::vector<std::string> statuses;
};

class CodexAgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path root = dir.path();
    for (const char* sub : {"home", "ws", "systmp"}) fs::create_directories(root / sub);
    host->workspace = (root / "ws").string();

    proc::Command model{
        .program = "/usr/bin/python3",
        .args = {fixture("fake-responses.py").string(), (root / "port").string(), (root / "model.log").string()}};
    auto started = proc::spawn(model, io.get_executor());
    ASSERT_TRUE(started) << started.error().full_text();
    fake_model.emplace(std::move(started).value());
    ASSERT_TRUE(eventually(io, [&] { return fs::exists(root / "port"); })) << "the fake model server didn't start";
    write_config(read_file(root / "port"));

    const fs::path wrapper = source_dir() / "scripts" / "codex-app-server";
    ASSERT_TRUE(fs::exists(source_dir() / "scripts/peers/node_modules/@openai/codex-linux-x64"))
        << "the agent is missing: run scripts/setup";
    ::setenv("ZQV_CODEX_APP_SERVER", wrapper.c_str(), 1);
    // The agent's home must not lie under its temporary folder, or its
    // sandbox helpers are missing.
    config->env = CodexEnv{.vars = {{"CODEX_HOME", (root / "home").string()},
                                    {"ZQV_LOCAL_API_KEY", "test-key"},
                                    {"TMPDIR", (root / "systmp").string()}},
                           .working_folder = root / "ws"};
    relay = std::make_shared<Relay>(
        io.get_executor(),
        [this] {
          LinkOptions options;
          options.thread_settings = settings;
          return start_hub_link(io.get_executor(), launcher, relay_client_info("0.1.6"), options);
        },
        host);
  }

  void TearDown() override {
    if (relay) relay->shutdown_link();
    // Lets the link stop the agent before the folder goes.
    eventually(
        io, [] { return false; }, 1s);
    ::unsetenv("ZQV_CODEX_APP_SERVER");
  }

  void write_config(const std::string& port) {
    std::ofstream(dir.path() / "home" / "config.toml") << agent_config(port);
  }

  void send(const std::string& line) {
    auto sent = async::block_on(io, relay->codex_send(line));
    ASSERT_TRUE(sent) << sent.error().message() << " for " << line;
  }

  // The next line for the page whose `key` is `value`; null when none came.
  json::Value await_line(const std::string& key, const json::Value& value, std::chrono::milliseconds limit = 90s) {
    const auto until = async::Clock::now() + limit;
    while (async::Clock::now() < until) {
      auto line = async::block_on(io, async::with_timeout(host->lines.receiver.receive(), until - async::Clock::now()));
      if (!line || !*line) break;
      auto message = json::parse(**line).value();
      if (message.contains(key) && message[key] == value) return message;
      seen.push_back(std::move(message));
    }
    ADD_FAILURE() << "no line with " << key << " = " << json::to_compact(value);
    return nullptr;
  }

  std::string start_thread() {
    send(R"({"id":"t","method":"thread/start","params":{"approvalPolicy":"untrusted","sandbox":"workspace-write"}})");
    json::Value reply = await_line("id", "t");
    EXPECT_TRUE(reply.contains("result")) << json::to_compact(reply);
    return reply.value(json::Value::json_pointer("/result/thread/id"), std::string());
  }

  void start_turn(const std::string& id, const std::string& thread, const std::string& text) {
    json::Value request = {
        {"id", id},
        {"method", "turn/start"},
        {"params",
         {{"threadId", thread},
          {"input", {{{"type", "text"}, {"text", text}, {"text_elements", json::Value::array()}}}}}}};
    send(json::to_compact(request));
  }

  TempDir dir;
  boost::asio::io_context io;
  std::optional<proc::Child> fake_model;
  std::shared_ptr<TestConfig> config = std::make_shared<TestConfig>();
  std::shared_ptr<CodexLauncher> launcher = std::make_shared<CodexLauncher>(
      io.get_executor(), [] { return agent_places(std::nullopt, std::nullopt); }, config);
  std::shared_ptr<PageHost> host = std::make_shared<PageHost>();
  std::shared_ptr<ThreadSettings> settings = std::make_shared<ThreadSettings>();
  std::shared_ptr<Relay> relay;
  std::vector<json::Value> seen;  // lines skipped while waiting
};

TEST_F(CodexAgentTest, ATurnStreamsAsksForApprovalAndStops) {
  auto started = async::block_on(io, relay->codex_start());
  ASSERT_TRUE(started) << started.error().message();
  EXPECT_EQ(host->statuses, std::vector<std::string>{R"({"state":"running","pid":null})"});
  const std::string thread = start_thread();
  ASSERT_FALSE(thread.empty());

  // A streamed reply.
  start_turn("u1", thread, "Say hello");
  json::Value completed = await_line("method", "turn/completed");
  EXPECT_EQ(completed["params"]["turn"]["status"], "completed");
  std::string streamed;
  for (const auto& line : seen) {
    if (line.value("method", "") == "item/agentMessage/delta") streamed += line["params"]["delta"].get<std::string>();
  }
  EXPECT_EQ(streamed, "Hello from the fake model.");

  // A command that needs the user's approval, answered from the page.
  start_turn("u2", thread, "run: echo hi");
  json::Value approval = await_line("method", "item/commandExecution/requestApproval");
  ASSERT_TRUE(approval.contains("id"));
  EXPECT_EQ(approval["params"]["threadId"], thread);
  send(json::to_compact(json::Value{{"id", approval["id"]}, {"result", {{"decision", "accept"}}}}));
  json::Value ran = await_line("method", "turn/completed");
  EXPECT_EQ(ran["params"]["turn"]["status"], "completed");
  bool command_done = false;
  for (const auto& line : seen) {
    if (line.value("method", "") == "item/completed" && line["params"]["item"]["type"] == "commandExecution") {
      command_done = true;
      EXPECT_EQ(line["params"]["item"]["status"], "completed") << json::to_compact(line);
    }
  }
  EXPECT_TRUE(command_done);

  // A slow answer, interrupted.
  start_turn("u3", thread, "slow, please");
  json::Value delta = await_line("method", "item/agentMessage/delta");
  const json::Value turn = delta["params"]["turnId"];
  send(json::to_compact(
      json::Value{{"id", "i"}, {"method", "turn/interrupt"}, {"params", {{"threadId", thread}, {"turnId", turn}}}}));
  json::Value interrupted = await_line("method", "turn/completed");
  EXPECT_EQ(interrupted["params"]["turn"]["status"], "interrupted");
}

TEST_F(CodexAgentTest, ThreadsOutliveARelaunchForNewSettings) {
  ASSERT_TRUE(async::block_on(io, relay->codex_start()));
  const std::string thread = start_thread();
  ASSERT_FALSE(thread.empty());
  start_turn("u1", thread, "Say hello");
  await_line("method", "turn/completed");

  send(R"({"id":"l","method":"thread/list","params":{}})");
  json::Value listed = await_line("id", "l");
  ASSERT_TRUE(listed["result"]["data"].is_array());
  EXPECT_EQ(listed["result"]["data"][0]["id"], thread);

  // The scheduler attaches after the settings changed: a new app-server.
  config->generation = 1;
  auto [sender, receiver] = async::make_channel<ClientMessage>();
  auto attached = async::block_on(io, relay->link().attach(kSchedulerClient, std::move(sender)));
  ASSERT_TRUE(attached) << attached.error().full_text();
  ASSERT_TRUE(eventually(io, [&] { return host->statuses.size() == 2; }));
  EXPECT_EQ(host->statuses[1], R"({"state":"exited","code":null,"stderr_tail":"restarted for new settings"})");

  // The scheduler resumes the thread; the hub gives it the workspace as its folder.
  hub_line_send(
      relay->link(), kSchedulerClient,
      json::to_compact(json::Value{
          {"id", 1}, {"method", "thread/resume"}, {"params", {{"threadId", thread}, {"excludeTurns", true}}}}));
  auto resumed = await_message(io, receiver, line_where("id", 1), 90s);
  ASSERT_TRUE(resumed);
  json::Value reply = json_of(*resumed);
  EXPECT_EQ(reply["result"]["thread"]["id"], thread) << json::to_compact(reply);
  EXPECT_EQ(reply["result"]["thread"]["cwd"], host->workspace);

  // The page is still attached to the new app-server.
  start_turn("u2", thread, "Say hello again");
  json::Value completed = await_line("method", "turn/completed");
  EXPECT_EQ(completed["params"]["turn"]["status"], "completed");
}

// The agent loads a thread with the configuration of whoever opened it, and
// a resume while it holds the thread only joins it. Once the conversation's
// permissions changed, the next resume applies its own configuration though
// the page holds the thread too: the web server goes, and comes back, and
// the page's turns go on in the same thread.
TEST_F(CodexAgentTest, APermissionChangeReachesAThreadTheWindowHoldsToo) {
  const fs::path root = dir.path();
  const std::string web_entry = "\n[mcp_servers.web]\ncommand = \"/usr/bin/python3\"\nargs = [\"" +
                                fixture("echo-tool-server.py").string() + "\", \"web\", \"search\"]\n";
  std::ofstream(root / "home" / "config.toml") << agent_config(read_file(root / "port"), web_entry);
  ASSERT_TRUE(async::block_on(io, relay->codex_start()));
  const std::string thread = start_thread();
  ASSERT_FALSE(thread.empty());
  // Turns don't wait for a tool server still starting: the first one waits
  // for it to say it is ready (it may have said so already).
  auto ready = [](const json::Value& line) {
    return line.value("method", "") == "mcpServer/startupStatus/updated" && line["params"].value("name", "") == "web" &&
           line["params"].value("status", "") == "ready";
  };
  if (std::erase_if(seen, ready) == 0) {
    for (json::Value line = await_line("method", "mcpServer/startupStatus/updated"); !line.is_null() && !ready(line);)
      line = await_line("method", "mcpServer/startupStatus/updated");
  }
  // The tool namespaces the model was offered in the page's turn.
  int turn = 0;
  auto offered = [&] {
    start_turn("p" + std::to_string(++turn), thread, "Say hello");
    json::Value completed = await_line("method", "turn/completed");
    EXPECT_EQ(completed["params"]["turn"]["status"], "completed") << json::to_compact(completed);
    std::istringstream lines(read_file(root / "model.log"));
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    const json::Value request = json::parse(last).value();
    std::set<std::string> namespaces;
    for (const json::Value& tool : request["body"]["tools"]) {
      if (tool.value("type", "") == "namespace") namespaces.insert(tool.value("name", ""));
    }
    return namespaces.contains("mcp__web");
  };

  // The chat router opens the conversation too, as one that may not go online.
  auto [sender, receiver] = async::make_channel<ClientMessage>();
  ASSERT_TRUE(async::block_on(io, relay->link().attach(kHubClient, std::move(sender))));
  int resumes = 0;
  auto resume = [&](const json::Value& config) {
    const int id = ++resumes;
    json::Value params = {{"threadId", thread}, {"excludeTurns", true}, {"config", config}};
    hub_line_send(relay->link(), kHubClient,
                  json::to_compact(json::Value{{"id", id}, {"method", "thread/resume"}, {"params", params}}));
    auto resumed = await_message(io, receiver, line_where("id", id), 90s);
    ASSERT_TRUE(resumed);
    EXPECT_EQ(json_of(*resumed)["result"]["thread"]["id"], thread) << json::to_compact(json_of(*resumed));
  };
  const json::Value offline = {{"mcp_servers.web.enabled", false}};
  EXPECT_TRUE(offered()) << "the web server wasn't offered";
  resume(offline);
  EXPECT_TRUE(offered()) << "the resume of a held thread applied its configuration";

  settings->changed(thread);
  resume(offline);
  EXPECT_FALSE(offered()) << "the changed permissions didn't reach the thread";

  settings->changed(thread);
  resume(json::Value::object());
  EXPECT_TRUE(offered()) << "back online, the web server didn't come back";
}

// The chats' side: what the desktop does for the hub service in a test.
class ChatHost final : public GatewayHost {
 public:
  bool confirm_pairing(const std::string&, const std::string&, const std::string&) override { return false; }
  void save_links(const State&) override {}
  RouterSetup chat_context(const std::optional<std::string>&) override { return {}; }
};

TEST_F(CodexAgentTest, AChatTurnThroughTheHubService) {
  const ChatRef chat{"telegram", "99", "7", wire::ChatKind::dm, std::nullopt};
  State state;
  state.owners.push_back({"telegram", "7", "Ann", 1, chat, "en"});
  LanguageTables texts = {{"en", {{"gateway.ask.command", "Run {command}?"}, {"gateway.outcome.accept", "Allowed."}}}};
  Router router(std::move(state), {}, std::move(texts), std::make_unique<FolderInbox>(dir.path() / "ws", std::nullopt));
  boost::asio::thread_pool pool{1};
  auto gateways = std::make_shared<testing::FakeGatewayLauncher>(io.get_executor());
  GatewayHub hub = GatewayHub::start(io.get_executor(), pool, relay->link(), std::make_shared<ChatHost>(), gateways,
                                     std::move(router), {.backoff_unit = 1s, .tick = 1h, .now_ms = {}});
  hub.configure("en", {{"telegram", "t"}}, {});
  ASSERT_TRUE(eventually(io, [&] { return gateways->gateways.size() == 1; }));
  testing::FakeGateway& gateway = *gateways->gateways[0];

  // What the gateway is sent, up to the first line that has `text` in it.
  std::vector<json::Value> received;
  auto await_gateway = [&](std::string_view text) {
    for (;;) {
      auto line = gateway.next_written(io, 90s);
      if (!line) {
        std::string all;
        for (const auto& got : received) all += json::to_compact(got) + "\n";
        ADD_FAILURE() << "nothing with " << text << " came; the gateway got:\n" << all;
        return json::Value::object();
      }
      received.push_back(json::parse(*line).value());
      if (line->find(text) != std::string::npos) return received.back();
    }
  };
  const std::string chat_json = R"({"channel":"telegram","account":"99","chat":"7","kind":"dm"})";
  auto say = [&](const std::string& id, const std::string& text) {
    gateway.print(R"({"type":"inbound","chat":)" + chat_json + R"(,"sender":{"id":"7","display":"Ann"},"msgId":")" +
                  id + R"(","parts":[{"type":"text","text":")" + text + R"("}],"atMs":0})");
  };

  say("1", "Say hello");
  json::Value final_reply = await_gateway(R"("kind":"final")");
  EXPECT_EQ(final_reply.value(json::Value::json_pointer("/event/text"), std::string()), "Hello from the fake model.");
  auto has_kind = [&](std::string_view kind) {
    return std::any_of(received.begin(), received.end(), [&](const json::Value& line) {
      return line.value(json::Value::json_pointer("/event/kind"), std::string()) == kind;
    });
  };
  EXPECT_TRUE(has_kind("typing"));
  EXPECT_TRUE(has_kind("draft"));

  // A command that needs the person's OK: the question reaches the chat, and
  // the command runs only once a button answers it.
  const fs::path made = dir.path() / "ws" / "made-in-chat.txt";
  say("2", "run: touch made-in-chat.txt");
  json::Value ask = await_gateway(R"("type":"ask")");
  EXPECT_NE(ask.value("prompt", std::string()).find("touch made-in-chat.txt"), std::string::npos)
      << json::to_compact(ask);
  ASSERT_EQ(ask.value(json::Value::json_pointer("/choices/0/id"), std::string()), "accept") << json::to_compact(ask);
  EXPECT_FALSE(fs::exists(made)) << "the command ran before the answer";
  const std::string token = ask.value("token", std::string());
  gateway.print(R"({"type":"callback","chat":)" + chat_json + R"(,"sender":{"id":"7","display":"Ann"},"token":")" +
                token + R"(","choice":"accept"})");
  json::Value resolved = await_gateway(R"("type":"resolve")");
  EXPECT_EQ(resolved.value("token", std::string()), token);
  EXPECT_EQ(resolved.value("outcome", std::string()), "Allowed.");
  json::Value after = await_gateway(R"("kind":"final")");
  EXPECT_EQ(after.value(json::Value::json_pointer("/event/text"), std::string()), "Command finished.");
  EXPECT_TRUE(fs::exists(made));

  hub.shutdown();
}

}  // namespace
}  // namespace zqv::hub::integration
