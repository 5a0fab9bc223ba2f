// The scheduler carrying task runs and a check through the real Codex agent
// (scripts/peers), started by our launcher and link, offline against the
// scripted model of scripts/fixtures/fake-responses.py: a run without tools
// starts no tool server, one with tools starts them.

#include <gtest/gtest.h>

#include <mutex>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/proc/child.hpp"
#include "zqv-hub/integration/harness.hpp"
#include "zqv-hub/relay.hpp"
#include "zqv-schedule/detail/operations.hpp"
#include "zqv-schedule/link_port.hpp"
#include "zqv-schedule/service.hpp"

namespace zqv::schedule {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using hub::integration::fixture;
using hub::integration::read_file;
using hub::integration::source_dir;

class Host final : public ScheduleHost {
 public:
  explicit Host(std::string workspace) : workspace_(std::move(workspace)) {}
  void changed() override {}
  void notice(const Notice& n) override {
    std::lock_guard lock(mutex_);
    notices.push_back(n);
  }
  CheckSpec thread_context(std::string_view) override { return {{workspace_}, {}, std::nullopt, false, false, false}; }
  RunContext run_context() override { return {{workspace_}, {}, std::nullopt, false, false}; }
  void admit_mail(std::string_view) override {}
  bool window_attached() override { return true; }
  std::vector<Notice> taken() {
    std::lock_guard lock(mutex_);
    return notices;
  }

 private:
  std::mutex mutex_;
  std::vector<Notice> notices;
  std::string workspace_;
};

// A tool server that notes in `log` each time the agent starts it.
constexpr const char* kNotingServer = R"(import json, sys
log, name = sys.argv[1], sys.argv[2]
def out(o): sys.stdout.write(json.dumps(o) + "\n"); sys.stdout.flush()
for line in sys.stdin:
    m = json.loads(line); i = m.get("id"); meth = m.get("method")
    if meth == "initialize":
        with open(log, "a") as f: f.write(name + "\n")
        out({"jsonrpc": "2.0", "id": i, "result": {"protocolVersion": m["params"]["protocolVersion"],
             "capabilities": {"tools": {}}, "serverInfo": {"name": name, "version": "1"}}})
    elif meth == "tools/list":
        out({"jsonrpc": "2.0", "id": i, "result": {"tools": []}})
    elif i is not None:
        out({"jsonrpc": "2.0", "id": i, "error": {"code": -32601, "message": "Method not found"}})
)";

std::string noting_server_entry(const fs::path& root, const std::string& name) {
  return "[mcp_servers." + name + "]\ncommand = \"/usr/bin/python3\"\nargs = [\"" + (root / "noting.py").string() +
         "\", \"" + (root / "started.log").string() + "\", \"" + name + "\"]\n\n";
}

// Polls the store until `done` holds.
bool wait_for(const ScheduleStore& store, const std::function<bool(const Doc&)>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done(load_followups(store))) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

