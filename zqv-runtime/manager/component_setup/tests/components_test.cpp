// Components, the hardware report and its caches, graphics-card advice and
// diagnostics, through `runtime_call` and the manager, with stand-in
// llama-server and nvidia-smi programs written by the test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <fstream>
#include <mutex>
#include <thread>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/server.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/addons/plan.hpp"
#include "zqv-runtime/addons/registry.hpp"
#include "zqv-runtime/components/tests/served_archives.hpp"
#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-runtime/manager/api/api.hpp"
#include "zqv-runtime/manager/tests/manager_fixture.hpp"

namespace zqv::runtime {
namespace {

namespace fs = std::filesystem;
using components::testing::RangeFiles;
using components::testing::sha256_hex;
using components::testing::tar_gz;
using test::TempDir;

// An executable script that notes each run in `log` and then runs `body`.
void write_program(const fs::path& path, const fs::path& log, const std::string& body) {
  // An output stream doesn't create missing folders, so without this the write below would
  // silently produce no file.
  fs::create_directories(path.parent_path());
  // Each run appends one line with its arguments, which is what `runs_in` counts. The log path
  // sits in single quotes, so it can't contain one itself. The temporary stream closes at the end
  // of this statement, before the mode is set and before anything runs the script, since Linux
  // refuses to execute a file still open for writing.
  std::ofstream(path) << "#!/bin/sh\necho \"$*\" >> '" << log.string() << "'\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

// A log that was never written can't be opened and gives 0, so "the program didn't run" needs no
// special case.
std::size_t runs_in(const fs::path& log) {
  std::ifstream in(log);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  return lines;
}

// Runs a real manager over a temporary folder and keeps what its sinks report. Installs run on the
// runtime's executor while the test thread reads the results, so the counters and download records
// are guarded by `mutex_`.
class ComponentsTest : public testing::ManagerCallTest {
 protected:
  ComponentsTest() {
    ManagerOptions options = testing::base_manager_options(root_.path());
    options.runtime = &runtime_;
    // Nothing is put here by default: until `default_llama_server` writes its script, a hardware
    // probe ends in `runtimeMissing`.
    options.folders.programs = root_ / "programs";
    // A recognisable value, so the diagnostics test can search the whole report for it.
    options.shim_key = "shim-secret-key";
    options.status_sink = [this](const RuntimeStatus&) {
      std::lock_guard lock(mutex_);
      ++statuses_;
    };
    // Other kinds of event are dropped. The notification wakes `final_download`, which waits for
    // the last record to leave the running state.
    options.event_sink = [this](const Event& event) {
      if (const auto* download = std::get_if<DownloadStatus>(&event)) {
        std::lock_guard lock(mutex_);
        downloads_.push_back(*download);
        changed_.notify_all();
      }
    };
    options.local_restart = [this] {
      std::lock_guard lock(mutex_);
      ++restarts_;
    };
    manager_ = Manager::create(std::move(options));
  }

  // Answers the two questions of one hardware probe, so a full probe adds two lines to
  // `llama_log_`. The device list goes to stderr and the version to stdout. Any other argument
  // prints nothing and exits with success.
  void default_llama_server() {
    write_program(
        root_ / "programs" / "llama-server", llama_log_,
        "case \"$1\" in\n"
        "  --list-devices) printf 'Available devices:\\n  CUDA0: RTX 4090 (24563 MiB, 23012 MiB free)\\n' >&2 ;;\n"
        "  --version) echo 'version: b11073 (abc)' ;;\n"
        "esac");
  }

  Manager& manager() override { return *manager_; }
  async::Runtime& call_runtime() override { return runtime_; }

  // The download record once its state is no longer "running".
  DownloadStatus final_download() {
    // Waits up to 20 seconds. On a timeout the expectation fails, but the last record, or an empty
    // one, still comes back so the caller's checks can run. Just the newest record is examined, so
    // a second install in the same test would be satisfied by the first one's final record.
    std::unique_lock lock(mutex_);
    const bool ended = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return !downloads_.empty() && downloads_.back().state != DownloadState::running;
    });
    EXPECT_TRUE(ended);
    return downloads_.empty() ? DownloadStatus{} : downloads_.back();
  }

