/*
 * Gathers the hardware report by running the installed llama-server builds one after another and
 * adding the machine's own facts. installed_backend_servers makes the list of backends that
 * probe_hardware takes in its targets; each listing then goes through merge_devices and the
 * version run through parse_version_output. Only the default build's listing can fail the whole
 * probe.
 */
#include "zqv-runtime/hardware/probe.hpp"

#include <algorithm>
#include <cstdio>

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-runtime/home/hardware_probe.hpp"
#include "zqv-runtime/server/program_problems.hpp"
#include "zqv-runtime/server/tool_run.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime::hardware {
namespace {

std::string hex_mask(std::uint64_t mask) {
  // The longest text is "0x", 16 digits and the closing zero, 19 characters.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(mask));
  return text;
}

const std::string kServerProgram = "llama-server" + std::string(kProgramSuffix);

}  // namespace

std::vector<BackendServer> installed_backend_servers(const RuntimeFolders& folders,
                                                     std::span<const Component> entries) {
  std::vector<BackendServer> out;
  for (const Component& c : entries) {
    if (c.kind != ComponentKind::backend) continue;
    // Only the folder is looked up; a program missing from it shows up later, when probe_hardware
    // tries to list its devices.
    if (std::optional<std::filesystem::path> dir = folders.backend_bin_dir(c.id))
      out.push_back({c.id, *dir / kServerProgram});
  }
  return out;
}

std::vector<Device> merge_devices(std::vector<Device> defaults, std::span<const BackendDevices> backends) {
  std::vector<Device> out = std::move(defaults);
  for (const BackendDevices& backend : backends)
    for (Device device : backend.devices) {
      // The search covers the growing result, so an id is also refused when an earlier backend, or
      // this one, has already added it. The defaults are taken as they are and keep their runtime
      // value.
      const bool known = std::any_of(out.begin(), out.end(), [&](const Device& d) { return d.id == device.id; });
      if (known) continue;
      device.runtime = backend.id;
      out.push_back(std::move(device));
    }
  return out;
}

std::optional<std::string> parse_version_output(std::string_view output) {
  while (!output.empty()) {
    const std::size_t end = output.find('\n');
    const std::string_view line = text::ascii_trim(output.substr(0, end));
    if (line.starts_with("version:")) return std::string(text::ascii_trim(line.substr(8)));
    // Without this stop, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end on a last line without a newline.
    if (end == std::string_view::npos) break;
    output.remove_prefix(end + 1);
  }
  return std::nullopt;
}

Hardware machine_facts() {
  Hardware out;
  std::tie(out.ram_total_mib, out.ram_available_mib) = home::system_memory_mib();
  if (std::optional<std::vector<home::CoreInfo>> cores = home::processor_cores()) {
    // An empty core list leaves the count unset, so the report doesn't claim zero cores.
    if (!cores->empty()) out.physical_cores = cores->size();
    out.performance_cores = home::performance_core_count(*cores);
    if (std::optional<std::uint64_t> mask = home::performance_cpu_mask(*cores))
      out.performance_cpu_mask = hex_mask(*mask);
  }
  return out;
}

// Both parameters are taken by value, so they live in the coroutine's frame across every wait. The
// limits apply to each run separately: with the default limits and two backends the runs may take
// 60 + 2 * 60 + 30 = 210 seconds.
async::Task<Result<HardwareProbe>> probe_hardware(ProbeTargets targets, std::function<Hardware()> facts) {
  auto listing = server::list_devices(targets.default_server, server::EnvPairs{}, targets.list_limit);
  Result<std::vector<Device>> defaults = co_await std::move(listing);
  if (!defaults) {
    // Leaves before any backend is started or facts is called, with the listing's own error text
    // passed on.
    co_return fail(server::runtime_missing(targets.default_server, defaults.error().full_text()).into_error());
  }
  std::vector<BackendDevices> backends;
  for (const BackendServer& backend : targets.backends) {
    auto backend_listing = server::list_devices(backend.program, server::EnvPairs{}, targets.list_limit);
    Result<std::vector<Device>> listed = co_await std::move(backend_listing);
    if (listed) backends.push_back({backend.id, std::move(listed).value()});
  }

  HardwareProbe out;
  // This assignment replaces the whole Hardware, so the devices have to be set after it.
  out.hardware = facts();
  out.hardware.devices = merge_devices(std::move(defaults).value(), backends);
  std::vector<std::string> version_args = {std::string("--version")};
  auto version_run =
      server::run_tool(targets.default_server, std::move(version_args), server::EnvPairs{}, targets.version_limit);
  Result<server::ToolOutput> version = co_await std::move(version_run);
  // Both streams are searched because the version line may be on either; a run that fails leaves
  // the version none and the report intact.
  if (version) out.version = parse_version_output(version->out + version->err);
  co_return out;
}

}  // namespace zqv::runtime::hardware
