// The hardware report and its caches, graphics-card advice, the GPU memory
// check after a start, and the diagnostics report.
#include <chrono>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-records/state/fit.hpp"
#include "zqv-runtime/components/catalog_ops.hpp"
#include "zqv-runtime/hardware/diagnostics.hpp"
#include "zqv-runtime/hardware/gpu_offer.hpp"
#include "zqv-runtime/hardware/nvidia.hpp"
#include "zqv-runtime/hardware/probe.hpp"
#include "zqv-runtime/manager/component_setup/components.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime {
namespace {

using async::Task;

// The age must be below this: an answer 29 seconds old is reused, one of exactly 30 seconds is
// asked for again.
constexpr std::chrono::seconds kAdapterReuse{30};
constexpr std::chrono::seconds kGpuMemoryDelay{8};

// The parameters live in the frame, so the object and both callbacks last through the delay.
// `still_current` is asked after the check, since the server may have been restarted or stopped
// while it waited.
Task<void> gpu_memory_in_background(std::shared_ptr<const void> keep, std::function<bool()> still_current,
                                    std::function<void(Problem)> warn) {
  auto check = hardware::gpu_memory_check(kGpuMemoryDelay, hardware::GpuQuery{});
  std::optional<Problem> warning = co_await std::move(check);
  if (warning && still_current()) warn(std::move(*warning));
  (void)keep;
}

}  // namespace

Task<Result<Hardware>> Components::probe_hardware(bool fresh, std::optional<async::CancelToken> token) {
  if (!fresh) {
    // The lock covers the cache lookup and is released before the awaits below. A coroutine may
    // resume on another thread, and a std::mutex must be unlocked by the thread that locked it.
    std::lock_guard lock(mutex_);
    if (hardware_) co_return *hardware_;
  }
  hardware::ProbeTargets targets;
  targets.default_server = places_.folders.default_backend_binary_path("llama-server");
  targets.backends = hardware::installed_backend_servers(places_.folders, platform_entries());
  Task<Result<hardware::HardwareProbe>> probe = hardware::probe_hardware(std::move(targets), hardware::machine_facts);
  // Two layers: the outer optional stays empty when the token was cancelled first, and the Result
  // inside it says how the probe itself went. Without a token the outer one is always filled.
  std::optional<Result<hardware::HardwareProbe>> done;
  if (token) {
    auto raced = async::until_cancelled(*token, std::move(probe));
    done = co_await std::move(raced);
  } else {
    done = co_await std::move(probe);
  }
  if (!done) co_return fail(Problem("cancelled").into_error());
  // A cancelled or failed probe returns before the caches are touched, so an earlier report stays
  // in use.
  if (!*done) co_return fail(std::move(*done).error());

  hardware::HardwareProbe& result = **done;
  std::lock_guard lock(mutex_);
  // Copied here because the same report is moved out as the return value below.
  hardware_ = result.hardware;
  runtime_version_ = std::move(result.version);
  // Drops the stored card list too, so the next advice asks for it anew, even within the reuse
  // time.
  adapters_.reset();
  co_return std::move(result.hardware);
}

std::optional<std::string> Components::runtime_version() const {
  std::lock_guard lock(mutex_);
  return runtime_version_;
}

Task<std::optional<GpuOffer>> Components::graphics_card_help() {
  // With the device set to the CPU, no advice is due, and this returns before any probe or query.
  if (settings_.settings().runtime.device == "cpu") co_return std::nullopt;
  auto cached = probe_hardware(false, std::nullopt);
  Result<Hardware> hardware = co_await std::move(cached);
  if (!hardware) co_return std::nullopt;
  const std::vector<ComponentRow> rows = list_components();

  std::optional<std::vector<server::GpuRow>> adapters;
  {
    std::lock_guard lock(mutex_);
    // The time is compared together with adapters_ under one lock. Before the first query
    // adapters_ is empty, so what adapters_at_ holds then doesn't matter.
    const auto age = std::chrono::steady_clock::now() - adapters_at_;
    if (adapters_ && age < kAdapterReuse) adapters = adapters_;
  }
  if (!adapters) {
    auto query = hardware::query_nvidia_gpus(hardware::GpuQuery{});
    std::optional<std::vector<server::GpuRow>> answered = co_await std::move(query);
    // No answer is stored as an empty list, so a machine where the query fails isn't asked again
    // on each call within the reuse time.
    adapters = answered.value_or(std::vector<server::GpuRow>{});
    std::lock_guard lock(mutex_);
    adapters_ = adapters;
    adapters_at_ = std::chrono::steady_clock::now();
  }
  co_return hardware::gpu_offer(hardware->devices, *adapters, rows);
}

void Components::spawn_gpu_memory_probe(std::function<bool()> still_current, std::function<void(Problem)> warn) {
  if (!runtime_) return;
  async::spawn(runtime_->executor(), gpu_memory_in_background(keep_(), std::move(still_current), std::move(warn)),
               {"[runtime] ", "GPU memory check"});
}

Task<Result<hardware::Diagnostics>> Components::diagnostics() {
  hardware::DiagnosticsFacts facts;
  auto cached = probe_hardware(false, std::nullopt);
  // A failed probe leaves the hardware out and the report goes on.
  if (Result<Hardware> hardware = co_await std::move(cached)) facts.hardware = std::move(hardware).value();
  auto query = hardware::query_nvidia_gpus(hardware::GpuQuery{});
  facts.nvidia = co_await std::move(query);

  std::function<Task<ServerFacts>()> server_side;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock, then called and awaited without it.
    server_side = local_.diagnostics;
  }
  if (server_side) {
    auto asked = server_side();
    ServerFacts server = co_await std::move(asked);
    facts.server.argv = std::move(server.argv);
    facts.server.log_lines = std::move(server.log_lines);
    facts.server.props = std::move(server.props);
    facts.server.active = std::move(server.active);
    facts.server.bench_error = std::move(server.bench_error);
    facts.server.shim_stats = std::move(server.shim_stats);
    facts.server.secrets = std::move(server.secrets);
  }
  // The served model and the last benchmark failure, when the server side didn't say.
  if (!facts.server.active && hooks_.active_model) facts.server.active = hooks_.active_model();
  // Asked just when the server side gave no problem of its own.
  if (!facts.server.bench_error && hooks_.bench_problem) facts.server.bench_error = hooks_.bench_problem();
  // Has to follow the block above, where assigning the server's secrets replaces the whole list.
  // It also runs when there is no server side.
  facts.server.secrets.push_back(places_.shim_key);

  // Read after the probe above, which may have been the one to set it. This takes mutex_ itself,
  // so the lock must not be held here.
  facts.runtime_version = runtime_version();
  facts.bench = read_bench_file(places_.folders.bench_file_path());
  facts.shim_url = places_.shim_address;
  facts.paths = {places_.folders.root, places_.codex_home, places_.folders.root / "runtime",
                 places_.folders.workspace_dir_path(), settings_.models_dir()};
  // The report's secrets are taken out of its JSON, every text of it, which
  // reads back as the record it was written from.
  co_return json::from_value<hardware::Diagnostics>(hardware::diagnostics_report(facts));
}

}  // namespace zqv::runtime