  int restarts() {
    std::lock_guard lock(mutex_);
    return restarts_;
  }
  int statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }

  // Declared first because the two paths below are built from it, and so that the folder is
  // deleted after everything that uses it.
  TempDir root_;
  const fs::path llama_log_ = root_ / "llama-runs";
  const fs::path backends_ = root_ / "data" / "runtime" / "backends";
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DownloadStatus> downloads_;
  int statuses_ = 0;
  int restarts_ = 0;
  // Joined before the sinks' state above goes away.
  async::Runtime runtime_;
  // Created in the constructor's body, once the members its sinks capture exist. This reference is
  // dropped before the runtime is joined; a background install holds its own.
  std::shared_ptr<Manager> manager_;
};

// The first call fails because there is no program yet, and that failure isn't remembered: the
// next call probes and succeeds. The 14 characters compared are the length of the problem code, so
// any detail after it is ignored.
TEST_F(ComponentsTest, HardwareIsProbedOnceUntilARefreshIsAsked) {
  EXPECT_EQ(problem("hardware").substr(0, 14), "runtimeMissing");
  default_llama_server();

  Result<json::Value> first = call("hardware");
  ASSERT_TRUE(first) << first.error().full_text();
  EXPECT_EQ((*first)["devices"][0]["id"], "CUDA0");
  EXPECT_EQ((*first)["os"], "linux");
  // Read from the cache that the same probe filled, with the leading "version: " of the script's
  // output gone.
  EXPECT_EQ(manager_->components().runtime_version(), "b11073 (abc)");
  const std::size_t probed = runs_in(llama_log_);
  EXPECT_EQ(probed, 2u) << "the device list and the version";

  ASSERT_TRUE(call("hardware", R"({"refresh":"true"})"));
  EXPECT_EQ(runs_in(llama_log_), probed) << "only a JSON true refreshes";
  ASSERT_TRUE(call("hardware", R"({"refresh":true})"));
  // One more full probe: two lines before, four now.
  EXPECT_EQ(runs_in(llama_log_), 2 * probed);
}

TEST_F(ComponentsTest, ACancelledProbeStoresNothing) {
  default_llama_server();
  async::CancelSource cancel;
  // Cancelled before the probe starts, so the result doesn't depend on timing.
  cancel.cancel();
  Result<Hardware> cancelled =
      async::wait_on(runtime_.executor(), manager_->components().probe_hardware(true, cancel.token()));
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(Problem::from_error(cancelled.error()).code, "cancelled");
  // The version is stored together with the hardware after a successful probe, so its absence
  // shows that the cache wasn't touched.
  EXPECT_EQ(manager_->components().runtime_version(), std::nullopt);
}

