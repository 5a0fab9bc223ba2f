#include "zqv-runtime/home/hardware_probe.hpp"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>
#include <system_error>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/paths.hpp"
#include "zqv-core/proc/pidfd.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::runtime::home {

namespace stdfs = std::filesystem;

namespace {

constexpr unsigned kGroupSize = 64;

std::optional<std::string> read_trimmed(const stdfs::path& path) {
  Result<std::string> text = fs::read_file(path);
  if (!text) return std::nullopt;
  return std::string(text::trim(*text));
}

std::optional<unsigned> parse_number(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<unsigned>> read_cpu_list(const stdfs::path& path) {
  std::optional<std::string> text = read_trimmed(path);
  if (!text) return std::nullopt;
  return parse_cpu_list(*text);
}

// Efficiency class of each logical processor: 1 for the hybrid processor's
// big cores and 0 for its small ones; else a rank of cpu_capacity; else 0.
std::map<unsigned, std::uint8_t> efficiency_classes(const stdfs::path& sys_root, const std::vector<unsigned>& cpus) {
  std::map<unsigned, std::uint8_t> classes;
  if (auto big = read_cpu_list(sys_root / "devices" / "cpu_core" / "cpus")) {
    for (unsigned cpu : cpus) classes[cpu] = std::find(big->begin(), big->end(), cpu) != big->end() ? 1 : 0;
    return classes;
  }
  std::map<unsigned, unsigned> capacity;
  for (unsigned cpu : cpus) {
    const auto text =
        read_trimmed(sys_root / "devices" / "system" / "cpu" / ("cpu" + std::to_string(cpu)) / "cpu_capacity");
    if (auto value = text ? parse_number(*text) : std::nullopt) capacity[cpu] = *value;
  }
  std::set<unsigned> distinct;
  for (const auto& [cpu, value] : capacity) distinct.insert(value);
  for (unsigned cpu : cpus) {
    const auto found = capacity.find(cpu);
    classes[cpu] = found == capacity.end()
                       ? 0
                       : static_cast<std::uint8_t>(std::distance(distinct.begin(), distinct.find(found->second)));
  }
  return classes;
}

}  // namespace

std::optional<std::vector<unsigned>> parse_cpu_list(std::string_view text) {
  std::vector<unsigned> cpus;
  if (text.empty()) return cpus;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string_view range = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    const std::size_t dash = range.find('-');
    const auto first = parse_number(range.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parse_number(range.substr(dash + 1));
    if (!first || !last || *last < *first || *last - *first > 65536) return std::nullopt;
    for (unsigned cpu = *first; cpu <= *last; ++cpu) cpus.push_back(cpu);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return cpus;
}

std::optional<std::vector<CoreInfo>> processor_cores_from(const stdfs::path& sys_root) {
  const stdfs::path cpu_dir = sys_root / "devices" / "system" / "cpu";
  const std::optional<std::vector<unsigned>> online = read_cpu_list(cpu_dir / "online");
  if (!online || online->empty()) return std::nullopt;
  const std::map<unsigned, std::uint8_t> classes = efficiency_classes(sys_root, *online);

  std::vector<CoreInfo> cores;
  std::set<unsigned> seen;
  for (unsigned cpu : *online) {
    if (seen.contains(cpu)) continue;
    const stdfs::path topology = cpu_dir / ("cpu" + std::to_string(cpu)) / "topology";
    std::optional<std::vector<unsigned>> siblings = read_cpu_list(topology / "core_cpus_list");
    if (!siblings) siblings = read_cpu_list(topology / "thread_siblings_list");
    if (!siblings || siblings->empty()) siblings = std::vector<unsigned>{cpu};
    CoreInfo core;
    core.group = static_cast<std::uint16_t>(cpu / kGroupSize);
    core.efficiency_class = classes.at(cpu);
    for (unsigned sibling : *siblings) {
      seen.insert(sibling);
      if (sibling / kGroupSize == core.group) core.mask |= std::uint64_t{1} << (sibling % kGroupSize);
    }
    cores.push_back(core);
  }
  return cores;
}

std::optional<std::vector<CoreInfo>> processor_cores() { return processor_cores_from("/sys"); }

std::optional<std::uint64_t> performance_core_count(std::span<const CoreInfo> cores) {
  if (cores.empty()) return std::nullopt;
  std::uint8_t highest = 0;
  for (const CoreInfo& core : cores) highest = std::max(highest, core.efficiency_class);
  return std::count_if(cores.begin(), cores.end(),
                       [&](const CoreInfo& core) { return core.efficiency_class == highest; });
}

std::optional<std::uint64_t> performance_core_count() {
  const std::optional<std::vector<CoreInfo>> cores = processor_cores();
  if (!cores) return std::nullopt;
  return performance_core_count(*cores);
}

std::optional<std::uint64_t> performance_cpu_mask(std::span<const CoreInfo> cores) {
  if (cores.empty()) return std::nullopt;
  std::uint8_t highest = 0;
  for (const CoreInfo& core : cores) highest = std::max(highest, core.efficiency_class);
  if (std::all_of(cores.begin(), cores.end(), [&](const CoreInfo& core) { return core.efficiency_class == highest; }))
    return std::nullopt;
  std::uint64_t mask = 0;
  for (const CoreInfo& core : cores) {
    if (core.efficiency_class != highest) continue;
    if (core.group != 0) return std::nullopt;
    mask |= core.mask;
  }
  return mask;
}

std::pair<std::uint64_t, std::uint64_t> memory_from_meminfo(std::string_view text) {
  auto kib_of = [&](std::string_view field) -> std::optional<std::uint64_t> {
    std::size_t at = 0;
    while ((at = text.find(field, at)) != std::string_view::npos) {
      if (at == 0 || text[at - 1] == '\n') break;
      at += field.size();
    }
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = text::trim_start(text.substr(at + field.size()));
    rest = rest.substr(0, rest.find_first_not_of("0123456789"));
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    if (error != std::errc() || rest.empty()) return std::nullopt;
    return value;
  };
  const std::optional<std::uint64_t> total = kib_of("MemTotal:");
  const std::optional<std::uint64_t> available = kib_of("MemAvailable:");
  if (!total || !available) return {0, 0};
  return {*total / 1024, *available / 1024};
}

std::pair<std::uint64_t, std::uint64_t> system_memory_mib() {
  Result<std::string> text = fs::read_file("/proc/meminfo");
  if (!text) return {0, 0};
  return memory_from_meminfo(*text);
}

bool stop_process_if_executable(pid_t pid, const stdfs::path& executable) {
  Result<proc::PidFd> process = proc::PidFd::open(pid);
  if (!process) return false;
  Result<stdfs::path> running = process->executable();
  if (!running) return false;
  Result<stdfs::path> running_canonical = fs::canonical_path(*running);
  Result<stdfs::path> expected_canonical = fs::canonical_path(executable);
  if (!running_canonical || !expected_canonical || *running_canonical != *expected_canonical) return false;
  return process->send_signal(SIGKILL).ok();
}

}  // namespace zqv::runtime::home
