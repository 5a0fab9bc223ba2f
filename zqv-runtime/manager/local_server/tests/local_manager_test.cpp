// The local server as the manager runs it: start-up, the runtime methods,
// and the server an earlier run left behind. The fake llama.cpp programs of
// scripts/fixtures stand in for the real ones.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "codex-responses-shim/server/state.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/http/server.hpp"
#include "zqv-core/proc/child.hpp"
#include "zqv-core/testing/loopback.hpp"
#include "zqv-core/testing/scoped_env.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-core/toml/document.hpp"
#include "zqv-runtime/manager/api/api.hpp"
#include "zqv-runtime/manager/local_server/detail/local_control.hpp"
#include "zqv-runtime/manager/manager.hpp"
#include "zqv-runtime/manager/tests/manager_fixture.hpp"

namespace zqv::runtime {
namespace {

using namespace std::chrono_literals;
const std::filesystem::path kFixtures = ZQV_FIXTURES_DIR;

// Runs a whole manager on a temporary folder, with fake programs and a shim the tests can look
// into. Tests drive it through the runtime methods or directly, then wait for the phase the status
// sink reports.
class LocalManagerTest : public testing::ManagerCallTest {
 protected:
  LocalManagerTest() {
    ::setenv("FAKE_LLAMA_DEVICES", "Available devices:\n", 1);  // the processor alone
    programs_ = root_.path() / "programs";
    std::filesystem::create_directories(programs_);
    // The fakes are linked under the real names, because the runtime finds its programs by name in
    // this folder. A single link can then be swapped by a test.
    for (const char* name : {"llama-server", "llama-fit-params", "llama-bench"}) {
      std::filesystem::create_symlink(kFixtures / (std::string("fake-") + name), programs_ / name);
    }
    shim::ShimConfig config;
    // Shared with the manager, so a test can read the routes it pushes and set the count of
    // requests in flight.
    shim_ = shim::ShimState::create(config).value();

    ManagerOptions options = testing::base_manager_options(root_.path());
    options.runtime = &runtime_;
    options.folders.programs = programs_;
    options.shim_address = "http://127.0.0.1:1";
    options.shim = shim_;
    // Status changes can arrive from the runtime's threads while the test thread polls, hence the
    // lock on both sides.
    options.status_sink = [this](const RuntimeStatus& status) {
      std::lock_guard lock(mutex_);
      phase_ = status.phase;
    };
    manager_ = Manager::create(std::move(options));
  }
  ~LocalManagerTest() override {
    // The fake server is stopped while the manager, the runtime and the folder still exist; the
    // members go after this body.
    manager_->local_server().shutdown();
    ::unsetenv("FAKE_LLAMA_DEVICES");
    ::unsetenv("FAKE_LLAMA_UNKNOWN_ARGS");
  }