TEST_F(ComponentsTest, GraphicsCardHelpNeverFailsAndReusesTheCardQuery) {
  // The probe fails here for want of a llama-server, and the advice turns that into null instead
  // of an error.
  Result<json::Value> without_runtime = call("graphicsCardHelp");
  ASSERT_TRUE(without_runtime);
  EXPECT_TRUE(without_runtime->is_null());

  default_llama_server();
  const fs::path smi_log = root_ / "smi-runs";
  write_program(root_ / "bin" / "nvidia-smi", smi_log, "echo 'NVIDIA RTX A2000, 560.94, 100, 6138'");
  // Copied into a string because `setenv` may invalidate the pointer that `getenv` returned. The
  // test's folder then goes in front, so its nvidia-smi is found before a real one.
  const std::string old_path = ::getenv("PATH");
  ::setenv("PATH", ((root_ / "bin").string() + ":" + old_path).c_str(), 1);
  EXPECT_TRUE(call("graphicsCardHelp")->is_null()) << "this build offers no CUDA backend";
  EXPECT_TRUE(call("graphicsCardHelp")->is_null());
  EXPECT_EQ(runs_in(smi_log), 1u) << "asked once within 30 seconds";

  // Diagnostics asks nvidia-smi itself instead of using the remembered answer, so PATH has to be
  // restored after this call, not before. The last two columns of the script's row come back as
  // the pair 100 and 6138.
  const json::Value report = *call("diagnostics");
  ::setenv("PATH", old_path.c_str(), 1);
  EXPECT_EQ(report["nvidia"], json::Value::array({json::Value::array({100, 6138})}));
  EXPECT_EQ(report["runtimeVersion"], "b11073 (abc)");
  EXPECT_EQ(report["paths"]["models"], (root_ / "data" / "models").string());
  // The manager hands its key to the report as a secret, and the text must not contain it
  // anywhere, whichever field it might have come from.
  EXPECT_EQ(json::to_compact(report).find("shim-secret-key"), std::string::npos);
}

TEST_F(ComponentsTest, ComponentsWithoutAFixedDigestAreNotOffered) {
  // This platform's only catalog entry, the Python runtime, has no published digest yet.
  EXPECT_EQ(*call("components"), json::Value::array());
  EXPECT_FALSE(manager_->components().offered_component("python-3.13.14"));
  EXPECT_EQ(problem("installComponent", R"({"id":"python-3.13.14"})"),
            "badRequest: no component 'python-3.13.14' for this platform");
  // The refusal comes before the download slot is taken, so nothing has to be released.
  EXPECT_FALSE(manager_->downloads().running());
}

TEST_F(ComponentsTest, RemovingAComponent) {
  default_llama_server();
  EXPECT_EQ(problem("removeComponent", R"({"id":"nope-1.0"})"), "badRequest: no component 'nope-1.0'");
  // The folder's name is what identifies a component for removal, so empty folders are enough
  // here.
  fs::create_directories(backends_ / "cuda-13.4" / "bin");

  answer_ = ConfirmAnswer::no;
  EXPECT_EQ(problem("removeComponent", R"({"id":"cuda-13.4"})"), "declined");
  EXPECT_TRUE(fs::exists(backends_ / "cuda-13.4"));
  // One question after two calls: the unknown id above was refused without asking. The question
  // shows the component's label, not its id.
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], Confirmation(ConfirmDelete{"NVIDIA CUDA 13.4"}));

  answer_ = ConfirmAnswer::yes;
  // Taken after the declined attempt, so the increase below comes from the removal itself.
  const int published = statuses();
  ASSERT_TRUE(call("removeComponent", R"({"id":"cuda-13.4"})"));
  EXPECT_FALSE(fs::exists(backends_ / "cuda-13.4"));
  EXPECT_GT(statuses(), published);
  // No local server facts have been set, so no running backend can match and the manager publishes
  // its status instead of asking for a restart.
  EXPECT_EQ(restarts(), 0);

  // The server running on the removed backend starts again without it.
  manager_->components().set_local_server_facts({[] { return std::optional<std::string>("cuda-13.4"); }, {}});
  ASSERT_TRUE(call("removeComponent", R"({"id":"cuda-13.4"})")) << "a folder already gone is fine";
  EXPECT_EQ(restarts(), 1);
}

