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
#include <vector>

#include "zqv-core/async/cancel.hpp"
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
  void set_running(std::optional<RunningServerInfo> running);
  std::optional<RunningServerInfo> running() const;
  // The last spawned server's output, oldest first.
  std::vector<std::string> output_lines() const;
  std::optional<MemoryPlan> measurement(const std::string& key) const;
  void store_measurement(const std::string& key, MemoryPlan plan);
  void forget_measurements();
  void store_launch(LaunchSummary summary, std::vector<std::string> args);
  void store_output(std::shared_ptr<server::OutputLines> output);
  std::optional<LaunchSummary> launch() const;
  std::vector<std::string> last_args() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, MemoryPlan> measurements_;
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

// "label (quant)", as the agent's configuration names the model.
std::string served_model_label(const ModelEntry& entry);
// "label · quant", as the front end shows it.
std::string display_label(const ModelEntry& entry);

}  // namespace zqv::runtime
