/*
 * Takes a model from its files on disk to a healthy llama-server that the shim sends requests to.
 * start_local_server first plans the memory and turns down a model that can't fit, then spawns the
 * process, waits for its health, and publishes the route and the agent's configuration, in that
 * order, so that nothing points at a server that isn't up. LaunchRecords is the state shared
 * between starts and status reads, behind one mutex: finished and running measurements, and the
 * summary, arguments and output of the latest launch. A Measuring is one caller's turn to run a
 * measurement; others asking for the same key wait on it.
 */
#include "zqv-runtime/manager/local_server/detail/local_start.hpp"

#include <algorithm>

#include "codex-responses-shim/server/routes.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/home/custom_models.hpp"
#include "zqv-runtime/home/gguf_header.hpp"
#include "zqv-runtime/manager/detail/memory_plan.hpp"
#include "zqv-runtime/manager/local_server/detail/model_fit.hpp"
#include "zqv-runtime/server/launch_args.hpp"
#include "zqv-runtime/server/placement_probe.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime {
namespace {

using namespace std::chrono_literals;
// Applies to each spawn attempt by itself: 15 minutes for the server to load the model and report
// healthy.
constexpr std::chrono::seconds kHealthLimit{900};
// The second attempt is for a port that was taken; other failures end the start at the first.
constexpr int kSpawnAttempts = 2;

Failure cancelled() { return fail("cancelled"); }

// Some builds of llama-fit-params say only that they couldn't load the
// model: a file cut short (since it was added) is named as such.
Error refined_measure_failure(const FitSubject& subject, Error error) {
  // The tensor check reads the file again, so it is kept to an added model whose measurement
  // failed with "placementFailed"; other errors pass through untouched.
  if (!subject.model.custom || !subject.weights || Problem::from_error(error).code != "placementFailed") return error;
  const std::filesystem::path& file = subject.weights->path;
  // The check may also fail for reasons other than a short file. Those don't replace the measuring
  // program's own error.
  if (Result<void> whole = home::check_gguf_tensor_data(file); !whole && home::gguf_cut_short(whole.error())) {
    return home::gguf_refusal(file, whole.error());
  }
  return error;
}

// Turns the two verdicts that rule a start out into errors carrying the needed and available MiB.
// The other verdicts, a spill into RAM among them, pass.
Result<void> refuse_verdict(const FitVerdict& verdict) {
  if (const auto* more = std::get_if<NeedsMoreRam>(&verdict)) {
    return fail(Problem("needsMoreRam")
                    .with_u64_param("needMib", more->need_mib)
                    .with_u64_param("haveMib", more->have_mib)
                    .into_error());
  }
  if (const auto* wont = std::get_if<WontFit>(&verdict)) {
    return fail(Problem("wontFit")
                    .with_u64_param("needMib", wont->need_gpu_mib)
                    .with_u64_param("haveMib", wont->have_gpu_mib)
                    .into_error());
  }
  return {};
}

// The next start stops the server by this file should the app die first;
// without it that clean-up can't happen, so a failure is worth a line.
void write_pid_file(const std::filesystem::path& file, pid_t pid) {
  std::error_code ec;
  // The error code is left unread on purpose: without the folder the open below fails, and that
  // failure is the one logged.
  std::filesystem::create_directories(file.parent_path(), ec);
  Result<void> written = [&]() -> Result<void> {
    ZQV_TRY(auto out, fs::open_file(file, fs::Open::create_or_replace));
    ZQV_CHECK(out.write_all(std::to_string(pid)));
    return out.close();
  }();
  if (!written) {
    log::write("[runtime] ", "couldn't write the llama-server pid file {}: {}", text::path_text(file),
               written.error().full_text());
  }
}

std::optional<SamplingPresets> route_presets(const ModelEntry& entry,
                                             const std::optional<SamplingOverrides>& overrides) {
  // An untuned entry gets no presets even when overrides are passed in; for a tuned one the
  // overrides replace both presets together.
  if (!entry.tuned) return std::nullopt;
  if (overrides) return SamplingPresets{overrides->precise, overrides->prose};
  return entry.sampling;
}

}  // namespace

// Gives one of three answers under a single lock: the stored plan, a receiver for the result of a
// run in progress, or a Measuring that makes the caller the one to run it. The caller holding a
// Measuring must finish or drop it, since later askers for the key wait until then.
std::variant<MemoryPlan, LaunchRecords::MeasuredLater, LaunchRecords::Measuring> LaunchRecords::measure(
    const std::string& key) {
  std::lock_guard lock(mutex_);
  if (const auto known = measurements_.find(key); known != measurements_.end()) return known->second;
  if (const auto running = measuring_.find(key); running != measuring_.end()) {
    auto [sender, receiver] = async::make_oneshot<Result<MemoryPlan>>();
    running->second.push_back(std::move(sender));
    return std::move(receiver);
  }
  // Marks the key as running, with no waiters yet, before the lock is released. Two callers
  // arriving together therefore can't both be told to measure.
  measuring_.try_emplace(key);
  return Measuring(*this, key);
}