// A component still downloading (or unpacking) would end installed after
// all: its removal is refused, before any question, until the install ends.
TEST_F(ComponentsTest, AComponentIsNotRemovedDuringItsOwnInstall) {
  default_llama_server();
  fs::create_directories(backends_ / "cuda-13.4" / "bin");
  // Takes the download slot by hand with nothing being transferred, so the install stays "in
  // progress" for exactly as long as the test needs.
  ASSERT_TRUE(manager_->downloads().begin({"cuda-13.4", "NVIDIA CUDA 13.4", DownloadComponent::backend, {10}}));
  EXPECT_EQ(problem("removeComponent", R"({"id":"cuda-13.4"})"), R"(componentInstalling {"name":"NVIDIA CUDA 13.4"})");
  EXPECT_TRUE(asked_.empty());
  // Calls the removal directly, without the confirmation step, to show that the refusal doesn't
  // depend on the `runtime_call` route.
  Result<void> direct = async::wait_on(runtime_.executor(),
                                       manager_->components().remove_component("cuda-13.4", runtime_.blocking_pool()));
  ASSERT_FALSE(direct);
  EXPECT_EQ(Problem::from_error(direct.error()).code, "componentInstalling");
  EXPECT_TRUE(fs::exists(backends_ / "cuda-13.4"));

  manager_->downloads().end();
  ASSERT_TRUE(call("removeComponent", R"({"id":"cuda-13.4"})"));
  EXPECT_FALSE(fs::exists(backends_ / "cuda-13.4"));
}

// Serves archives from a local HTTP server, so that fetching, digest checking and unpacking all
// run for real.
class ComponentInstallTest : public ComponentsTest {
 protected:
  // Size and digest are computed from the very bytes served, so the install succeeds unless a test
  // changes the component afterwards. The id follows the kind: `python-3.13.14` for a runtime,
  // `cuda-13.4` for a backend.
  Component served_component(ComponentKind kind, const std::string& archive) {
    files_.add("archive.tar.gz", archive);
    Component c;
    c.id = kind == ComponentKind::runtime ? "python-3.13.14" : "cuda-13.4";
    c.kind = kind;
    c.label = "Test component";
    c.platform = std::string(kPlatformTag);
    c.files = {{"archive.tar.gz", "http://127.0.0.1:" + std::to_string(server_->port()) + "/archive.tar.gz",
                archive.size(), sha256_hex(archive)}};
    return c;
  }

  DownloadStatus install(const Component& c) {
    DownloadPlan plan{c.id, c.label, DownloadComponent::backend, {c.files.front().size}};
    // The slot must be taken before the install is spawned, because the install gives it back when
    // it succeeds, fails or is refused.
    Result<async::CancelToken> token = manager_->downloads().begin(plan);
    EXPECT_TRUE(token);
    manager_->components().spawn_component_install(c, *token);
    return final_download();
  }

  // Declared before the server, whose initializer asks it for a router, and destroyed after it.
  RangeFiles files_;
  std::unique_ptr<http::Server> server_ = [this] {
    auto started = http::Server::start(runtime_.executor(), files_.router(), {});
    EXPECT_TRUE(started);
    return std::move(*started);
  }();
};

TEST_F(ComponentInstallTest, ARuntimeComponentInstallsAndFreesTheSlot) {
  const std::uint64_t generation = manager_->config_generation();
  const DownloadStatus done = install(served_component(ComponentKind::runtime, tar_gz({{"python/bin/python3", "py"}})));
  EXPECT_EQ(done.state, DownloadState::done);
  EXPECT_EQ(done.progress.phase, Phase::done);
  EXPECT_EQ(done.error, std::nullopt);
  EXPECT_TRUE(fs::exists(backends_ / "python-3.13.14" / ".installed"));
  // This can't race with the install: the slot is released before the final record is published,
  // and `install` returned on that record.
  EXPECT_FALSE(manager_->downloads().running());
  // The agent's configuration picks up the runtime right after the final record.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The refresh runs on the blocking pool with no event to wait for, so the generation is polled,
  // for at most ten seconds.
  while (manager_->config_generation() == generation && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_GT(manager_->config_generation(), generation);
  EXPECT_EQ(runs_in(llama_log_), 0u) << "no hardware refresh for a runtime";
}

TEST_F(ComponentInstallTest, AFailedBackendInstallIsReportedAndInstallsNothing) {
  default_llama_server();
  Component c = served_component(ComponentKind::backend, tar_gz({{"llama/llama-server", "x"}}));
  // A well-formed digest of other bytes: the archive arrives whole and the comparison is what
  // fails.
  c.files[0].sha256 = sha256_hex("not the archive");
  const DownloadStatus failed = install(c);
  EXPECT_EQ(failed.state, DownloadState::failed);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->code, "checksumMismatch");
  EXPECT_FALSE(fs::exists(backends_ / "cuda-13.4"));
  EXPECT_FALSE(manager_->downloads().running());
  // The hardware is probed again only after a successful install.
  EXPECT_EQ(runs_in(llama_log_), 0u);
}

