// The local server's start, restart, exit watch and benchmark, with the
// fake llama.cpp programs of scripts/fixtures on loopback and a host that
// records what the manager would publish.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <boost/asio/use_future.hpp>
#include <fstream>
#include <thread>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/scoped_env.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-runtime/home/custom_models.hpp"
#include "zqv-runtime/manager/local_server/detail/local_control.hpp"

namespace zqv::runtime {
namespace local_server_test {

using namespace std::chrono_literals;
const std::filesystem::path kFixtures = ZQV_FIXTURES_DIR;

// The fakes read their script from the environment they inherit.
using test::ScopedEnv;

// Stands in for the manager's host and keeps what the control publishes: states, served fit,
// upstream route and served label. The private members are guarded by mutex_, since the control
// works on the runtime's executor while the test reads. The public ones have no lock, so tests set
// model_, hardware_ and the like before they begin a restart.
class FakeHost : public LocalServerHost {
 public:
  explicit FakeHost(const std::filesystem::path& root) {
    folders_.root = root / "data";
    folders_.programs = root / "programs";
    std::filesystem::create_directories(folders_.programs);
    // The links carry the real program names and point at the "fake-" scripts, so "llama-server"
    // leads to "fake-llama-server". A test can remove a link to simulate a missing program without
    // touching the fixture.
    for (const char* name : {"llama-server", "llama-fit-params", "llama-bench"}) {
      std::filesystem::create_symlink(kFixtures / (std::string("fake-") + name), folders_.programs / name);
    }
    model_.entry = catalog::builtin_model_catalog().models.front();
    // Without vision the entry describes one plain model file, and the small size lets
    // put_model_file() write that file in full.
    model_.entry.vision.reset();
    model_.entry.source.size = 4096;
    settings_.source = LocalSource{model_.entry.id};
    // 1 << 20 MiB is 1,048,576 MiB, or 1 TiB, so system memory decides nothing unless a test
    // lowers it.
    hardware_.ram_total_mib = 1 << 20;
  }

  void set_source(Source source) {
    std::lock_guard lock(mutex_);
    settings_.source = std::move(source);
  }
  void set_threads(std::optional<std::uint64_t> threads) {
    std::lock_guard lock(mutex_);
    settings_.runtime.threads = threads;
  }

  // Writes a file of exactly the size the entry states, 4096 bytes of 'x'. The folder is taken
  // from the settings, so a test that changes those must do so before this call.
  void put_model_file() {
    const auto dir = folders_.models_dir_path(settings_);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / model_.entry.source.file) << std::string(model_.entry.source.size, 'x');
  }