  ServerState phase() {
    std::lock_guard lock(mutex_);
    return phase_;
  }
  // Polls for up to 600 × 50 ms = 30 s. It samples the phase, so it suits states that last, such
  // as ready or error, and could miss a brief one.
  bool wait_for(std::size_t kind) {
    for (int i = 0; i < 600; ++i) {
      if (phase().index() == kind) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  Manager& manager() override { return *manager_; }
  async::Runtime& call_runtime() override { return runtime_; }
  // A model file of the person's own: measured by the fake, it fits any machine.
  std::string put_model() {
    const auto file = root_.path() / "mine.gguf";
    // The temporary stream closes at the end of the statement, so the four bytes are on disk
    // before the model is added with a stated size of 4.
    std::ofstream(file) << "GGUF";
    return manager_->model_settings()
        .add_custom_model(CustomModel{"mine", "Mine", CustomFile{file, 4}, "llama", 65536})
        .value();
  }

  test::TempDir root_;
  std::filesystem::path programs_;
  async::Runtime runtime_;
  std::shared_ptr<shim::ShimState> shim_;
  std::mutex mutex_;
  ServerState phase_;
  // Declared last and so released first: its status sink writes phase_ under mutex_, and its work
  // runs on runtime_.
  std::shared_ptr<Manager> manager_;
};

// Positions of the alternatives in the ServerState variant, which must be kept in step with its
// order.
constexpr std::size_t kStopped = 1, kReady = 3, kError = 4;

// A model server of the person's own: "/v1/models" answers `status`, and
// each request's key header is kept ("-" for none).
class OwnServer {
 public:
  OwnServer() {
    http::Router router;
    // Every path lands in the one handler, so a request to an unexpected address is recorded as
    // well.
    router.set_fallback([this](http::ServerRequest request) { return answer(std::move(request)); });
    server_ = http::Server::start(runtime_.executor(), std::move(router)).value();
  }
  ~OwnServer() {
    // The server goes first so that no new request comes in, then the drain lets running handlers
    // end; they use this object's mutex and keys.
    server_.reset();
    runtime_.drain();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  std::vector<std::string> keys() {
    std::lock_guard lock(mutex_);
    return keys_;
  }

  // Atomic because the test changes it while the runtime's threads answer requests.
  std::atomic<int> status = 200;

 private:
  boost::asio::awaitable<http::ServerResponse> answer(http::ServerRequest request) {
    {
      std::lock_guard lock(mutex_);
      // Recorded before the path is looked at, so the number of keys is the number of requests of
      // any kind.
      keys_.emplace_back(request.headers.find("Authorization").value_or("-"));
    }
    if (request.path != "/v1/models") co_return http::ServerResponse::text(404, "no");
    co_return http::ServerResponse::text(status, R"({"data":[{"id":"m"}]})", "application/json");
  }

  async::Runtime runtime_;
  std::unique_ptr<http::Server> server_;
  std::mutex mutex_;
  std::vector<std::string> keys_;
};

TEST_F(LocalManagerTest, ChoosingAModelStartsItAndStopLeavesItStopped) {
  // Nothing has been chosen yet, so there is no local model to benchmark.
  EXPECT_EQ(Problem::from_error(call("benchmark").error()).code, "benchNeedsModel");
  manager_->launch_local_server();
  // Choosing the source is what brings the server up, once the manager has been told to launch.
  ASSERT_TRUE(manager_->model_settings().set_source(LocalSource{put_model()}, KeyChange{}));
  ASSERT_TRUE(wait_for(kReady)) << json::write_compact(phase()).value_or("");
  ASSERT_TRUE(manager_->local_server().active_model());
  EXPECT_TRUE(shim_->resolve_route("zqv-precise").route.base_url.starts_with("http://127.0.0.1:"));

  // Pretends that a request is being answered: a refit restarts the server and has to be refused
  // meanwhile. The count is put back before the stop.
  shim_->in_flight_count() = 1;
  EXPECT_EQ(Problem::from_error(call("refit").error()).code, "benchBusy");
  shim_->in_flight_count() = 0;

  ASSERT_TRUE(call("stop"));
  // Checked without waiting, because the stop call returns once the server is down. The active
  // model and the route must have gone with it.
  EXPECT_EQ(phase().index(), kStopped);
  EXPECT_FALSE(manager_->local_server().active_model());
  EXPECT_TRUE(shim_->resolve_route("zqv-precise").route.base_url.empty());
}

// The model list and the runtime form measure a model the person added in
// the shape its start would serve it in (the fake's context takes 10 MiB
// for each 1024 tokens), and the start takes what they measured.
TEST_F(LocalManagerTest, TheListAndTheFormMeasureAnAddedModelAsItsStartWould) {
  const auto runs = root_.path() / "fit-runs.jsonl";
  test::ScopedEnv env{{"FAKE_FIT_RECORD", runs.string()}, {"FAKE_FIT_CONTEXT_MIB_PER_1K", "10"}};
  // The fake writes one line for each run, so counting newlines counts runs. Before the first run
  // the file doesn't open and the count is 0.
  const auto count_runs = [&] {
    std::ifstream recorded(runs);
    return std::count(std::istreambuf_iterator<char>(recorded), {}, '\n');
  };
  const std::string id = put_model();
  const auto listed_fit = [&] {
    for (const json::Value& row : must("catalog"))
      if (row.value("id", "") == id) return row["fit"];
    return json::Value();
  };
  // The saved settings: two slots of 65,536 tokens, on the processor.
  const json::Value listed = listed_fit();
  EXPECT_EQ(listed["verdict"], (json::Value{{"kind", "cpuOnly"}, {"ramMib", 1385}}));
  EXPECT_EQ(listed["weightsMib"], 100);
  // 65,536 tokens are 64 × 1024, which at 10 MiB each make 640 MiB for a slot and 1280 for the
  // two.
  EXPECT_EQ(listed["contextMib"], 1280);
  EXPECT_EQ(listed["slots"], 2);
  EXPECT_EQ(listed["ctxPerSlot"], 65536);
  // The second listing gives the same numbers from the stored measurement, so the count stays at
  // one run.
  EXPECT_EQ(listed_fit(), listed);
  EXPECT_EQ(count_runs(), 1);

  // Kept to show that assessing other settings doesn't save them.
  const Settings saved = manager_->model_settings().settings();
  const json::Value one = must("assess", R"({"modelId":")" + id + R"(","runtime":{"slots":1}})");
  // One slot is another shape and so another measurement key: half the context, 640 MiB, and a
  // second run.
  EXPECT_EQ(one["contextMib"], 640);
  EXPECT_EQ(one["slots"], 1);
  EXPECT_EQ(count_runs(), 2);
  // The fixture lists no devices, so a named one is refused with "none" as what was found.
  EXPECT_EQ(problem("assess", R"({"modelId":")" + id + R"(","runtime":{"device":"Vulkan1"}})"),
            R"(deviceUnavailable {"device":"Vulkan1","found":"none"})");
  EXPECT_EQ(manager_->model_settings().settings(), saved);

  manager_->launch_local_server();
  ASSERT_TRUE(manager_->model_settings().set_source(LocalSource{id}, KeyChange{}));
  ASSERT_TRUE(wait_for(kReady)) << json::write_compact(phase()).value_or("");
  EXPECT_EQ(manager_->local_server().active_model()->verdict, FitVerdict(CpuOnly{1385}));
  // The start plans the saved shape, the one the list measured first, so it finds that plan and
  // runs nothing.
  EXPECT_EQ(count_runs(), 2);
}

// A server of the person's own as the source is asked for its model list
// with the key stored for its address: a refused key and a server that
// can't be reached are the reasons it isn't used; any other answer is a
// server to use.
TEST_F(LocalManagerTest, AServerOfTheirOwnIsUsedUnlessItRefusesTheKeyOrCantBeReached) {
  OwnServer own;
  // Holds a port that refuses connections, for the unreachable case further down.
  const test::RefusingPort nobody;
  // The key is a piece of JSON appended after the source, comma included, so that a call can leave
  // the field out altogether.
  const auto set_source = [&](const std::string& address, const std::string& key) {
    must("setSource", R"({"source":{"kind":"external","baseUrl":")" + address +
                          R"(/v1","model":"m","contextWindow":32768})" + key + "}");
    // Starting at once, then ready or failed.
    for (int i = 0; i < 600 && phase().index() != kReady && phase().index() != kError; ++i) {
      std::this_thread::sleep_for(20ms);
    }
  };
  manager_->launch_local_server();
  struct Case {
    int status;
    std::optional<Problem> problem;
    std::vector<Problem> warnings = {};
  };
  // Used all the same, a server that answers with an error is said to.
  const auto answered = [&](std::uint16_t status) {
    return std::vector<Problem>{Problem("endpointAnsweredError")
                                    .with_string_param("url", own.url())
                                    .with_u16_param("status", status)
                                    .with_detail("/v1/models answered " + std::to_string(status))};
  };
  // Only 401 and 403 speak about the key and make the source fail. A 404 or 500 still proves that
  // a server is there, so it is used with a warning.
  const std::vector<Case> cases = {
      {200, std::nullopt},
      {404, std::nullopt, answered(404)},
      {500, std::nullopt, answered(500)},
      {401, Problem("endpointKeyRejected").with_string_param("url", own.url()).with_u16_param("status", 401)},
      {403, Problem("endpointKeyRejected").with_string_param("url", own.url()).with_u16_param("status", 403)},
  };
  for (const Case& c : cases) {
    own.status = c.status;
    const std::size_t asked = own.keys().size();
    set_source(own.url(), R"(,"apiKey":"k")");
    // Setting a source asks the server exactly once, also when the answer is an error.
    ASSERT_EQ(own.keys().size(), asked + 1) << c.status;
    const shim::ShimRoute upstream = shim_->resolve_route("zqv-precise").route;
    if (c.problem) {
      ASSERT_EQ(phase().index(), kError) << c.status;
      EXPECT_EQ(std::get<ServerError>(phase()).problem, *c.problem);
      // The case before left a route in place, so this shows that a refused key takes the old
      // upstream away.
      EXPECT_TRUE(upstream.base_url.empty()) << c.status;
    } else {
      ASSERT_EQ(phase().index(), kReady) << c.status << " " << json::write_compact(phase()).value_or("");
      EXPECT_EQ(manager_->local_server().active_model()->label, "m @ " + own.url());
      EXPECT_EQ(manager_->local_server().active_model()->warnings, c.warnings) << c.status;
      // The source was given with "/v1" at the end; the route holds the address without it.
      EXPECT_EQ(upstream.base_url, own.url()) << c.status;
      EXPECT_EQ(upstream.key, "k") << c.status;
      EXPECT_EQ(upstream.context_tokens, 32768u);
    }
    EXPECT_EQ(own.keys().back(), "Bearer k") << c.status;
  }