// Consumes the turn: records_ is emptied first, so the destructor that runs afterwards has nothing
// left to release.
void LaunchRecords::Measuring::finish(const Result<MemoryPlan>& plan) && {
  LaunchRecords* records = std::exchange(records_, nullptr);
  std::vector<async::OneshotSender<Result<MemoryPlan>>> waiters;
  {
    std::lock_guard lock(records->mutex_);
    // Only a success is remembered. A failure still goes to those waiting now, but the next ask
    // for the key runs the program again.
    if (plan) records->measurements_.insert_or_assign(key_, *plan);
    if (const auto running = records->measuring_.find(key_); running != records->measuring_.end()) {
      // The senders are moved out and used after the block, so that nothing a waiter does on
      // waking can meet the held mutex.
      waiters = std::move(running->second);
      records->measuring_.erase(running);
    }
  }
  for (auto& waiter : waiters) std::move(waiter).send(plan);
}

// Reached with records_ still set when the turn was given up without a result, as after a
// cancelled run. Erasing the key lets the next caller of measure take a turn; leaving it would
// make later askers wait for a result that can't come.
LaunchRecords::Measuring::~Measuring() {
  if (!records_) return;
  std::vector<async::OneshotSender<Result<MemoryPlan>>> waiters;
  {
    std::lock_guard lock(records_->mutex_);
    if (const auto running = records_->measuring_.find(key_); running != records_->measuring_.end()) {
      waiters = std::move(running->second);
      records_->measuring_.erase(running);
    }
  }
  // Dropped unsent: each waiter's receive fails, and it measures itself.
}

// Drops finished plans alone. Runs in progress keep their entry in measuring_, so their waiters
// still get an answer.
void LaunchRecords::forget_measurements() {
  std::lock_guard lock(mutex_);
  measurements_.clear();
}

// Both are replaced under one lock, so the stored summary and arguments belong to the same
// attempt.
void LaunchRecords::store_launch(LaunchSummary summary, std::vector<std::string> args) {
  std::lock_guard lock(mutex_);
  launch_ = std::move(summary);
  args_ = std::move(args);
}

// The lines are shared with the process rather than copied, so they keep growing while it loads
// and stay readable after a failed launch has been stopped.
void LaunchRecords::store_output(std::shared_ptr<server::OutputLines> output) {
  std::lock_guard lock(mutex_);
  output_ = std::move(output);
}

void LaunchRecords::set_running(std::optional<RunningServerInfo> running) {
  std::lock_guard lock(mutex_);
  running_ = std::move(running);
}

std::optional<RunningServerInfo> LaunchRecords::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

std::vector<std::string> LaunchRecords::output_lines() const {
  std::lock_guard lock(mutex_);
  return output_ ? output_->recent(server::OutputLines::kCapacity) : std::vector<std::string>{};
}

std::optional<LaunchSummary> LaunchRecords::launch() const {
  std::lock_guard lock(mutex_);
  return launch_;
}

std::vector<std::string> LaunchRecords::last_args() const {
  std::lock_guard lock(mutex_);
  return args_;
}

std::string served_model_label(const ModelEntry& entry) { return entry.display_name + " (" + entry.quant + ")"; }

// For example "Mine · Q4", or plain "Mine" for an entry without a quant, which keeps a dangling
// dot out of the status view.
std::string display_label(const ModelEntry& entry) {
  return entry.quant.empty() ? entry.display_name : entry.display_name + " \u00b7 " + entry.quant;
}

// The person's own number wins and isn't capped. Otherwise performance cores are preferred to
// physical ones and limited to the usable cores: 8 performance cores, 16 physical and 6 usable
// give 6. With nothing known the result is empty.
std::optional<std::uint64_t> launch_thread_count(std::optional<std::uint64_t> chosen, const Hardware& hardware,
                                                 std::optional<std::uint64_t> usable_cores) {
  if (chosen) return chosen;
  const std::optional<std::uint64_t> machine =
      hardware.performance_cores ? hardware.performance_cores : hardware.physical_cores;
  if (machine && usable_cores) return std::min(*machine, *usable_cores);
  return machine ? machine : usable_cores;
}

