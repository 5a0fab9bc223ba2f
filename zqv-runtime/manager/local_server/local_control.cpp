/*
 * Keeps at most one local model source served at a time by running starts, stops, the exit watch
 * and the benchmark as tasks that take turns on server_lock_. A restart stops the old server, then
 * starts a local one or checks an outside endpoint, and publishes the outcome through the host.
 * Two signals retire old work: the start token cancels a start that a newer one replaces, and
 * generation_ tells an exit watch that its server is no longer current. process_ is changed only
 * while the lock is held, and is empty for an outside endpoint.
 */
#include "zqv-runtime/manager/local_server/detail/local_control.hpp"

#include <sys/types.h>

#include <charconv>
#include <chrono>
#include <limits>

#include "codex-responses-shim/server/routes.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/net/address.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-runtime/home/hardware_probe.hpp"
#include "zqv-runtime/manager/detail/endpoints.hpp"
#include "zqv-runtime/manager/detail/memory_plan.hpp"
#include "zqv-runtime/server/bench.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime {
namespace {

using namespace std::chrono_literals;

// The error_code overload keeps a failed removal from throwing; a file that is already gone is no
// error.
void remove_pid_file(const RuntimeFolders& folders) {
  std::error_code ec;
  std::filesystem::remove(folders.pid_file_path(), ec);
}

// A clock set before 1970 gives 0, since casting a negative count to unsigned would turn -1 into
// 18446744073709551615.
std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return since.count() < 0
             ? 0
             : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The run's problem, none when it succeeded and its result was saved.
std::optional<Problem> bench_outcome(const Result<BenchResult>& run, const std::filesystem::path& file) {
  if (!run) return Problem::from_error(run.error());
  // A run that worked but couldn't be saved still counts as a problem, "io".
  if (Result<void> saved = write_bench_file(file, *run); !saved) {
    return Problem("io").with_detail(saved.error().full_text());
  }
  return std::nullopt;
}

}  // namespace

void LocalServerControl::spawn(async::Task<void> task, const char* name) {
  // The control and the host stay alive while the task runs.
  auto run = [](std::shared_ptr<LocalServerControl>, std::shared_ptr<void>,
                async::Task<void> inner) -> async::Task<void> { co_await std::move(inner); };
  // The lambda captures nothing and takes everything as parameters, because parameters live in the
  // coroutine frame while the closure is gone once this function returns. shared_from_this needs
  // the control to be owned by a shared_ptr.
  async::spawn(host_.executor(), run(shared_from_this(), host_.keep_alive(), std::move(task)), {"[runtime] ", name});
}

// Cancelling the old source and putting a new one in its place happen under one lock, so of all
// tokens handed out here only the latest can still be live.
async::CancelToken LocalServerControl::renew_start_token() {
  std::lock_guard lock(token_mutex_);
  start_.cancel();
  start_ = async::CancelSource();
  return start_.token();
}

void LocalServerControl::request_restart() {
  async::CancelToken token = renew_start_token();
  // The old route is dropped and the probing state shown at once, before the task gets the lock,
  // which an earlier start may still hold.
  if (!std::holds_alternative<NoSource>(host_.settings().source)) {
    host_.set_local_upstream({});
    host_.set_server_state(Starting{Step::probing}, std::nullopt);
  }
  spawn(restart_with(std::move(token)), "local server restart");
}

async::Task<void> LocalServerControl::restart() { co_await restart_with(renew_start_token()); }

async::Task<void> LocalServerControl::stop_running() {
  // With an outside endpoint or nothing started there is no process, and the pid file is left
  // alone. Callers hold server_lock_.
  if (!process_) co_return;
  // The process is moved out and its record cleared before the wait, so nobody reads the port and
  // key of a server that is being stopped.
  server::ServerProcess running = std::move(*process_);
  process_.reset();
  records_.set_running(std::nullopt);
  co_await server::stop_server_process(std::move(running));
  // Removed only after the stop: if the runtime dies during it, the file still leads
  // stop_leftover_server to the process.
  remove_pid_file(host_.folders());
}

async::Task<void> LocalServerControl::restart_with(async::CancelToken token) {
  // The token is checked after the wait for the lock. With two quick requests, the first one's
  // token is cancelled by the second, so the first returns here without touching the running
  // server.
  async::Permit permit = co_await server_lock_.acquire();
  if (token.is_cancelled()) co_return;  // a newer restart or a stop owns the state
  // A watch started with generation 4 sees 5 and ends, so the stop below isn't reported as a
  // crash.
  const std::uint64_t generation = ++generation_;
  co_await stop_running();
  host_.set_local_upstream({});

  // A copy, so the pointers taken by get_if stay valid across the awaits even when the settings
  // change.
  const Source source = host_.settings().source;
  if (std::holds_alternative<NoSource>(source)) {
    host_.set_server_state(NotConfigured{}, std::nullopt);
    co_return;
  }
  Result<ModelFit> outcome = fail("no model source");
  if (const auto* local = std::get_if<LocalSource>(&source)) {
    Result<StartedServer> started = co_await start_local_server(host_, records_, local->model, token);
    if (started) {
      process_ = std::move(started->process);
      const auto launch = records_.launch();
      records_.set_running(RunningServerInfo{process_->port, process_->key, launch ? launch->backend : std::nullopt});
      outcome = std::move(started->served);
    } else {
      outcome = fail(std::move(started).error());
    }
  } else if (const auto* external = std::get_if<ExternalSource>(&source)) {
    outcome = co_await connect_endpoint(*external, token);
  }

  // A start that succeeds just as it is cancelled still counts as served; whoever cancelled it is
  // waiting for the lock and stops the server next.
  if (outcome) {
    host_.set_server_state(Ready{}, std::move(outcome).value());
    if (process_) spawn(watch_exit(generation), "local server exit watch");
  } else if (!token.is_cancelled()) {
    host_.set_local_upstream({});
    host_.set_server_state(ServerError{Problem::from_error(outcome.error())}, std::nullopt);
  }
}