  const std::string unreachable = "http://127.0.0.1:" + std::to_string(nobody.port());
  set_source(unreachable, "");
  ASSERT_EQ(phase().index(), kError);
  const Problem problem = std::get<ServerError>(phase()).problem;
  // Nobody answered, so there is no status to report: the problem names the address and carries
  // the connection's failure as its detail.
  EXPECT_EQ(problem.code, "endpointUnreachable");
  EXPECT_EQ(problem.params.at("url"), unreachable);
  EXPECT_TRUE(problem.detail);
  EXPECT_TRUE(shim_->resolve_route("zqv-precise").route.base_url.empty());

  // The key was stored for the first server's address: another port is
  // another server, asked without it.
  OwnServer other;
  set_source(other.url(), "");
  ASSERT_EQ(phase().index(), kReady);
  // Exactly one request reached the second server, and it had no Authorization header, for which
  // the handler notes "-".
  EXPECT_EQ(other.keys(), std::vector<std::string>{"-"});
  EXPECT_FALSE(shim_->resolve_route("zqv-precise").route.key);
}

// The model config.toml gives every conversation that names none.
std::string agent_model(const std::filesystem::path& codex_home) {
  // A config that is missing, doesn't parse or has no model string all come out as the same
  // result, so a failed comparison shows a name and not a crash.
  Result<toml::Document> config = toml::Document::parse(zqv::fs::read_file(codex_home / "config.toml").value_or(""));
  const toml::Item* model = config ? config->root().get("model") : nullptr;
  const std::string* name = model ? model->as_string() : nullptr;
  return name ? *name : "";
}

// A server of the person's own is the default until a local model is
// chosen; from then on the agent is given the local model, also when it
// can't start, so its conversations fail with its reason rather than go to
// the other server.
TEST_F(LocalManagerTest, TheAgentsModelFollowsTheDefaultWhenTheLocalStartFails) {
  const json::Value added = must("addModel", R"({"model":{"name":"Own","kind":"server",)"
                                             R"("baseUrl":"http://127.0.0.1:9/v1","model":"m"}})");
  // The agent knows an added model by this prefix and its id, while the local model goes by
  // "zqv-precise".
  const std::string own = "zqv-m-" + added.value("id", "");
  const std::filesystem::path home = root_.path() / "codex";
  ASSERT_EQ(agent_model(home), own);

  ::setenv("FAKE_LLAMA_UNKNOWN_ARGS", "--kv-unified-per-slot", 1);
  manager_->launch_local_server();
  // Taken before the source changes, so that the growth below can only come from choosing the
  // local model.
  const std::uint64_t before = manager_->config_generation();
  ASSERT_TRUE(manager_->model_settings().set_source(LocalSource{put_model()}, KeyChange{}));
  // Read at once, without waiting for a phase: the agent is switched by the choice itself and not
  // by a successful start.
  EXPECT_EQ(agent_model(home), "zqv-precise");
  EXPECT_GT(manager_->config_generation(), before);  // the running agent is launched anew
  ASSERT_TRUE(wait_for(kError)) << json::write_compact(phase()).value_or("");
  // The fake refuses the argument named above, which the start reports as a runtime that is too
  // old.
  EXPECT_EQ(std::get<ServerError>(phase()).problem.code, "runtimeTooOld");
  EXPECT_EQ(agent_model(home), "zqv-precise");
  EXPECT_EQ(manager_->snapshot().default_model, "local");

  ASSERT_TRUE(manager_->model_settings().set_source(NoSource{}, KeyChange{}));
  // With no local source the added server is the default again, so the failed start left nothing
  // behind in the config.
  EXPECT_EQ(agent_model(home), own);
}

TEST_F(LocalManagerTest, TheLocalCheckSaysNoModelHereIsSetUpWhenOnlyAServerModelIs) {
  must("addModel", R"({"model":{"name":"Box","kind":"server","baseUrl":"http://box:9","model":"m"}})");
  // The call itself succeeds; that no local model is set up is told inside the result, with ok
  // false and a problem.
  const json::Value checked = must("smoke");
  EXPECT_EQ(checked["ok"], false);
  EXPECT_EQ(checked["problem"]["code"], "localModelNotSetUp");
}

TEST_F(LocalManagerTest, AStartSaysWhichChatProvidersItTookOut) {
  // Two providers the person added to config.toml while the app ran.
  std::ofstream(root_.path() / "codex" / "config.toml", std::ios::app)
      << "\n[model_providers.old]\nwire_api = \"chat\"\n[model_providers.other]\nwire_api = \"chat\"\n";
  manager_->launch_local_server();
  ASSERT_TRUE(manager_->model_settings().set_source(LocalSource{put_model()}, KeyChange{}));
  ASSERT_TRUE(wait_for(kReady)) << json::write_compact(phase()).value_or("");
  // The notices come from writing the agent's configuration during the start and travel with the
  // served model's warnings.
  const std::optional<ModelFit> served = manager_->local_server().active_model();
  ASSERT_TRUE(served);
  std::vector<std::string> notices;
  for (const Problem& warning : served->warnings)
    if (warning.code == "providerScrubbed") notices.push_back(warning.text());
  // One notice for each provider, in the order the two stand in the file. Other warnings are
  // filtered out above.
  EXPECT_EQ(notices,
            (std::vector<std::string>{R"(providerScrubbed {"name":"old"})", R"(providerScrubbed {"name":"other"})"}));
}

TEST_F(LocalManagerTest, ALeftoverServerIsStoppedOnlyWhenItIsOurs) {
  // Sleeps 60 s, longer than the test needs, so a process that ends early was stopped and didn't
  // just run out.
  auto sleeper = [&](const std::filesystem::path& program) {
    proc::Command command{.program = program.string(), .args = {"60"}};
    return proc::spawn(command, runtime_.executor()).value();
  };
  const auto pid_file = manager_->folders().pid_file_path();
  // No server has been started in this test, so the folder may not exist yet.
  std::filesystem::create_directories(pid_file.parent_path());

  proc::Child stranger = sleeper("/bin/sleep");
  // A pid file can outlive its server, and the system may give the number to an unrelated program;
  // this stands for that case.
  std::ofstream(pid_file) << stranger.id();
  ::testing::internal::CaptureStderr();
  stop_leftover_server(manager_->folders());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // The stale file goes even though the process stays, so the next start doesn't look at the
  // number again.
  EXPECT_FALSE(std::filesystem::exists(pid_file));
  // Signal 0 delivers nothing and just asks whether the process exists.
  EXPECT_EQ(::kill(stranger.id(), 0), 0);  // not ours: left alone

  std::filesystem::remove(programs_ / "llama-server");
  // A copy and not a link: the process's executable is then really the file in the programs
  // folder, where a link would lead back to /bin/sleep.
  std::filesystem::copy_file("/bin/sleep", programs_ / "llama-server");
  proc::Child leftover = sleeper(programs_ / "llama-server");
  // Blanks, a plus sign and a newline around the number must not keep the server from being
  // recognised.
  std::ofstream(pid_file) << " +" << leftover.id() << "\n";
  ::testing::internal::CaptureStderr();
  stop_leftover_server(manager_->folders());
  EXPECT_EQ(
      ::testing::internal::GetCapturedStderr(),
      "[runtime] stopped a llama-server (pid " + std::to_string(leftover.id()) + ") left over from a previous run\n");
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    // The child belongs to this process and stays in the process table until it is waited for, so
    // signal 0 would still find it after its end. Polls for up to 2 s.
    auto status = leftover.try_wait();
    ended = status && *status;
    if (!ended) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(ended);
}

// Blanks around the number and a single plus sign are accepted. Zero, negative numbers, trailing
// letters and blank text aren't, nor is 99999999999, which exceeds 32 bits; 4294967295 is the
// largest that fits.
TEST(PidFile, HoldsOneDecimalProcessId) {
  const std::pair<std::string_view, std::optional<std::uint32_t>> cases[] = {
      {"4242", 4242u},
      {" \t4242\n", 4242u},
      {"+4242", 4242u},
      {"4242a", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-5", std::nullopt},
      {"++5", std::nullopt},
      {"0", std::nullopt},
      {"99999999999", std::nullopt},
      {"4294967295", 4294967295u},
  };
  for (const auto& [text, pid] : cases) EXPECT_EQ(read_pid_text(text), pid) << '"' << text << '"';
}

TEST_F(LocalManagerTest, APidFileThatCantBeWrittenIsSaid) {
  // Opening a folder for writing fails for any user, which makes the write fail without changing
  // permissions.
  std::filesystem::create_directories(manager_->folders().pid_file_path());  // a folder in its place
  ::testing::internal::CaptureStderr();
  manager_->launch_local_server();
  ASSERT_TRUE(manager_->model_settings().set_source(LocalSource{put_model()}, KeyChange{}));
  // The outcome is kept and checked after the capture has ended, so that the log is complete up to
  // the ready state and stderr is restored first.
  const bool ready = wait_for(kReady);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ready) << "the server runs without its pid file";
  // Searched for within the log and not compared whole, because a start may write other lines too.
  EXPECT_NE(
      log.find("[runtime] couldn't write the llama-server pid file " + manager_->folders().pid_file_path().string()),
      std::string::npos)
      << log;
}

}  // namespace
}  // namespace zqv::runtime