  async::Executor executor() override { return runtime_.executor(); }
  http::Client& http() override { return client_; }
  // Knows the one model in model_. A test that gives model_.entry another id must also pass that
  // id to set_source(), or the start ends in modelUnknown.
  Result<ModelView> find_model(std::string_view id) override {
    if (id != model_.entry.id) return fail(Problem("modelUnknown").with_str_param("model", id).into_error());
    return model_;
  }
  Settings settings() override {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  const RuntimeFolders& folders() override { return folders_; }
  // States pile up so that tests can check the steps in between, while the served fit is replaced
  // on each call; passing nullopt clears it.
  void set_server_state(ServerState state, std::optional<ModelFit> served) override {
    std::lock_guard lock(mutex_);
    states_.push_back(state);
    served_ = std::move(served);
  }
  async::Task<Result<Hardware>> probe_hardware() override { co_return hardware_; }
  std::uint64_t available_ram_mib() override { return 1 << 20; }
  std::optional<std::uint64_t> usable_cores() override { return usable_cores_; }
  std::string runtime_version() override { return "b1"; }
  void set_local_upstream(shim::ShimRoute route) override {
    std::lock_guard lock(mutex_);
    upstream_ = std::move(route);
  }
  std::uint64_t requests_in_flight() override { return in_flight_; }
  std::optional<std::string> endpoint_key(std::string_view) override { return std::nullopt; }
  // The label and window are recorded before the refusal is looked at, so they are set even when
  // the call fails.
  Result<std::vector<Problem>> set_served_model(const ServedModelInfo& served) override {
    std::lock_guard lock(mutex_);
    served_label_ = served.label;
    served_context_ = served.context_window;
    if (refuse_served_model_) return fail("the agent's configuration can't be written");
    return std::vector<Problem>{};
  }
  void spawn_gpu_memory_probe() override {}
  // No owner is handed out, so the host's lifetime rests on the fixture, which declares host_
  // before control_ and thus drops its reference to the control first.
  std::shared_ptr<void> keep_alive() override { return nullptr; }

  std::vector<ServerState> states() {
    std::lock_guard lock(mutex_);
    return states_;
  }
  // With nothing published yet this answers NotConfigured.
  ServerState last_state() {
    std::lock_guard lock(mutex_);
    return states_.empty() ? ServerState(NotConfigured{}) : states_.back();
  }
  std::optional<ModelFit> served() {
    std::lock_guard lock(mutex_);
    return served_;
  }
  shim::ShimRoute upstream() {
    std::lock_guard lock(mutex_);
    return upstream_;
  }
  // Waits until the state is `kind` (the variant's index), at most `limit`.
  bool wait_for(std::size_t kind, std::chrono::seconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    // Looks at the current state every 50 ms, not at changes. It returns at once if the state
    // already matches, and it can miss one that comes and goes between two looks.
    while (std::chrono::steady_clock::now() < until) {
      if (last_state().index() == kind) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  async::Runtime runtime_;
  http::Client client_ = http::Client::create().value();
  RuntimeFolders folders_;
  ModelView model_;
  Hardware hardware_;
  std::optional<std::uint64_t> usable_cores_;
  std::atomic<std::uint64_t> in_flight_{0};
  bool refuse_served_model_ = false;
  std::optional<std::string> served_label_;
  std::uint32_t served_context_ = 0;

 private:
  std::mutex mutex_;
  Settings settings_;
  std::vector<ServerState> states_;
  std::optional<ModelFit> served_;
  shim::ShimRoute upstream_;
};

// Positions of the alternatives in the ServerState variant. They must follow its declaration:
// reordering the variant would change what these checks mean without a compile error.
constexpr std::size_t kNotConfigured = 0, kStopped = 1, kReady = 3, kError = 4;

// Each test gets a new fixture. The declaration order matters: host_ builds its folders under
// root_, and control_ is built on host_.
class LocalServerTest : public ::testing::Test {
 protected:
  // Runs the task on the host's runtime and blocks the test thread until it ends, so checks placed
  // after a call see its outcome.
  template <class T>
  T run(async::Task<T> task) {
    return async::wait_on(host_.runtime_.executor(), std::move(task));
  }

  // Any state other than an error gives the placeholder text, so a failed check prints something
  // readable instead of throwing. The state is copied to a local because get_if points into it.
  Problem error_problem() {
    const ServerState state = host_.last_state();
    const auto* error = std::get_if<ServerError>(&state);
    return error ? error->problem : Problem("(no error)");
  }

  // Empty both when the file is missing and when it doesn't begin with a number.
  std::optional<pid_t> pid_in_file() {
    std::ifstream in(host_.folders_.pid_file_path());
    pid_t pid = 0;
    if (in >> pid) return pid;
    return std::nullopt;
  }

  // Signal 0 delivers nothing and only asks whether the process exists. An exited child that
  // nobody has waited for still counts, so a false result means it was reaped too.
  static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

  // The arguments of the last server the fake recorded in `record_`.
  std::vector<std::string> server_args() const {
    // The record holds one JSON line per start, and the last one is kept, so a test that restarts
    // in a loop sees its newest server.
    std::ifstream starts(record_);
    std::string line, last;
    while (std::getline(starts, line)) last = line;
    const json::Value start = json::parse(last).value_or(json::Value());
    std::vector<std::string> args;
    for (const json::Value& arg : start.value("args", json::Value::array())) args.push_back(arg.get<std::string>());
    return args;
  }
  // Gives the word after the first occurrence of the flag: for "-t" in {"-t", "3"} that is "3". A
  // missing flag, or one at the very end, gives "(none)", which shows up in the failure message.
  static std::string after(const std::vector<std::string>& args, std::string_view flag) {
    const auto found = std::find(args.begin(), args.end(), flag);
    return found != args.end() && found + 1 != args.end() ? *(found + 1) : std::string("(none)");
  }

  // A model file the person added: measured, and served from system memory.
  void use_added_file() {
    const auto file = root_.path() / "mine.gguf";
    // Four bytes, matching the size given to CustomFile below. The entry keeps its id, so the
    // configured source still finds the model.
    std::ofstream(file) << "GGUF";
    host_.model_.custom = CustomModel{"mine", "Mine", CustomFile{file, 4}, std::nullopt, std::nullopt};
  }

  test::TempDir root_;
  FakeHost host_{root_.path()};
  std::shared_ptr<LocalServerControl> control_ = std::make_shared<LocalServerControl>(host_);
  std::filesystem::path record_ = root_.path() / "starts.jsonl";
};

TEST_F(LocalServerTest, StartsTheModelAndPointsTheShimAtIt) {
  // The fake inherits these when it is spawned, so they have to be set before the restart.
  ScopedEnv env{{"FAKE_LLAMA_HEALTH_503", "2"}, {"FAKE_LLAMA_RECORD", record_.string()}};
  host_.put_model_file();
  run(control_->restart());

  ASSERT_EQ(host_.last_state().index(), kReady) << error_problem().text();
  const auto states = host_.states();
  // The first state is fixed, but loading is searched for anywhere in the list, so steps can be
  // added between the two without breaking the test.
  EXPECT_EQ(states.front(), ServerState(Starting{Step::probing}));
  EXPECT_NE(std::find(states.begin(), states.end(), ServerState(Starting{Step::loading})), states.end());
  const ModelFit served = host_.served().value();
  EXPECT_EQ(served.label, display_label(host_.model_.entry));
  EXPECT_FALSE(served.vision);
  // The fake reports other sampling than the tuned entry's: drift, not a failure.
  ASSERT_FALSE(served.warnings.empty());
  for (const Problem& warning : served.warnings) EXPECT_EQ(warning.code, "samplingDrift");
  EXPECT_EQ(host_.served_label_, host_.model_.entry.display_name + " (" + host_.model_.entry.quant + ")");

  const shim::ShimRoute upstream = host_.upstream();
  // Only the prefix is compared, because the port is chosen at each start.
  EXPECT_TRUE(upstream.base_url.starts_with("http://127.0.0.1:"));
  ASSERT_TRUE(upstream.key);
  EXPECT_EQ(upstream.key->size(), 48u);
  ASSERT_EQ(upstream.models.size(), 2u);
  EXPECT_EQ(upstream.models[0].name, "zqv-precise");

  // The key travels in the environment, never on the command line.
  std::ifstream starts(record_);
  std::string line;
  ASSERT_TRUE(std::getline(starts, line));
  // The fake notes whether it got a key, not the key itself, so finding the key's text in this
  // line could only mean that it was passed as an argument.
  EXPECT_NE(line.find("\"key\": true"), std::string::npos);
  EXPECT_EQ(line.find(*upstream.key), std::string::npos);

  // Read before the shutdown, which removes the file.
  const pid_t pid = pid_in_file().value();
  EXPECT_TRUE(alive(pid));
  EXPECT_TRUE(control_->launch_summary());
  run(control_->shutdown());
  EXPECT_EQ(host_.last_state().index(), kStopped);
  EXPECT_FALSE(pid_in_file());
  // The route is cleared with the server, so the shim is no longer pointed at a port nobody
  // listens on.
  EXPECT_TRUE(host_.upstream().base_url.empty());
}

TEST_F(LocalServerTest, AMissingModelFailsBeforeAnyStep) {
  run(control_->restart());
  const auto states = host_.states();
  // The error is the sole state: no Starting step was published ahead of it.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(error_problem(), Problem("modelNotDownloaded").with_str_param("name", host_.model_.entry.display_name));
}

TEST_F(LocalServerTest, APortConflictIsRetriedOnceOnANewPort) {
  host_.put_model_file();
  const auto counter = root_.path() / "conflicts";
  // The number is how many conflicts the fake will produce. With 1, the first spawn fails and the
  // retry succeeds.
  std::ofstream(counter) << "1";
  {
    ScopedEnv env{{"FAKE_LLAMA_PORT_IN_USE", counter.string()}, {"FAKE_LLAMA_RECORD", record_.string()}};
    run(control_->restart());
  }
  EXPECT_EQ(host_.last_state().index(), kReady) << error_problem().text();

  // Two conflicts use up both the first spawn and the single retry, so the start ends in an error.
  std::ofstream(counter) << "2";
  ScopedEnv env{{"FAKE_LLAMA_PORT_IN_USE", counter.string()}};
  run(control_->restart());
  EXPECT_EQ(error_problem().code, "serverExited");
  EXPECT_EQ(pid_in_file().has_value(), true);  // the last spawn's pid stays after a failed start
}

TEST_F(LocalServerTest, AnotherHealthFailureIsNotRetried) {
  host_.put_model_file();
  ScopedEnv env{{"FAKE_LLAMA_EXIT_AFTER", "0"}, {"FAKE_LLAMA_EXIT", "4"}, {"FAKE_LLAMA_RECORD", record_.string()}};
  run(control_->restart());
  EXPECT_EQ(error_problem().code, "serverExited");
  // A failed start gives the bare status "4", whereas a crash after ready gives the longer form
  // "exit code: 3".
  EXPECT_EQ(error_problem().params.at("status"), "4");
  std::ifstream starts(record_);
  // Each start adds one line to the record, so a single newline proves there was no second spawn.
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(starts), {}, '\n'), 1);
}

TEST_F(LocalServerTest, AnOlderLlamaServerIsNamedAsTooOld) {
  host_.put_model_file();
  ScopedEnv env{{"FAKE_LLAMA_UNKNOWN_ARGS", "--kv-unified-per-slot"}};
  run(control_->restart());
  EXPECT_EQ(error_problem().code, "runtimeTooOld");
  EXPECT_EQ(error_problem().params.at("program"), "llama-server");
  EXPECT_EQ(error_problem().params.at("argument"), "--kv-unified-per-slot");
  EXPECT_EQ(error_problem().params.at("build"), "b11073");
}

// An older llama.cpp build has no llama-fit-params: the start says which
// program is missing from which folder, not that the model didn't fit.
TEST_F(LocalServerTest, AMissingProgramIsNamedWithItsFolder) {
  // The added file is what makes the start need llama-fit-params, because its memory use has to be
  // measured.
  use_added_file();
  std::filesystem::remove(host_.folders_.programs / "llama-fit-params");
  run(control_->restart());
  EXPECT_EQ(error_problem().code, "runtimeMissing");
  EXPECT_EQ(error_problem().params.at("program"), "llama-fit-params");
  EXPECT_EQ(error_problem().params.at("folder"), host_.folders_.programs.string());
  EXPECT_EQ(error_problem().params.at("build"), "b11073");

  // Back to the catalog model. llama-fit-params is still missing, yet the error names
  // llama-server, which shows that this path goes without the measuring program.
  host_.model_.custom.reset();
  host_.put_model_file();
  std::filesystem::remove(host_.folders_.programs / "llama-server");
  run(control_->restart());
  EXPECT_EQ(error_problem().code, "runtimeMissing");
  EXPECT_EQ(error_problem().params.at("program"), "llama-server");
}

TEST_F(LocalServerTest, UnreadablePropsGiveOneWarningAndNoVision) {
  host_.put_model_file();
  ScopedEnv env{{"FAKE_LLAMA_PROPS_STATUS", "401"}};
  run(control_->restart());
  ASSERT_EQ(host_.last_state().index(), kReady) << error_problem().text();
  const ModelFit served = host_.served().value();
  // Exactly one warning: with no props to compare against, samplingDrift must not appear beside
  // it.
  ASSERT_EQ(served.warnings.size(), 1u);
  EXPECT_EQ(served.warnings[0].code, "propsUnreadable");
  EXPECT_FALSE(served.vision);
  run(control_->shutdown());
}

TEST_F(LocalServerTest, AStopDuringTheHealthWaitStopsTheNewServer) {
  host_.put_model_file();
  ScopedEnv env{{"FAKE_LLAMA_HEALTH_503", "1000000"}};
  // Unlike run(restart()) this returns without waiting, which leaves the test thread free to shut
  // down in the middle of the start.
  control_->request_restart();
  std::optional<pid_t> pid;
  // Up to 200 waits of 50 ms, 10 seconds in all, for the pid file that shows the server was
  // spawned.
  for (int i = 0; i < 200 && !pid; ++i) {
    std::this_thread::sleep_for(50ms);
    pid = pid_in_file();
  }
  ASSERT_TRUE(pid);
  run(control_->shutdown());
  EXPECT_EQ(host_.last_state().index(), kStopped);
  std::this_thread::sleep_for(300ms);  // a restart that lost publishes nothing
  EXPECT_EQ(host_.last_state().index(), kStopped);
  EXPECT_FALSE(alive(*pid));
}

TEST_F(LocalServerTest, AHealthyServerWhoseStartFailsLaterIsStopped) {
  host_.put_model_file();
  // The refusal comes from set_served_model(), after the server is up, so the start has a running
  // process to clean up.
  host_.refuse_served_model_ = true;
  run(control_->restart());
  // The host fails with plain text rather than a Problem, and such an error is reported under the
  // code "internal".
  EXPECT_EQ(error_problem().code, "internal");
  EXPECT_TRUE(host_.upstream().base_url.empty());
  // After a failed start the pid file stays though its process is gone, so value() has a pid to
  // check.
  EXPECT_FALSE(alive(pid_in_file().value()));
}

TEST_F(LocalServerTest, AServerThatExitsWhileReadyIsReportedAsCrashed) {
  host_.put_model_file();
  // The delay has to be longer than the start takes, or the server would exit before ready and the
  // test would see serverExited instead.
  ScopedEnv env{{"FAKE_LLAMA_EXIT_AFTER", "1.5"}, {"FAKE_LLAMA_EXIT", "3"}};
  run(control_->restart());
  ASSERT_EQ(host_.last_state().index(), kReady) << error_problem().text();
  ASSERT_TRUE(host_.wait_for(kError));
  const Problem crashed = error_problem();
  EXPECT_EQ(crashed.code, "serverCrashed");
  EXPECT_EQ(crashed.params.at("status"), "exit code: 3");
  EXPECT_NE(crashed.detail.value_or("").find("exiting"), std::string::npos);
  // The exit watch removes the pid file, in contrast to a failed start, which leaves it.
  EXPECT_FALSE(pid_in_file());
  EXPECT_TRUE(host_.upstream().base_url.empty());
}

TEST_F(LocalServerTest, NoSourceIsNotSetUpWithAnEmptyUpstream) {
  host_.set_source(NoSource{});
  // A route is planted first, so the empty one checked at the end proves that the restart cleared
  // it and not merely that none was ever set.
  shim::ShimRoute stale;
  stale.base_url = "http://127.0.0.1:1";
  host_.set_local_upstream(stale);
  run(control_->restart());
  EXPECT_EQ(host_.last_state().index(), kNotConfigured);
  EXPECT_FALSE(host_.served());
  EXPECT_TRUE(host_.upstream().base_url.empty());
}

TEST_F(LocalServerTest, AnAddedModelIsMeasuredOncePerShape) {
  use_added_file();
  const auto runs = root_.path() / "fit-runs.jsonl";
  ScopedEnv env{{"FAKE_FIT_RECORD", runs.string()}};
  run(control_->restart());
  ASSERT_EQ(host_.last_state().index(), kReady) << error_problem().text();
  EXPECT_EQ(host_.served()->verdict, FitVerdict(CpuOnly{125}));
  // The same file and shape again: the stored measurement is used, so the count below stays at 1.
  run(control_->restart());
  ASSERT_EQ(host_.last_state().index(), kReady) << error_problem().text();
  std::ifstream recorded(runs);
  EXPECT_EQ(std::count(std::istreambuf_iterator<char>(recorded), {}, '\n'), 1);
  run(control_->shutdown());
}

// The agent's requests take about 51,000 tokens: each of the default two
// slots gets 65,536, and when two don't fit in memory one slot does, rather
// than less context for each. The server, the shim's wrap-up threshold and
// the agent's catalog get the same figure.
TEST_F(LocalServerTest, A65536ModelGetsWhatTheAgentNeedsInEverySlot) {
  // A file for each case: measurements are kept by file and shape.
  const ModelEntry base = host_.model_.entry;
  // Sets the custom model, the entry derived from it and the source together, since find_model()
  // compares the ids. The entry is built from the saved base each time, not from the previous
  // case's result.
  const auto use_file = [&](const std::string& name) {
    const auto file = root_.path() / (name + ".gguf");
    std::ofstream(file) << "GGUF";
    const CustomModel custom{"file:" + name, name, CustomFile{file, 4}, "llama", 65536};
    host_.model_.custom = custom;
    host_.model_.entry = home::custom_model_entry(custom, base);
    host_.set_source(LocalSource{custom.id});
  };
  host_.hardware_.ram_total_mib = 8192;  // 4096 MiB of it usable

  struct Case {
    const char* mib_per_1k;  // the context's memory: what decides the slots
    const char* ctx_size;
    const char* parallel;
  };
  // With 4096 MiB usable and 1K taken as 1024, two slots need 128K tokens: 20 MiB per 1K makes
  // 2560 MiB, which fits, but 40 makes 5120, which doesn't. One slot of 64K at 40 needs 2560 and
  // fits.
  for (const Case& c : {Case{"20", "131072", "2"}, Case{"40", "65536", "1"}}) {
    ScopedEnv env{{"FAKE_FIT_CONTEXT_MIB_PER_1K", c.mib_per_1k}, {"FAKE_LLAMA_RECORD", record_.string()}};
    use_file(std::string("long-") + c.mib_per_1k);
    run(control_->restart());
    ASSERT_EQ(host_.last_state().index(), kReady) << error_problem().text();
    const std::vector<std::string> args = server_args();
    EXPECT_EQ(after(args, "--ctx-size"), c.ctx_size) << c.mib_per_1k;
    EXPECT_EQ(after(args, "--parallel"), c.parallel) << c.mib_per_1k;
    // The same in both cases: memory changes the number of slots, not the context each one gets.
    EXPECT_EQ(after(args, "--kv-unified-per-slot"), "65536") << c.mib_per_1k;
    EXPECT_EQ(host_.upstream().context_tokens, 65536u);
    EXPECT_EQ(host_.served_context_, 65536u);
    EXPECT_EQ(host_.served()->context_window, 65536u);
    EXPECT_EQ(host_.served()->slots, std::stoul(c.parallel));
  }

  // Not even one slot fits: the memory's reason.
  ScopedEnv env{{"FAKE_FIT_CONTEXT_MIB_PER_1K", "80"}};
  use_file("long-80");
  run(control_->restart());
  EXPECT_EQ(error_problem().code, "needsMoreRam");
  run(control_->shutdown());
}

// Too small for the agent's requests: refused before anything runs, with
// the reason the model's card gives.
TEST_F(LocalServerTest, AModelTooSmallForTheAgentIsRefused) {
  const auto file = root_.path() / "short.gguf";
  std::ofstream(file) << "GGUF";
  const CustomModel custom{"file:short", "Short", CustomFile{file, 4}, "llama", 4096};
  host_.model_.custom = custom;
  host_.model_.entry = home::custom_model_entry(custom, host_.model_.entry);
  host_.set_source(LocalSource{custom.id});
  run(control_->restart());
  EXPECT_EQ(error_problem(),
            Problem("contextTooSmall").with_u64_param("sizeTokens", 4096).with_u64_param("needTokens", 65536));
  EXPECT_EQ(host_.states().size(), 1u);
}

TEST_F(LocalServerTest, ASpillingModelIsPlacedOnceAndRefitForgetsIt) {
  use_added_file();
  host_.hardware_.devices = {Device{"CUDA0", "CUDA", "RTX", 8000, 4000, false, std::nullopt}};
  const auto runs = root_.path() / "fit-runs.jsonl";
  // Opens the file anew on each call, so it sees lines added since; a file that doesn't exist yet
  // counts as 0.
  const auto count_runs = [&] {
    std::ifstream recorded(runs);
    return std::count(std::istreambuf_iterator<char>(recorded), {}, '\n');
  };
  ScopedEnv env{{"FAKE_FIT_RECORD", runs.string()}};
  run(control_->restart());
  ASSERT_EQ(host_.last_state().index(), kReady) << error_problem().text();
  const auto states = host_.states();
  EXPECT_NE(std::find(states.begin(), states.end(), ServerState(Starting{Step::fitting})), states.end());
  const ModelFit served = host_.served().value();
  EXPECT_EQ(served.verdict, FitVerdict(FitsWithSpill{3700, 100}));
  ASSERT_TRUE(served.placement);
  // The server must be launched with the very arguments that were stored and published, or the
  // reported placement would not be the one in use.
  EXPECT_EQ(control_->launch_summary()->placement_args, served.placement->args);
  EXPECT_EQ(served.device, "RTX (CUDA0)");
  EXPECT_EQ(count_runs(), 3);  // one measurement, two probe runs

  run(control_->restart());
  EXPECT_EQ(count_runs(), 3);  // both remembered
  EXPECT_EQ(load_placements(host_.folders_.placements_file_path()).size(), 1u);

  // Forgetting also begins a restart of its own, which is why none is requested here.
  ASSERT_TRUE(control_->forget_model_placement());
  EXPECT_TRUE(load_placements(host_.folders_.placements_file_path()).empty());
  // The state may still be ready from the earlier server, so this can return at once. The loop
  // below is what waits for the new start, up to 5 seconds, until the 3 earlier runs have become
  // 6.
  ASSERT_TRUE(host_.wait_for(kReady));
  for (int i = 0; i < 100 && count_runs() < 6; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(count_runs(), 6);  // measured and placed afresh
  run(control_->shutdown());
}

TEST_F(LocalServerTest, AFailedPlacementProbeLeavesThePlacementToTheServer) {
  use_added_file();
  host_.hardware_.devices = {Device{"CUDA0", "CUDA", "RTX", 8000, 4000, false, std::nullopt}};
  // Output without arguments can't be turned into a placement. The server starts all the same,
  // with no placement published.
  ScopedEnv env{{"FAKE_FIT_PROPOSAL", "no arguments here\n"}};
  run(control_->restart());
  ASSERT_EQ(host_.last_state().index(), kReady) << error_problem().text();
  EXPECT_FALSE(host_.served()->placement);
  // The verdict keeps the measurement's own figures, not the 3700 and 100 that a found placement
  // gives for the same device.
  EXPECT_EQ(host_.served()->verdict, FitVerdict(FitsWithSpill{2976, 2224}));
  // A failed probe must not be stored, or later starts would take it for a known placement.
  EXPECT_TRUE(load_placements(host_.folders_.placements_file_path()).empty());
  run(control_->shutdown());
}

// Served from system memory, the server gets a thread count, and so does
// the speed test: at the defaults the machine's cores, but no more than
// the process may run on (here 3 of 15, as under taskset); the person's
// own count as it is.
TEST_F(LocalServerTest, TheThreadsAreTheCoresTheAppMayUse) {
  use_added_file();
  host_.hardware_.physical_cores = 15;
  const auto bench_record = root_.path() / "bench-args.jsonl";
  ScopedEnv env{{"FAKE_LLAMA_RECORD", record_.string()}, {"FAKE_BENCH_RECORD", bench_record.string()}};
  struct Case {
    const char* what;
    std::optional<std::uint64_t> usable;
    std::optional<std::uint64_t> chosen;
    const char* threads;
  };
  // With 15 cores of which 3 are usable, the smaller number, 3, is taken. With the usable number
  // unknown, 15 stands. A chosen 8 is passed on unchanged, even though only 3 cores are usable.
  for (const Case& c :
       {Case{"3 of 15 cores usable", 3, std::nullopt, "3"},
        Case{"the usable cores unknown", std::nullopt, std::nullopt, "15"}, Case{"the person's count", 3, 8, "8"}}) {
    // Both are set before the restart, because the thread count is settled when the server is
    // launched and the benchmark reuses that launch.
    host_.usable_cores_ = c.usable;
    host_.set_threads(c.chosen);
    run(control_->restart());
    ASSERT_EQ(host_.last_state().index(), kReady) << c.what << ": " << error_problem().text();
    ASSERT_EQ(host_.served()->verdict, FitVerdict(CpuOnly{125})) << c.what;
    EXPECT_EQ(after(server_args(), "-t"), c.threads) << c.what;

    // Only the first line is read below, so the previous case's record has to go. On the first
    // pass there is no file, and remove() then just returns false.
    std::filesystem::remove(bench_record);
    run(control_->run_benchmark(control_->launch_summary().value()));
    std::ifstream recorded(bench_record);
    std::string line;
    std::getline(recorded, line);
    // The closing quote belongs to the search, so "3" can't match a longer number such as "30".
    EXPECT_NE(line.find(std::string("\"-t\", \"") + c.threads + "\""), std::string::npos) << c.what << ": " << line;
  }
  run(control_->shutdown());
}

TEST_F(LocalServerTest, TheBenchmarkNeedsALaunchAndAnIdleShim) {
  // Nothing has been launched yet, so there is no model to measure.
  EXPECT_EQ(Problem::from_error(control_->start_benchmark().error()).code, "benchNeedsModel");
  host_.put_model_file();
  run(control_->restart());
  ASSERT_EQ(host_.last_state().index(), kReady) << error_problem().text();
  // One request in flight is enough to refuse. The refusal must leave the ready state alone, since
  // the server keeps serving.
  host_.in_flight_ = 1;
  EXPECT_EQ(Problem::from_error(control_->start_benchmark().error()).code, "benchBusy");
  EXPECT_EQ(host_.last_state().index(), kReady);
  host_.in_flight_ = 0;

  const auto args = root_.path() / "bench-args.jsonl";
  // Set after the server is up: the benchmark is a program of its own, spawned later, and inherits
  // the environment of that moment.
  ScopedEnv env{{"FAKE_BENCH_RECORD", args.string()}};
  // Awaited directly, so the saved result and the final state can be checked straight away.
  run(control_->run_benchmark(control_->launch_summary().value()));
  EXPECT_EQ(host_.last_state().index(), kReady);
  const auto states = host_.states();
  // The benchmark passes through a Starting state, so ready has to be published again at its end,
  // also after the failure below.
  EXPECT_NE(std::find(states.begin(), states.end(), ServerState(Starting{Step::benchmarking})), states.end());
  const auto saved = read_bench_file(host_.folders_.bench_file_path());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->prompt_tokens, 512u);
  EXPECT_FALSE(control_->bench_problem());
  std::ifstream recorded(args);
  std::string line;
  std::getline(recorded, line);
  EXPECT_NE(line.find("\"-ngl\", \"0\""), std::string::npos) << line;  // no device: the CPU

  ScopedEnv failing{{"FAKE_BENCH_EXIT", "1"}};
  run(control_->run_benchmark(control_->launch_summary().value()));
  EXPECT_EQ(control_->bench_problem().value().code, "benchFailed");
  EXPECT_TRUE(read_bench_file(host_.folders_.bench_file_path()));  // the earlier result stays
  EXPECT_EQ(host_.last_state().index(), kReady);
  run(control_->shutdown());
}

}  // namespace local_server_test
}  // namespace zqv::runtime
