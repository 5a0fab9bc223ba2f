#pragma once
// What the local model server's start, restart, exit watch and benchmark
// need of the rest of the runtime, as one small interface: the local server
// owner implements it, tests fake it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codex-responses-shim/server/route.hpp"
#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-records/folders/folders.hpp"
#include "zqv-records/settings/settings.hpp"
#include "zqv-records/state/hardware.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-runtime/manager/model_list.hpp"

namespace zqv::http {
class Client;
}

namespace zqv::runtime {

// What the last local start launched, for the benchmark to run alike.
struct LaunchSummary {
  std::optional<std::uint64_t> threads;
  std::string model_label;
  std::filesystem::path model_path;
  std::vector<std::string> placement_args;
  KvPrecision kv = KvPrecision::q8_0;
  std::optional<std::string> device;   // the device's id; none on the CPU
  std::optional<std::string> backend;  // the component whose programs serve it
  friend bool operator==(const LaunchSummary&, const LaunchSummary&) = default;
};

// The served model as the agent's configuration describes it.
struct ServedModelInfo {
  std::string label;
  std::uint32_t context_window = 0;
  std::uint32_t max_context = 0;
  bool vision = false;
};

class LocalServerHost {
 public:
  virtual ~LocalServerHost() = default;

  virtual async::Executor executor() = 0;
  virtual http::Client& http() = 0;
  virtual Result<ModelView> find_model(std::string_view id) = 0;
  virtual Settings settings() = 0;
  virtual const RuntimeFolders& folders() = 0;
  // Replaces the server state and the served model together, and publishes.
  virtual void set_server_state(ServerState state, std::optional<ModelFit> served) = 0;
  // A fresh probe; the caller races it against its cancellation.
  virtual async::Task<Result<Hardware>> probe_hardware() = 0;
  virtual std::uint64_t available_ram_mib() = 0;
  // The cores this process may run on (its affinity set, a cgroup's limit);
  // none when that can't be read.
  virtual std::optional<std::uint64_t> usable_cores() = 0;
  // The installed runtime's version; empty when none is known.
  virtual std::string runtime_version() = 0;
  // An empty route clears the shim's local upstream.
  virtual void set_local_upstream(shim::ShimRoute route) = 0;
  virtual std::uint64_t requests_in_flight() = 0;
  // The key stored for an outside server, when it was stored for `origin`.
  virtual std::optional<std::string> endpoint_key(std::string_view origin) = 0;
  // Rewrites the agent's configuration for the served model; its warnings.
  virtual Result<std::vector<Problem>> set_served_model(const ServedModelInfo& served) = 0;
  virtual void spawn_gpu_memory_probe() = 0;
  // Held by background tasks so that the host outlives them; may be null.
  virtual std::shared_ptr<void> keep_alive() = 0;
};

}  // namespace zqv::runtime