async::Task<void> LocalServerControl::shutdown() {
  {
    // Cancelled before waiting for the lock, so a start under way gives up early instead of
    // holding the lock to its end. The mutex is released before the coroutine suspends.
    std::lock_guard lock(token_mutex_);
    start_.cancel();
  }
  async::Permit permit = co_await server_lock_.acquire();
  ++generation_;
  co_await stop_running();
  host_.set_local_upstream({});
  const bool no_source = std::holds_alternative<NoSource>(host_.settings().source);
  host_.set_server_state(no_source ? ServerState(NotConfigured{}) : ServerState(Stopped{}), std::nullopt);
}

// Checks the endpoint by asking for its model list, then points the shim at it. Errors go back to
// restart_with, which clears the route and shows them.
async::Task<Result<ModelFit>> LocalServerControl::connect_endpoint(ExternalSource source, async::CancelToken token) {
  host_.set_server_state(Starting{Step::connecting}, std::nullopt);
  ZQV_CO_TRY(const std::string address, normalize_endpoint_url(source.base_url));
  std::optional<std::string> key;
  if (auto origin = net::normalize_http_url(address)) key = host_.endpoint_key(*origin);

  http::Request request;
  request.url = address + "/v1/models";
  request.timeouts.connect = 10s;
  request.timeouts.overall = 10s;
  if (key) request.headers.set("Authorization", "Bearer " + *key, true);
  // Two layers: the outer value is empty when the token was cancelled first, the inner Result
  // tells whether the request itself worked.
  auto answer = co_await async::until_cancelled(token, host_.http().fetch(std::move(request)));
  if (!answer) co_return fail("cancelled");
  if (!*answer) {
    co_return fail(Problem("endpointUnreachable")
                       .with_string_param("url", address)
                       .with_detail(answer->error().full_text())
                       .into_error());
  }
  const int status = (*answer)->status;
  // A refused key ends the start, while another status outside 200 to 299, such as 404, only adds
  // a warning and the endpoint is used.
  if (status == 401 || status == 403) {
    co_return fail(Problem("endpointKeyRejected")
                       .with_string_param("url", address)
                       .with_u16_param("status", static_cast<std::uint16_t>(status))
                       .into_error());
  }
  std::vector<Problem> warnings;
  // The server answers, but not as a model server should: use it, and say
  // what it answered.
  if (status < 200 || status > 299) {
    warnings.push_back(Problem("endpointAnsweredError")
                           .with_string_param("url", address)
                           .with_u16_param("status", static_cast<std::uint16_t>(status))
                           .with_detail("/v1/models answered " + std::to_string(status)));
  }

  shim::ShimRoute route;
  route.base_url = address;
  route.models = shim::sampling_preset_routes(source.model, std::nullopt);
  route.key = key;
  route.context_tokens = source.context_window;
  route.slots = 1;
  // The route is set before the agent's configuration is rewritten; if that fails, restart_with
  // takes the route away again.
  host_.set_local_upstream(std::move(route));
  ZQV_CO_TRY(std::vector<Problem> configured,
             host_.set_served_model({source.model, source.context_window, source.context_window, false}));
  for (Problem& warning : configured) warnings.push_back(std::move(warning));

  ModelFit served;
  served.label = source.model + " @ " + address;
  served.context_window = source.context_window;
  served.slots = 1;
  served.warnings = std::move(warnings);
  co_return served;
}

// Polls once a second for the server's own exit and reports it as a crash. A deliberate stop
// raises generation_ first, which ends the loop.
async::Task<void> LocalServerControl::watch_exit(std::uint64_t generation) {
  for (;;) {
    co_await async::sleep_for(1s);
    if (generation_.load() != generation) co_return;
    async::Permit permit = co_await server_lock_.acquire();
    // Checked again, since a restart may have replaced the server while this waited for the lock.
    if (generation_.load() != generation || !process_) co_return;
    auto ended = process_->child.try_wait();
    // A failed query counts as still running. The permit is released at the end of each round, so
    // restarts get their turn between polls.
    if (!ended || !*ended) continue;

    // Built before process_ is reset, because the last 12 output lines are read from it.
    const Problem crashed = Problem("serverCrashed")
                                .with_string_param("status", server::exit_status_text(**ended))
                                .with_detail(server::join_lines(process_->output->recent(12)));
    process_.reset();
    records_.set_running(std::nullopt);
    permit.release();
    remove_pid_file(host_.folders());
    host_.set_local_upstream({});
    host_.set_server_state(ServerError{crashed}, std::nullopt);
    co_return;
  }
}

