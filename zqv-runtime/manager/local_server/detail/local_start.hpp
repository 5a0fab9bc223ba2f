#pragma once
// Bringing llama-server up for one local model: files, hardware, device,
// context and memory plans, placement, spawn on a free port with a fresh
// key, health, "/props", and the shim pointed at it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zqv-core/async/cancel.hpp"
#include "zqv-core/async/oneshot.hpp"
#include "zqv-runtime/manager/local_server/local_host.hpp"
#include "zqv-runtime/server/server_process.hpp"

namespace zqv::runtime {

// The server that runs now, as the diagnostics show it.
struct RunningServerInfo {
  std::uint16_t port = 0;
  std::string key;  // a secret
  std::optional<std::string> backend;
};

// What starts remember between runs: measurements of models the catalog has
// no figures for, and the last launch with its output.
class LaunchRecords {
 public:
  // One measurement under way for a key: the first ask measures, and asks
  // for the same key meanwhile wait for its result instead of running the
  // program beside it. The one measuring ends with `finish`; dropped
  // unfinished (its task abandoned), it lets its waiters measure for
  // themselves.
  class Measuring {
   public:
    Measuring(Measuring&& other) noexcept
        : records_(std::exchange(other.records_, nullptr)), key_(std::move(other.key_)) {}
    Measuring& operator=(Measuring&&) = delete;
    ~Measuring();
    // Keeps a measurement that succeeded and hands the result to the waiters.
    void finish(const Result<MemoryPlan>& plan) &&;

   private:
    friend class LaunchRecords;
    Measuring(LaunchRecords& records, std::string key) : records_(&records), key_(std::move(key)) {}
    LaunchRecords* records_;
    std::string key_;
  };
  using MeasuredLater = async::OneshotReceiver<Result<MemoryPlan>>;
  // The kept measurement, the one under way to wait for, or the turn to measure.
  std::variant<MemoryPlan, MeasuredLater, Measuring> measure(const std::string& key);

  void set_running(std::optional<RunningServerInfo> running);
  std::optional<RunningServerInfo> running() const;
  // The last spawned server's output, oldest first.
  std::vector<std::string> output_lines() const;
  void forget_measurements();
  void store_launch(LaunchSummary summary, std::vector<std::string> args);
  void store_output(std::shared_ptr<server::OutputLines> output);
  std::optional<LaunchSummary> launch() const;
  std::vector<std::string> last_args() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, MemoryPlan> measurements_;
  std::map<std::string, std::vector<async::OneshotSender<Result<MemoryPlan>>>> measuring_;
  std::optional<LaunchSummary> launch_;
  std::vector<std::string> args_;
  std::shared_ptr<server::OutputLines> output_;
  std::optional<RunningServerInfo> running_;
};

struct StartedServer {
  ModelFit served;
  server::ServerProcess process;
};

// Fails with the start's problem, or "cancelled" once `token` is. A server
// spawned on the way is stopped again unless the start succeeds.
async::Task<Result<StartedServer>> start_local_server(LocalServerHost& host, LaunchRecords& records,
                                                      std::string model_id, async::CancelToken token);

// The threads a launch and the speed test take: the person's count, else
// the machine's performance cores, else its physical cores, no more than
// the cores this process may use (a llama.cpp that is given none starts
// one for each core of the machine, whatever the process may run on).
std::optional<std::uint64_t> launch_thread_count(std::optional<std::uint64_t> chosen, const Hardware& hardware,
                                                 std::optional<std::uint64_t> usable_cores);

// "label (quant)", as the agent's configuration names the model.
std::string served_model_label(const ModelEntry& entry);
// "label · quant", as the front end shows it.
std::string display_label(const ModelEntry& entry);

}  // namespace zqv::runtime
