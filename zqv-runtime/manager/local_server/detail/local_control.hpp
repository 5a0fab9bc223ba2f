#pragma once
// Supervising the local model server: one restart, stop or benchmark at a
// time under the server lock, a start token that a newer request cancels,
// one server generation that every replacement raises so stale watchers
// stand down, and the watch that reports a server that exited by itself.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "zqv-core/async/cancel.hpp"
#include "zqv-core/async/semaphore.hpp"
#include "zqv-runtime/manager/local_server/detail/local_start.hpp"
#include "zqv-runtime/manager/local_server/local_host.hpp"

namespace zqv::runtime {

class LocalServerControl : public std::enable_shared_from_this<LocalServerControl> {
 public:
  explicit LocalServerControl(LocalServerHost& host) : host_(host) {}

  // Shows "starting" when a source is set, clears the upstream, and brings
  // the configured source up in the background.
  void request_restart();
  // Stops what runs and brings the configured source up; every outcome is
  // published as the server state. A newer restart or stop wins.
  async::Task<void> restart();
  // Stops the server and leaves it stopped ("notSetUp" without a source).
  async::Task<void> shutdown();

  // Refuses without a launch since start ("benchNeedsModel") or while the
  // agent waits for the model ("benchBusy"); otherwise runs the benchmark in
  // the background and starts the server again after it.
  Result<void> start_benchmark();
  async::Task<void> run_benchmark(LaunchSummary input);

  // The placements of the chosen model are measured afresh at its next start.
  Result<void> forget_model_placement();

  std::optional<LaunchSummary> launch_summary() const { return records_.launch(); }
  const LaunchRecords& records() const { return records_; }
  LaunchRecords& records() { return records_; }
  std::optional<Problem> bench_problem() const;
  std::uint64_t generation() const { return generation_.load(); }

 private:
  async::CancelToken renew_start_token();
  async::Task<void> restart_with(async::CancelToken token);
  // Under the server lock: stops the running server and removes its pid file.
  async::Task<void> stop_running();
  async::Task<Result<ModelFit>> connect_endpoint(ExternalSource source, async::CancelToken token);
  async::Task<void> watch_exit(std::uint64_t generation);
  void spawn(async::Task<void> task, const char* name);

  LocalServerHost& host_;
  async::Semaphore server_lock_{1};
  std::optional<server::ServerProcess> process_;  // under the server lock
  std::atomic<std::uint64_t> generation_{0};
  std::mutex token_mutex_;  // never held with anything else
  async::CancelSource start_;
  LaunchRecords records_;
  mutable std::mutex bench_mutex_;
  std::optional<Problem> bench_problem_;
};

// The process id a pid file holds: decimal, white space around it and a
// leading "+" allowed; none for anything else, 0 or more than 32 bits.
std::optional<std::uint32_t> read_pid_text(std::string_view text);

// Stops a server an earlier run left behind (its id in the pid file), but
// only when that process runs one of our llama-server programs; the pid
// file goes either way.
void stop_leftover_server(const RuntimeFolders& folders);

}  // namespace zqv::runtime
