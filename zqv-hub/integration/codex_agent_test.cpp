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
  async::Task<ThreadTools> thread_tools(std::optional<std::string> thread) override {
    auto own = thread ? permissions.find(*thread) : permissions.end();
    co_return ThreadTools{servers, own == permissions.end() ? defaults : own->second, false};
  }
  async::Task<bool> confirm(std::string, std::string) override { co_return false; }

  std::string workspace;
  // The agent's enabled tool servers, the conversations' own permissions and the defaults.
  std::vector<std::string> servers;
  std::map<std::string, ToolSwitches> permissions;
  ToolSwitches defaults = {true, true, false};
  async::Channel<std::string> lines = async::make_channel<std::string>();
  std::vector<std::string> statuses;
};

// Attaches `client`, keeping the outcome in `attached`.
async::Task<void> attach_into(LinkHandle link, ClientId client, async::Sender<ClientMessage> queue,
                              std::optional<Result<void>>& attached) {
  Result<void> outcome = co_await link.attach(client, std::move(queue));
  attached.emplace(std::move(outcome));
}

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

  // An agent whose config.toml lists the echo tool server as "web" with its
  // tool "search", approved as the app's own web role is.
  void use_web_tool_server() {
    const std::string entry = "\n[mcp_servers.web]\ncommand = \"/usr/bin/python3\"\nargs = [\"" +
                              fixture("echo-tool-server.py").string() +
                              "\", \"web\", \"search\"]\ndefault_tools_approval_mode = \"approve\"\n";
    std::ofstream(dir.path() / "home" / "config.toml") << agent_config(read_file(dir.path() / "port"), entry);
  }

  // Turns don't wait for a tool server still starting: the first one waits
  // for the web server to say it is ready (it may have said so already).
  void await_web_ready() {
    auto ready = [](const json::Value& line) {
      return line.value("method", "") == "mcpServer/startupStatus/updated" &&
             line["params"].value("name", "") == "web" && line["params"].value("status", "") == "ready";
    };
    if (std::erase_if(seen, ready) > 0) return;
    for (json::Value line = await_line("method", "mcpServer/startupStatus/updated"); !line.is_null() && !ready(line);)
      line = await_line("method", "mcpServer/startupStatus/updated");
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

// The page's turn that comes while the agent starts again for another
// client's attach waits behind the restart and goes to the next agent, which
// doesn't hold the thread. What the page counts on to answer it: it hears of
// the restart first (every request the old agent had is answered before, so
// one it still waits for is on its way), then the next agent's refusal of
// that very turn in the words it knows ("thread not found"); it opens the
// thread again and the turn runs.
TEST_F(CodexAgentTest, ATurnSentWhileTheAgentRestartsIsAnsweredByTheNextOne) {
  ASSERT_TRUE(async::block_on(io, relay->codex_start()));
  const std::string thread = start_thread();
  ASSERT_FALSE(thread.empty());
  start_turn("u1", thread, "Say hello");
  await_line("method", "turn/completed");

  config->generation = 1;
  auto [sender, receiver] = async::make_channel<ClientMessage>();
  std::optional<Result<void>> attached;
  async::spawn(io.get_executor(), attach_into(relay->link(), kSchedulerClient, std::move(sender), attached),
               {"[test] ", "scheduler attach"});
  start_turn("u2", thread, "Sent while it restarts");
  ASSERT_TRUE(eventually(
      io, [&] { return attached.has_value(); }, 60s));
  ASSERT_TRUE(*attached) << attached->error().full_text();

  json::Value refused = await_line("id", "u2");
  ASSERT_EQ(host->statuses.size(), 2u);
  EXPECT_EQ(host->statuses[1], R"({"state":"exited","code":null,"stderr_tail":"restarted for new settings"})");
  EXPECT_TRUE(refused.value(json::Value::json_pointer("/error/message"), std::string()).starts_with("thread not found"))
      << json::to_compact(refused);

  send(json::to_compact(json::Value{
      {"id", "r"}, {"method", "thread/resume"}, {"params", {{"threadId", thread}, {"excludeTurns", true}}}}));
  EXPECT_TRUE(await_line("id", "r").contains("result"));
  start_turn("u3", thread, "Sent while it restarts");
  json::Value completed = await_line("method", "turn/completed");
  EXPECT_EQ(completed["params"]["turn"]["status"], "completed");
}

// The agent loads a thread with the configuration of whoever opened it, and
// a resume while it holds the thread only joins it. The chat router's resume
// as a conversation that may not go online applies though the page holds the
// thread too, and once the conversation's permissions changed so does its
// resume back online: the web server goes, and comes back, and the page's
// turns go on in the same thread.
TEST_F(CodexAgentTest, APermissionChangeReachesAThreadTheWindowHoldsToo) {
  const fs::path root = dir.path();
  use_web_tool_server();
  ASSERT_TRUE(async::block_on(io, relay->codex_start()));
  const std::string thread = start_thread();
  ASSERT_FALSE(thread.empty());
  await_web_ready();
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
  EXPECT_FALSE(offered()) << "the chat's configuration didn't reach the thread the page holds";

  settings->changed(thread);
  resume(json::Value::object());
  EXPECT_TRUE(offered()) << "back online, the web server didn't come back";
}

// The window's threads get the tool servers their conversation's
// permissions give them, from the relay: without skills and apps the model
// isn't offered the web server's search, with "Ask before each skill or
// app" the agent asks before it runs, and on the defaults it runs unasked.
// The page only resumes the thread it holds; its line names no tools.
TEST_F(CodexAgentTest, AWindowThreadsToolsFollowItsConversationsPermissions) {
  const fs::path root = dir.path();
  use_web_tool_server();
  host->servers = {"web"};
  ASSERT_TRUE(async::block_on(io, relay->codex_start()));
  const std::string thread = start_thread();
  ASSERT_FALSE(thread.empty());
  await_web_ready();

  int turn = 0;
  struct Searched {
    bool offered = false;  // the model was offered the web server's search
    bool asked = false;    // the agent asked before the search ran
    std::string reply;
  };
  auto search = [&] {
    Searched out;
    const std::size_t skipped = seen.size();
    start_turn("s" + std::to_string(++turn), thread, "search for tides");
    json::Value completed = await_line("method", "turn/completed");
    EXPECT_EQ(completed["params"]["turn"]["status"], "completed") << json::to_compact(completed);
    for (std::size_t i = skipped; i < seen.size(); ++i) {
      const json::Value& line = seen[i];
      if (line.value("method", "") == "mcpServer/elicitation/request") out.asked = true;
      if (line.value("method", "") == "item/completed" && line["params"]["item"].value("type", "") == "agentMessage")
        out.reply = line["params"]["item"].value("text", "");
    }
    std::istringstream lines(read_file(root / "model.log"));
    for (std::string logged; std::getline(lines, logged);) {
      const json::Value request = json::parse(logged).value();
      for (const json::Value& tool : request["body"]["tools"])
        if (tool.value("type", "") == "namespace" && tool.value("name", "") == "mcp__web") out.offered = true;
    }
    std::ofstream(root / "model.log", std::ios::trunc).flush();
    return out;
  };
  // The agent's question before the tool runs, allowed as the page would.
  auto allow_when_asked = [&] {
    json::Value ask = await_line("method", "mcpServer/elicitation/request");
    seen.push_back(ask);
    send(json::to_compact(
        json::Value{{"id", ask["id"]}, {"result", {{"action", "accept"}, {"content", json::Value::object()}}}}));
  };
  auto reopen = [&](std::optional<ToolSwitches> own) {
    if (own) host->permissions[thread] = *own;
    else host->permissions.erase(thread);
    settings->changed(thread);
    send(json::to_compact(json::Value{
        {"id", "r" + std::to_string(turn)}, {"method", "thread/resume"}, {"params", {{"threadId", thread}}}}));
    json::Value reply = await_line("id", "r" + std::to_string(turn));
    EXPECT_EQ(reply["result"]["thread"]["id"], thread) << json::to_compact(reply);
  };

  Searched defaults = search();
  EXPECT_TRUE(defaults.offered && !defaults.asked) << "on the defaults the search asked or wasn't offered";
  EXPECT_EQ(defaults.reply, "The tool said: echo: tides");

  reopen(ToolSwitches{true, false, false});
  Searched without = search();
  EXPECT_FALSE(without.offered) << "without skills and apps the model was offered the search";
  EXPECT_EQ(without.reply, "Hello from the fake model.");

  reopen(ToolSwitches{true, true, true});
  std::ofstream(root / "model.log", std::ios::trunc).flush();
  const std::size_t skipped = seen.size();
  start_turn("s" + std::to_string(++turn), thread, "search for tides");
  allow_when_asked();
  json::Value asked_turn = await_line("method", "turn/completed");
  EXPECT_EQ(asked_turn["params"]["turn"]["status"], "completed") << json::to_compact(asked_turn);
  EXPECT_TRUE(std::any_of(seen.begin() + static_cast<std::ptrdiff_t>(skipped), seen.end(), [](const json::Value& line) {
    return line.value("method", "") == "item/completed" &&
           line["params"]["item"].value("text", "") == "The tool said: echo: tides";
  })) << "once allowed, the search didn't run";

  reopen(std::nullopt);
  Searched back = search();
  EXPECT_TRUE(back.offered && !back.asked) << "back on the defaults the search asked or wasn't offered";
  EXPECT_EQ(back.reply, "The tool said: echo: tides");
}

// The chats' side: what the desktop does for the hub service in a test.
class ChatHost final : public GatewayHost {
 public:
  explicit ChatHost(RouterSetup setup) : setup_(std::move(setup)) {}
  bool confirm_pairing(const std::string&, const std::string&, const std::string&) override { return false; }
  void save_links(const State&) override {}
  void show_links(const Reachability&) override {}
  RouterSetup chat_context(const std::optional<std::string>&) override { return setup_; }

 private:
  RouterSetup setup_;
};

// Ann's Telegram chat with the agent: the hub service with the real router
// and a fake gateway process, on the test's link.
class AnnsChat {
 public:
  AnnsChat(boost::asio::io_context& io, LinkHandle link, const fs::path& workspace, State state, RouterSetup setup)
      : io_(io) {
    state.owners.push_back({"telegram", "7", "Ann", 1, kChat, "en"});
    LanguageTables texts = {{"en",
                             {{"gateway.ask.command", "Run {command}?"},
                              {"gateway.ask.tool", "Let {server} use {tool}?"},
                              {"gateway.part.web", "the web"},
                              {"gateway.outcome.accept", "Allowed."}}}};
    Router router(std::move(state), setup, std::move(texts), std::make_unique<FolderInbox>(workspace, std::nullopt));
    hub_.emplace(GatewayHub::start(io.get_executor(), pool_, std::move(link),
                                   std::make_shared<ChatHost>(std::move(setup)), gateways_, std::move(router),
                                   {.backoff_unit = 1s, .tick = 1h, .now_ms = {}}));
    hub_->configure("en", {{"telegram", "t"}}, {});
    if (eventually(io, [&] { return gateways_->gateways.size() == 1; })) gateway_ = gateways_->gateways[0];
  }
  ~AnnsChat() { hub_->shutdown(); }

  bool started() const { return gateway_ != nullptr; }

  void say(const std::string& id, const std::string& text) {
    gateway_->print(R"({"type":"inbound","chat":)" + kChatJson + R"(,"sender":{"id":"7","display":"Ann"},"msgId":")" +
                    id + R"(","parts":[{"type":"text","text":")" + text + R"("}],"atMs":0})");
  }
  void press(const std::string& token, const std::string& choice) {
    gateway_->print(R"({"type":"callback","chat":)" + kChatJson + R"(,"sender":{"id":"7","display":"Ann"},"token":")" +
                    token + R"(","choice":")" + choice + R"("})");
  }

  // What the gateway is sent, up to the first line that has one of `texts`
  // in it.
  json::Value await_gateway(std::initializer_list<std::string_view> texts) {
    for (;;) {
      auto line = gateway_->next_written(io_, 90s);
      if (!line) {
        std::string all;
        for (const auto& got : received) all += json::to_compact(got) + "\n";
        ADD_FAILURE() << "nothing with " << *texts.begin() << " came; the gateway got:\n" << all;
        return json::Value::object();
      }
      received.push_back(json::parse(*line).value());
      for (std::string_view text : texts) {
        if (line->find(text) != std::string::npos) return received.back();
      }
    }
  }
  json::Value await_gateway(std::string_view text) { return await_gateway({text}); }

  static inline const ChatRef kChat{"telegram", "99", "7", wire::ChatKind::dm, std::nullopt};
  std::vector<json::Value> received;

 private:
  static inline const std::string kChatJson = R"({"channel":"telegram","account":"99","chat":"7","kind":"dm"})";
  boost::asio::io_context& io_;
  boost::asio::thread_pool pool_{1};
  std::shared_ptr<testing::FakeGatewayLauncher> gateways_ =
      std::make_shared<testing::FakeGatewayLauncher>(io_.get_executor());
  std::optional<GatewayHub> hub_;
  std::shared_ptr<testing::FakeGateway> gateway_;
};