TEST_F(ComponentInstallTest, ABackendRefreshesTheHardwareReport) {
  default_llama_server();
  const DownloadStatus done = install(served_component(ComponentKind::backend, tar_gz({{"llama/llama-server", "x"}})));
  EXPECT_EQ(done.state, DownloadState::done);
  // The archive holds `llama/llama-server`, and the file lands directly in the component's folder
  // without that leading folder.
  EXPECT_TRUE(fs::exists(backends_ / "cuda-13.4" / "llama-server"));
  EXPECT_GE(runs_in(llama_log_), 2u) << "the default build listed its devices and version again";
  EXPECT_EQ(restarts(), 0) << "the server wasn't in error";
}

TEST_F(ComponentInstallTest, AComponentWithoutAKnownDigestIsRefused) {
  Component c = served_component(ComponentKind::runtime, tar_gz({{"python/bin/python3", "py"}}));
  c.files[0].sha256 = std::string(64, '0');
  // This refusal comes before any task starts, yet it still publishes a failed record, so the wait
  // inside `install` ends at once instead of running into its timeout.
  const DownloadStatus refused = install(c);
  EXPECT_EQ(refused.state, DownloadState::failed);
  EXPECT_EQ(refused.error->code, "badRequest");
  EXPECT_FALSE(fs::exists(backends_ / "python-3.13.14"));
  EXPECT_FALSE(manager_->downloads().running());
}

// An add-on that needs a runtime component: the component comes through the
// same download as any other, and the add-on is recorded only once it's there.
class AddonRuntimeTest : public ComponentInstallTest {
 protected:
  static addons::InstallRequest remote_needing(const Component& runtime) {
    addons::Item item;
    item.id = "notebook";
    item.version = "1";
    item.publisher = "Someone";
    item.text["en"] = addons::ItemText{"Notebook", "", "", {}, {}};
    // The item asks for the family `python`, while the request carries the exact component to
    // fetch, so a test can vary the component without touching the item.
    item.provides = {addons::RemoteServerPart{"nb", "http://127.0.0.1:1/mcp", addons::RemoteAuth::none, {}},
                     addons::RuntimePart{"python"}};
    return addons::InstallRequest{
        item, "Notebook", std::nullopt, runtime, addons::remote_server_entry(item, "en"), std::nullopt};
  }

  Result<void> install_addon(addons::InstallRequest request) {
    auto install = manager_->addons().install(std::move(request), runtime_.blocking_pool());
    return async::wait_on(runtime_.executor(), std::move(install));
  }

  // Reads the registry from disk rather than asking the manager, so it shows what was really
  // saved. A registry that can't be loaded counts as nothing recorded.
  std::optional<addons::Got> recorded() {
    Result<addons::Registry> registry = addons::Registry::load(root_ / "data" / "addons");
    if (!registry || !registry->items.contains("notebook")) return std::nullopt;
    return registry->items.at("notebook");
  }

  bool server_configured() {
    // The add-on's server is stored under its id with `zq-` in front, so `notebook` becomes
    // `zq-notebook`.
    Result<std::optional<McpServerView>> entry = home::find_mcp_server(root_ / "codex", "zq-notebook");
    return entry && entry->has_value();
  }