TEST(SchedulerAgent, ATaskRunAndACheckEndToEnd) {
  ASSERT_TRUE(fs::exists(source_dir() / "scripts/peers/node_modules/@openai/codex-linux-x64"))
      << "the agent is missing: run scripts/setup";
  test::TempDir dir;
  const fs::path root = dir.path();
  for (const char* sub : {"home", "ws", "systmp", "schedule"}) fs::create_directories(root / sub);

  async::Runtime runtime;
  boost::asio::io_context io;
  proc::Command model{
      .program = "/usr/bin/python3",
      .args = {fixture("fake-responses.py").string(), (root / "port").string(), (root / "model.log").string()}};
  auto started = proc::spawn(model, io.get_executor());
  ASSERT_TRUE(started) << started.error().full_text();
  proc::Child fake_model = std::move(started).value();
  ASSERT_TRUE(hub::integration::eventually(io, [&] { return fs::exists(root / "port"); }));
  std::ofstream(root / "noting.py") << kNotingServer;
  // The app always lists its mail tool; runs switch it off or on. Beside it,
  // the two built-in servers a run's list leaves out.
  std::ofstream(root / "home" / "config.toml") << hub::integration::agent_config(read_file(root / "port"), R"(
[mcp_servers.mail]
command = "/bin/true"
enabled = false

)") << noting_server_entry(root, "documents") << noting_server_entry(root, "schedule");
  ::setenv("ZQV_CODEX_APP_SERVER", (source_dir() / "scripts" / "codex-app-server").c_str(), 1);
  auto config = std::make_shared<hub::integration::TestConfig>();
  config->env = hub::CodexEnv{.vars = {{"CODEX_HOME", (root / "home").string()},
                                       {"ZQV_LOCAL_API_KEY", "test-key"},
                                       {"TMPDIR", (root / "systmp").string()}},
                              .working_folder = root / "ws"};
  auto launcher = std::make_shared<hub::CodexLauncher>(
      runtime.executor(), [] { return hub::agent_places(std::nullopt, std::nullopt); }, config);
  hub::LinkHandle link = hub::start_hub_link(runtime.executor(), launcher, hub::relay_client_info("0.1.6"));

  const ScheduleStore store{root / "schedule"};
  TaskInput input;
  input.name = "Morning check";
  input.prompt = "Say hello.";
  input.kind = TaskKind::run;
  // Due this minute.
  input.schedule = {*format_local_minute(*LocalZone::system().to_local(now_ms())), Once{}};
  input.permissions = least_privilege();
  ASSERT_TRUE(store_save_task(store, LocalZone::system(), input, now_ms() - 60000));
  auto host = std::make_shared<Host>((root / "ws").string());
  const ScheduleHandle handle = start_scheduler(runtime, {root / "schedule", host, link_port(link)});

  // The run: a new conversation named after the task, answered by the model.
  ASSERT_TRUE(wait_for(
      store, [](const Doc& d) { return !d.runs.empty() && is_settled(d.runs[0].state); }, 120s))
      << json::to_compact(json::to_value(load_followups(store)).value_or(json::Value()));
  const schedule::Run run = load_followups(store).runs[0];
  EXPECT_EQ(run.state, RunState::done);
  EXPECT_EQ(run.summary, "Hello from the fake model.");
  ASSERT_TRUE(run.thread_id);
  EXPECT_TRUE(run.turn_id);
  EXPECT_EQ(run.ran_with, (RanWith{false, false, false, false}));

  std::this_thread::sleep_for(4s);
  // A run without tools had no tool server at all; one with tools has them.
  EXPECT_FALSE(fs::exists(root / "started.log")) << read_file(root / "started.log");
  input.name = "With tools";
  input.permissions = Permissions{};
  ASSERT_TRUE(store_save_task(store, LocalZone::system(), input, now_ms() - 60000));
  handle.changed();
  ASSERT_TRUE(wait_for(
      store, [](const Doc& d) { return d.runs.size() == 2 && is_settled(d.runs[1].state); }, 120s));
  EXPECT_EQ(load_followups(store).runs[1].state, RunState::done);
  ASSERT_TRUE(hub::integration::eventually(io, [&] {
    const std::string started = read_file(root / "started.log");
    return started.find("documents") != std::string::npos && started.find("schedule") != std::string::npos;
  }));

  // A check in that conversation: resumed and answered there.
  ASSERT_TRUE(
      add_followup(store, *run.thread_id, FollowupKind::check, "Look again.", now_ms() + 1000, std::nullopt, now_ms()));
  handle.changed();
  ASSERT_TRUE(wait_for(
      store, [](const Doc& d) { return !d.followups.empty() && is_settled(d.followups[0].state); }, 120s));
  const Followup check = load_followups(store).followups[0];
  EXPECT_EQ(check.state, RunState::done);
  EXPECT_EQ(check.summary, "Hello from the fake model.");
  EXPECT_TRUE(check.turn_id);
  // The notice follows the record of the outcome, so it may come a moment after it.
  hub::integration::eventually(
      io, [&] { return host->taken().size() >= 3; }, 60s);
  const std::vector<Notice> notices = host->taken();
  ASSERT_EQ(notices.size(), 3u);
  for (const Notice& n : notices) EXPECT_EQ(n.kind, NoticeKind::done);

  // The model saw the unattended instructions and the check's prompt.
  const std::string log = read_file(root / "model.log");
  EXPECT_NE(log.find("nobody is at the keyboard"), std::string::npos);
  EXPECT_NE(log.find("[Scheduled check. You set it "), std::string::npos);

  handle.stop();
  hub::hub_send_shutdown(link);
  std::this_thread::sleep_for(1s);
  runtime.drain();
  (void)fake_model.kill();
  ::unsetenv("ZQV_CODEX_APP_SERVER");
}

}  // namespace
}  // namespace zqv::schedule