TEST_F(CodexAgentTest, AChatTurnThroughTheHubService) {
  AnnsChat chat(io, relay->link(), dir.path() / "ws", {}, {});
  ASSERT_TRUE(chat.started());
  chat.say("1", "Say hello");
  json::Value final_reply = chat.await_gateway(R"("kind":"final")");
  EXPECT_EQ(final_reply.value(json::Value::json_pointer("/event/text"), std::string()), "Hello from the fake model.");
  auto has_kind = [&](std::string_view kind) {
    return std::any_of(chat.received.begin(), chat.received.end(), [&](const json::Value& line) {
      return line.value(json::Value::json_pointer("/event/kind"), std::string()) == kind;
    });
  };
  EXPECT_TRUE(has_kind("typing"));
  EXPECT_TRUE(has_kind("draft"));

  // A command that needs the person's OK: the question reaches the chat, and
  // the command runs only once a button answers it.
  const fs::path made = dir.path() / "ws" / "made-in-chat.txt";
  chat.say("2", "run: touch made-in-chat.txt");
  json::Value ask = chat.await_gateway(R"("type":"ask")");
  EXPECT_NE(ask.value("prompt", std::string()).find("touch made-in-chat.txt"), std::string::npos)
      << json::to_compact(ask);
  ASSERT_EQ(ask.value(json::Value::json_pointer("/choices/0/id"), std::string()), "accept") << json::to_compact(ask);
  EXPECT_FALSE(fs::exists(made)) << "the command ran before the answer";
  const std::string token = ask.value("token", std::string());
  chat.press(token, "accept");
  json::Value resolved = chat.await_gateway(R"("type":"resolve")");
  EXPECT_EQ(resolved.value("token", std::string()), token);
  EXPECT_EQ(resolved.value("outcome", std::string()), "Allowed.");
  json::Value after = chat.await_gateway(R"("kind":"final")");
  EXPECT_EQ(after.value(json::Value::json_pointer("/event/text"), std::string()), "Command finished.");
  EXPECT_TRUE(fs::exists(made));
}

