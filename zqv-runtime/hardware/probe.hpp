#pragma once
// The hardware report: the compute devices every installed llama-server
// build can use (the default build first), the machine's memory and cores,
// and the default build's version. The default build answering
// "--list-devices" is also the check that the local runtime works at all.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-records/folders/folders.hpp"
#include "zqv-records/state/hardware.hpp"

namespace zqv::runtime::hardware {

// An installed backend component's llama-server.
struct BackendServer {
  std::string id;
  std::filesystem::path program;
  friend bool operator==(const BackendServer&, const BackendServer&) = default;
};
// The backend entries (in catalog order) whose program folder is found,
// installed or shipped with the app.
std::vector<BackendServer> installed_backend_servers(const RuntimeFolders& folders, std::span<const Component> entries);

// The default build's devices, then each backend's devices whose id no
// earlier entry has, marked with the backend's id.
struct BackendDevices {
  std::string id;
  std::vector<Device> devices;
};
std::vector<Device> merge_devices(std::vector<Device> defaults, std::span<const BackendDevices> backends);

// The text after "version:" on the first trimmed line that starts with it
// (lower case), trimmed; none without such a line.
std::optional<std::string> parse_version_output(std::string_view output);

// Memory and processor facts (the report without its devices).
Hardware machine_facts();

struct ProbeTargets {
  std::filesystem::path default_server;
  std::vector<BackendServer> backends;
  std::chrono::milliseconds list_limit{std::chrono::seconds(60)};
  std::chrono::milliseconds version_limit{std::chrono::seconds(30)};
};

struct HardwareProbe {
  Hardware hardware;
  std::optional<std::string> version;
};

// Fails with "runtimeMissing" (program_problems.hpp) when the default build
// can't list its devices; a backend that can't is left out; a missing
// version is none.
async::Task<Result<HardwareProbe>> probe_hardware(ProbeTargets targets, std::function<Hardware()> facts);

}  // namespace zqv::runtime::hardware