  std::size_t download_records() {
    std::lock_guard lock(mutex_);
    return downloads_.size();
  }
};

TEST_F(AddonRuntimeTest, TheRuntimeIsInstalledBeforeTheAddOnIsRecorded) {
  const Component python = served_component(ComponentKind::runtime, tar_gz({{"python/bin/python3", "py"}}));
  ASSERT_TRUE(manager_->components().can_fetch_component(python));
  const Result<void> installed = install_addon(remote_needing(python));
  ASSERT_TRUE(installed) << installed.error().full_text();

  // Returns at once: the add-on's install waits for the component's, which publishes its final
  // record before it returns.
  const DownloadStatus done = final_download();
  EXPECT_EQ(done.model_id, "python-3.13.14");
  EXPECT_EQ(done.component, DownloadComponent::runtime);
  EXPECT_EQ(done.state, DownloadState::done);
  EXPECT_TRUE(fs::exists(backends_ / "python-3.13.14" / ".installed"));
  EXPECT_FALSE(manager_->downloads().running());
  ASSERT_TRUE(recorded());
  EXPECT_EQ(recorded()->runtime, "python-3.13.14");
  EXPECT_TRUE(server_configured());

  // Installing again finds the runtime in place and fetches nothing.
  const std::size_t records = download_records();
  ASSERT_TRUE(install_addon(remote_needing(python)));
  EXPECT_EQ(download_records(), records);
  EXPECT_EQ(recorded()->runtime, "python-3.13.14");
}

TEST_F(AddonRuntimeTest, ARuntimeThatDoesNotArriveRecordsNothing) {
  struct Case {
    const char* name;
    std::function<void(Component&)> change;
    bool slot_taken;
    std::string code;
    std::string detail;
  };
  // In the second case the digest is right and the archive arrives, but the family lookup after
  // the install doesn't find `python-9.9`, which gives the `io` problem. The others stop at the
  // digest comparison, at pinning and at the occupied slot.
  const std::vector<Case> cases = {
      {"wrong digest", [](Component& c) { c.files[0].sha256 = sha256_hex("something else"); }, false,
       "checksumMismatch", ""},
      {"not a catalog version", [](Component& c) { c.id = "python-9.9"; }, false, "io",
       "python-9.9 was downloaded but isn't there"},
      {"unknown digest", [](Component& c) { c.files[0].sha256 = std::string(64, '0'); }, false, "badRequest",
       "no component 'python-3.13.14' for this platform"},
      {"another download runs", [](Component&) {}, true, "downloadInProgress", ""},
  };
  const Component served = served_component(ComponentKind::runtime, tar_gz({{"python/bin/python3", "py"}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so one change doesn't leak into the next.
    Component python = served;
    c.change(python);
    if (c.slot_taken) {
      ASSERT_TRUE(manager_->downloads().begin(DownloadPlan{"model", "model.gguf", {}, {1}}));
    }
    const Result<void> installed = install_addon(remote_needing(python));
    // Released before the checks, which expect that no download is running.
    if (c.slot_taken) manager_->downloads().end();
    ASSERT_FALSE(installed);
    const Problem problem = Problem::from_error(installed.error());
    EXPECT_EQ(problem.code, c.code);
    if (!c.detail.empty()) {
      EXPECT_EQ(problem.detail, c.detail);
    }
    // The registry and the agent's configuration are checked separately, because a half-finished
    // add-on could show up in either one.
    EXPECT_FALSE(recorded());
    EXPECT_FALSE(server_configured());
    EXPECT_FALSE(manager_->downloads().running());
    // The cases share one manager and one folder, so a runtime left behind here would be found by
    // the next case, which would then skip its download and succeed.
    EXPECT_FALSE(fs::exists(backends_ / "python-3.13.14" / ".installed"));
  }
}

}  // namespace
}  // namespace zqv::runtime