// The chat router asks before each tool runs in a chat's conversation, where
// the window lets them run unasked, and the agent gives a thread one
// configuration. In a conversation the window opened first, the chat's turn
// still asks before the tool runs, and runs it once Ann allows it.
TEST_F(CodexAgentTest, AChatTurnInAConversationTheWindowOpenedAsksBeforeItsToolRuns) {
  use_web_tool_server();
  ASSERT_TRUE(async::block_on(io, relay->codex_start()));
  const std::string thread = start_thread();
  ASSERT_FALSE(thread.empty());
  await_web_ready();
  start_turn("p1", thread, "search for tides");
  json::Value searched = await_line("method", "turn/completed");
  EXPECT_EQ(searched["params"]["turn"]["status"], "completed") << json::to_compact(searched);
  EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](const json::Value& line) {
    return line.value("method", "") == "mcpServer/elicitation/request";
  })) << "the window's search asked";

  State state;
  state.bind(AnnsChat::kChat, thread, 0);
  AnnsChat chat(io, relay->link(), dir.path() / "ws", std::move(state), {{"web"}, false, {true, true}});
  ASSERT_TRUE(chat.started());
  chat.say("1", "search for tides again");
  json::Value ask = chat.await_gateway({R"("type":"ask")", R"("kind":"final")"});
  ASSERT_EQ(ask.value("type", std::string()), "ask") << "the tool ran unasked: " << json::to_compact(ask);
  EXPECT_EQ(ask.value("prompt", std::string()), "Let the web use search?");
  chat.press(ask.value("token", std::string()), "accept");
  json::Value reply = chat.await_gateway(R"("kind":"final")");
  EXPECT_EQ(reply.value(json::Value::json_pointer("/event/text"), std::string()), "The tool said: echo: tides again");
}

}  // namespace
}  // namespace zqv::hub::integration