Result<void> LocalServerControl::start_benchmark() {
  // A copy of the last launch, so the benchmark runs with the same model, device and placement
  // whatever changes later.
  std::optional<LaunchSummary> input = records_.launch();
  if (!input) return fail(Problem("benchNeedsModel").into_error());
  if (host_.requests_in_flight() != 0) return fail(Problem("benchBusy").into_error());
  spawn(run_benchmark(std::move(*input)), "local benchmark");
  return {};
}

// Holds the lock for the whole run, so a restart asked for meanwhile waits until llama-bench has
// ended.
async::Task<void> LocalServerControl::run_benchmark(LaunchSummary input) {
  {
    async::Permit permit = co_await server_lock_.acquire();
    ++generation_;  // the old server's exit watch ends without a report
    co_await stop_running();
    host_.set_local_upstream({});
    host_.set_server_state(Starting{Step::benchmarking}, std::nullopt);

    const RuntimeFolders& folders = host_.folders();
    auto args =
        server::bench_command_args(input.model_path, input.kv, input.device, input.placement_args, input.threads);
    const auto program = folders.backend_binary_path(input.backend, "llama-bench");
    Result<BenchResult> run =
        co_await server::run_bench(program, std::move(args), input.model_label, input.device, unix_seconds_now());
    std::optional<Problem> problem = bench_outcome(run, folders.bench_file_path());
    // A successful run stores none here and so clears the problem of an earlier one.
    std::lock_guard lock(bench_mutex_);
    bench_problem_ = std::move(problem);
  }
  // Outside the block, because restart_with takes the same lock and would wait forever on the
  // permit held above.
  co_await restart();
}

std::optional<Problem> LocalServerControl::bench_problem() const {
  std::lock_guard lock(bench_mutex_);
  return bench_problem_;
}

// Drops the saved placements and the kept measurements before asking for the restart, so that
// start finds neither. If the placements can't be removed, it returns the error and the server
// goes on as it is.
Result<void> LocalServerControl::forget_model_placement() {
  if (!records_.launch()) return fail(Problem("benchNeedsModel").into_error());
  if (host_.requests_in_flight() != 0) return fail(Problem("benchBusy").into_error());
  const Settings settings = host_.settings();
  const auto* local = std::get_if<LocalSource>(&settings.source);
  // A launch can be remembered from a local model although the source is an outside endpoint by
  // now.
  if (!local) return fail(Problem("benchNeedsModel").into_error());
  ZQV_TRY(ModelView model, host_.find_model(local->model));
  const RuntimeFolders& folders = host_.folders();
  const auto path = folders.resolve_model_file(model.entry, model.custom_model(), folders.models_dir_path(settings));
  ZQV_CHECK(
      forget_model_placements(folders.placements_file_path(), placement_model_identity(model.entry, path.string())));
  records_.forget_measurements();
  request_restart();
  return {};
}

// Accepts one positive decimal number with nothing after it: " +4312 " gives 4312, while "", "0",
// "12a" and "4294967296" (over 32 bits) give none. The plus is cut off by hand because from_chars
// refuses it.
std::optional<std::uint32_t> read_pid_text(std::string_view content) {
  std::string_view digits = text::trim(content);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint32_t pid = 0;
  const char* end = digits.data() + digits.size();
  const auto [at, error] = std::from_chars(digits.data(), end, pid);
  if (digits.empty() || error != std::errc() || at != end || pid == 0) return std::nullopt;
  return pid;
}

// The system may have given the recorded id to another program since, so a process is stopped only
// if it runs one of the llama-server binaries under these folders. A file with unusable text is
// removed as well.
void stop_leftover_server(const RuntimeFolders& folders) {
  const std::filesystem::path pid_file = folders.pid_file_path();
  Result<std::string> text = fs::read_file(pid_file);
  if (!text) return;
  const std::optional<std::uint32_t> pid = read_pid_text(*text);
  // A process id beyond what the system hands out can't be one of ours.
  if (pid && *pid <= static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max())) {
    std::vector<std::filesystem::path> programs = {folders.default_backend_binary_path("llama-server")};
    // With no backends folder the error goes into ec and the loop has no entries, leaving just the
    // default binary to compare.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folders.backends_dir(), ec)) {
      programs.push_back(folders.backend_binary_path(entry.path().filename().string(), "llama-server"));
    }
    for (const auto& program : programs) {
      if (home::stop_process_if_executable(static_cast<pid_t>(*pid), program)) {
        log::write("[runtime] ", "stopped a llama-server (pid {}) left over from a previous run", *pid);
        break;
      }
    }
  }
  remove_pid_file(folders);
}

}  // namespace zqv::runtime