// The host and the records are held by reference across every suspension, so both must outlive the
// task; the id and the token are copied into its frame. On success the caller becomes the owner of
// the running process.
async::Task<Result<StartedServer>> start_local_server(LocalServerHost& host, LaunchRecords& records,
                                                      std::string model_id, async::CancelToken token) {
  ZQV_CO_TRY(const ModelView model, host.find_model(model_id));
  const ModelEntry& entry = model.entry;
  ZQV_CO_TRY(check_agent_context(entry));
  const Settings settings = host.settings();
  const RuntimeSettings& runtime = settings.runtime;
  // The user's sampling replaces a tuned entry's own.
  const std::optional<SamplingOverrides> overrides = entry.tuned ? settings.sampling : std::nullopt;
  const RuntimeFolders& folders = host.folders();
  const FitSubject subject = read_fit_subject(folders, model, folders.models_dir_path(settings));
  // Missing weights end the start, while a missing projector doesn't: the model is then served
  // without one.
  if (!subject.weights) {
    co_return fail(Problem("modelNotDownloaded").with_string_param("name", entry.display_name).into_error());
  }
  const std::filesystem::path model_path = subject.weights->path;
  const std::optional<FileOnDisk>& projector = subject.projector;

  host.set_server_state(Starting{Step::probing}, std::nullopt);
  // The outer optional is empty when the token was cancelled; the inner result is the probe's own
  // success or failure. The other until_cancelled calls below read the same way.
  auto probed = co_await async::until_cancelled(token, host.probe_hardware());
  if (!probed) co_return cancelled();
  if (!*probed) co_return fail(std::move(*probed).error());
  const Hardware hardware = std::move(*probed).value();

  // An invalid choice ends the start here. An empty device means the processor alone, and the
  // backend is then empty too.
  ZQV_CO_TRY(const std::optional<Device> device, validate_device_choice(hardware, runtime));
  const std::optional<std::string> backend = device ? device->runtime : std::nullopt;

  // The plan may come back with fewer slots than were asked for, so everything below must use
  // planned->shape and not the shape passed in.
  Result<PlannedFit> planned =
      co_await plan_fit(folders, records, subject, hardware, device, serving_shape(subject, runtime, device));
  if (!planned) co_return fail(refined_measure_failure(subject, std::move(planned).error()));
  const Shape shape = planned->shape;
  MemoryPlan plan = std::move(planned->plan);
  ZQV_CO_TRY(refuse_verdict(plan.verdict));

  std::optional<Placement> placement;
  // A placement is worked out only when the model is split between a device and RAM; the other
  // verdicts leave nothing to divide.
  if (std::holds_alternative<FitsWithSpill>(plan.verdict) && device) {
    // Holds what a placement depends on, so that a change of device memory, slots, context or
    // runtime version makes a different key and an old placement isn't taken for it.
    const PlacementKey key{placement_model_identity(entry, model_path.string()),
                           device->id,
                           device->total_mib,
                           shape.slots,
                           shape.ctx_per_slot,
                           shape.kv,
                           shape.margin_mib,
                           host.runtime_version()};
    const std::filesystem::path cache = folders.placements_file_path();
    placement = lookup_placement(cache, key);
    if (!placement) {
      host.set_server_state(Starting{Step::fitting}, std::nullopt);
      const auto program = folders.backend_binary_path(backend, "llama-fit-params");
      auto probe =
          co_await async::until_cancelled(token, server::probe_placement(program, model_path, key, plan.weights_mib));
      if (!probe) co_return cancelled();
      if (*probe) {
        ZQV_CO_TRY(store_placement(cache, key, **probe));
        placement = std::move(**probe);
      } else if (token.is_cancelled()) {
        co_return fail(std::move(*probe).error());
      } else {
        log::write("[runtime] ", "llama-fit-params failed ({}); llama-server will place the model itself",
                   probe->error().full_text());
      }
    }
    // The probe's numbers replace the planned ones, so that the RAM check, the launch and the
    // served model all speak of the same split.
    if (placement) plan.verdict = FitsWithSpill{placement->gpu_mib, placement->spilled_mib};
  }

  const bool shares_host_ram = device && device->unified && device->backend != "MTL";
  // Free RAM is read here, after the slow measuring, and not taken from the earlier hardware
  // probe, because it may have changed meanwhile.
  ZQV_CO_TRY(check_free_ram(plan.verdict, shares_host_ram, host.available_ram_mib()));

  const std::optional<std::uint64_t> threads = launch_thread_count(runtime.threads, hardware, host.usable_cores());
  host.set_server_state(Starting{Step::loading}, std::nullopt);
  // One key for the whole start: the server is spawned with it and the shim's route carries it, so
  // the two have to stay the same value across attempts.
  const std::string key = crypto::random_hex(24);
  std::optional<server::ServerProcess> process;
  std::optional<Error> last_error;
  // Runs until a healthy process is kept. With both ports taken, attempt 3 exceeds the limit of 2
  // and returns the error of the second.
  for (int attempt = 1; !process; ++attempt) {
    if (attempt > kSpawnAttempts) co_return fail(last_error ? *last_error : Problem("serverExited").into_error());
    // Picked anew for each attempt, since another program can take the port between this call and
    // the server binding it.
    ZQV_CO_TRY(std::uint16_t port, server::pick_free_loopback_port());

    server::ServerLaunchPlan launch;
    launch.threads = threads;
    launch.placement = plan.verdict;
    launch.reasoning_budget_override = runtime.reasoning_budget;
    launch.fit_target_mib = shape.margin_mib;
    launch.slots = shape.slots;
    launch.ctx_per_slot = shape.ctx_per_slot;
    launch.kv = shape.kv;
    // A plain pointer into the model held by this coroutine's frame, which outlives the launch
    // plan.
    launch.model = &entry;
    launch.sampling_overrides = overrides;
    launch.model_path = model_path;
    launch.device = device ? std::optional<std::string>(device->id) : std::nullopt;
    if (placement) launch.fit_args = placement->args;
    launch.cpu_mask = hardware.performance_cpu_mask;
    if (projector) launch.projector_path = projector->path;
    launch.idle_sleep_secs = runtime.idle_unload_secs;
    launch.port = port;
    launch.block_zero_on_cpu = runtime.gdn_workaround;
    std::vector<std::string> args = server::build_server_args(launch);

    LaunchSummary summary;
    summary.threads = threads;
    summary.model_label = display_label(entry);
    summary.model_path = model_path;
    if (placement) summary.placement_args = placement->args;
    summary.kv = shape.kv;
    summary.device = launch.device;
    summary.backend = backend;
    // Stored before the spawn, so that the arguments can be looked up even when the program
    // doesn't start. They are copied here because the spawn takes them by move.
    records.store_launch(std::move(summary), args);

    const auto program = folders.backend_binary_path(backend, "llama-server");
    ZQV_CO_TRY(server::ServerProcess spawned,
               server::spawn_llama_server(host.executor(), program, std::move(args), {}, key, port));
    // The output and the pid file are recorded before the long health wait: the lines can be
    // followed during loading, and a server orphaned in that time can still be found.
    records.store_output(spawned.output);
    write_pid_file(folders.pid_file_path(), spawned.child.id());

    auto healthy = co_await async::until_cancelled(token, server::wait_for_health(spawned, kHealthLimit, host.http()));
    if (healthy && *healthy) {
      process = std::move(spawned);
      break;
    }
    // The output has to be read before the process is moved into the stop below.
    const bool port_taken = server::mentions_port_conflict(spawned.output->recent(20));
    co_await server::stop_server_process(std::move(spawned));
    // Each failed attempt is stopped before its reason is looked at, so no path leaves a server
    // running. The token is asked again because a cancelled wait can also come back as a health
    // failure.
    if (!healthy || token.is_cancelled()) co_return cancelled();
    if (!port_taken) co_return fail(std::move(*healthy).error());
    last_error = std::move(*healthy).error();
  }

  std::vector<Problem> warnings;
  auto props = co_await server::read_props(host.http(), *process);
  if (props) {
    for (Problem& drift : server::check_sampling_drift(*props, entry, overrides)) warnings.push_back(std::move(drift));
  } else {
    // Unreadable properties don't undo a healthy start; they cost the sampling check and become a
    // warning.
    warnings.push_back(Problem("propsUnreadable").with_detail(props.error().full_text()));
  }
  const bool vision = server::props_vision(projector.has_value(), props ? &*props : nullptr);

  host.set_local_upstream(
      shim::local_server_route(process->port, key, shape.slots, shape.ctx_per_slot,
                               shim::sampling_preset_routes(entry.server_alias, route_presets(entry, overrides))));
  Result<std::vector<Problem>> configured =
      host.set_served_model({served_model_label(entry), shape.ctx_per_slot, entry.max_context, vision});
  if (!configured) {
    // The server is healthy but won't be used: stop it rather than leave it running.
    co_await server::stop_server_process(std::move(*process));
    co_return fail(std::move(configured).error());
  }
  for (Problem& warning : *configured) warnings.push_back(std::move(warning));

  // The memory probe is for a CUDA device with memory of its own; a unified one is left out.
  if (device && device->backend == "CUDA" && !device->unified) host.spawn_gpu_memory_probe();

  ModelFit served;
  served.label = display_label(entry);
  served.vision = vision;
  served.context_window = shape.ctx_per_slot;
  served.slots = shape.slots;
  if (device) served.device = device->name + " (" + device->id + ")";
  served.verdict = plan.verdict;
  served.placement = placement;
  served.warnings = std::move(warnings);
  co_return StartedServer{std::move(served), std::move(*process)};
}

}  // namespace zqv::runtime
