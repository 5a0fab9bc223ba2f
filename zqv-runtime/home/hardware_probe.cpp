/*
 * Reads processor, memory and limit figures from sysfs, procfs, the cgroup tree and the scheduler,
 * and kills a process once its executable has been checked. The functions that take text, spans or
 * a root path do the parsing and arithmetic; the overloads without arguments feed them from the
 * running system. Core detection goes from the online list through efficiency classes to one entry
 * per physical core, and the performance count and mask compare those entries. Nothing is cached,
 * so a new call reads the system again. Input that can't be read is skipped or ends as an empty
 * optional, zeros or false.
 */
#include "zqv-runtime/home/hardware_probe.hpp"

#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/paths.hpp"
#include "zqv-core/proc/pidfd.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::runtime::home {

namespace stdfs = std::filesystem;

namespace {

// The width of CoreInfo::mask, one bit per logical processor: processor 70 falls in group 1 at bit
// 6.
constexpr unsigned kGroupSize = 64;

std::optional<std::string> read_trimmed(const stdfs::path& path) {
  Result<std::string> text = fs::read_file(path);
  if (!text) return std::nullopt;
  return std::string(text::trim(*text));
}

// The whole text must be decimal digits. Empty text, a sign, surrounding spaces, trailing
// characters or a value too large for unsigned give none.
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
  // Once this list can be read it decides alone and capacities aren't consulted; a processor
  // missing from it counts as small.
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
  // The ordered set turns each capacity into its rank: 446, 871 and 1024 become classes 0, 1 and
  // 2. A processor without a readable capacity gets 0, the same as the slowest rank.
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

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || text.empty() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint64_t> affinity_cpu_count() {
  // The set grows until it holds every processor the kernel knows of.
  for (int cpus = 1024; cpus <= (1 << 16); cpus *= 4) {
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus), [](cpu_set_t* s) { CPU_FREE(s); });
    if (!set) return std::nullopt;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    if (::sched_getaffinity(0, size, set.get()) == 0) return static_cast<std::uint64_t>(CPU_COUNT_S(size, set.get()));
    // EINVAL is the kernel's answer to a set smaller than its own mask, so that error alone leads
    // to another try with four times the room.
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

// The limits of the process's cgroup and every one above it, in both
// hierarchies: a container's limit may sit on an ancestor of its cgroup.
std::vector<CpuQuota> cgroup_cpu_limits() {
  std::vector<CpuQuota> limits;
  Result<std::string> listing = fs::read_file("/proc/self/cgroup");
  if (!listing) return limits;
  std::string_view rest = *listing;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // "id:controllers:path"; the path may hold colons of its own.
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    // An empty controller field marks the cgroup v2 hierarchy, as in "0::/user.slice".
    const bool unified = controllers.empty();
    // The added commas make the search match a whole controller name: "cpu,cpuacct" passes, while
    // "cpuset" or "cpuacct" alone doesn't.
    if (!unified && ("," + std::string(controllers) + ",").find(",cpu,") == std::string::npos) continue;
    // The v1 controller may be mounted under either name. Finding one limit through both does no
    // harm, since the tightest limit is what counts in the end.
    const std::vector<std::string> mounts =
        unified ? std::vector<std::string>{"/sys/fs/cgroup"}
                : std::vector<std::string>{"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"};
    std::string path(line.substr(second + 1));
    for (;;) {
      for (const std::string& mount : mounts) {
        const stdfs::path folder = mount + (path == "/" ? std::string() : path);
        std::optional<CpuQuota> limit;
        if (unified) {
          if (auto text = read_trimmed(folder / "cpu.max")) limit = parse_cpu_max(*text);
        } else {
          auto quota = read_trimmed(folder / "cpu.cfs_quota_us");
          auto period = read_trimmed(folder / "cpu.cfs_period_us");
          if (quota && period) limit = parse_cfs_quota(*quota, *period);
        }
        if (limit) limits.push_back(*limit);
      }
      // Tested after the reads, so the root's own files are looked at too: "/a/b" is followed by
      // "/a", then "/", and then the walk ends.
      if (path.empty() || path == "/") break;
      const std::size_t slash = path.rfind('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return limits;
}

}  // namespace

std::optional<CpuQuota> parse_cpu_max(std::string_view text) {
  text = text::trim(text);
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint64_t> quota = parse_u64(text.substr(0, space));
  const std::optional<std::uint64_t> period = parse_u64(text::trim(text.substr(space + 1)));
  // "max" has already failed to parse as a number here, so an unlimited group and a malformed text
  // both come out as no limit.
  if (!quota || !period || *quota == 0 || *period == 0) return std::nullopt;
  return CpuQuota{*quota, *period};
}

std::optional<CpuQuota> parse_cfs_quota(std::string_view quota, std::string_view period) {
  const std::optional<std::uint64_t> q = parse_u64(text::trim(quota));
  const std::optional<std::uint64_t> p = parse_u64(text::trim(period));
  if (!q || !p || *q == 0 || *p == 0) return std::nullopt;  // -1 doesn't read as a count
  return CpuQuota{*q, *p};
}

std::optional<std::uint64_t> usable_core_count(std::optional<std::uint64_t> affinity_cpus,
                                               std::span<const CpuQuota> limits) {
  // An affinity count of 0 is treated as unknown; otherwise it would win every minimum below and
  // report no cores.
  std::optional<std::uint64_t> cores = affinity_cpus == 0 ? std::nullopt : affinity_cpus;
  for (const CpuQuota& limit : limits) {
    // The span may hold limits that neither parser has checked, and a zero period would divide by
    // zero.
    if (limit.quota == 0 || limit.period == 0) continue;
    // Rounds up without adding quota and period, whose sum could overflow. 250000 over 100000
    // gives 2 plus 1 for the remainder, so an affinity of 8 drops to 3 cores.
    const std::uint64_t whole = limit.quota / limit.period + (limit.quota % limit.period != 0 ? 1 : 0);
    cores = cores ? std::min(*cores, whole) : whole;
  }
  return cores;
}

std::optional<std::uint64_t> usable_core_count() {
  const std::vector<CpuQuota> limits = cgroup_cpu_limits();
  return usable_core_count(affinity_cpu_count(), limits);
}

std::optional<std::vector<unsigned>> parse_cpu_list(std::string_view text) {
  std::vector<unsigned> cpus;
  // An empty text is a valid list of no processors, distinct from the empty optional for a
  // malformed one.
  if (text.empty()) return cpus;
  std::size_t start = 0;
  // Equality is allowed so that the empty piece after a trailing comma still reaches parse_number:
  // "0-3," is refused as a whole, not read as "0-3".
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    const std::string_view range = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    const std::size_t dash = range.find('-');
    const auto first = parse_number(range.substr(0, dash));
    const auto last = dash == std::string_view::npos ? first : parse_number(range.substr(dash + 1));
    // One bad piece, a reversed range or a range spanning more than 65536 rejects the whole list,
    // and what was gathered before it is dropped.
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
    // Each core is recorded at its first online processor: with siblings "0,8", processor 0
    // records both and 8 adds no second core.
    if (seen.contains(cpu)) continue;
    const stdfs::path topology = cpu_dir / ("cpu" + std::to_string(cpu)) / "topology";
    std::optional<std::vector<unsigned>> siblings = read_cpu_list(topology / "core_cpus_list");
    if (!siblings) siblings = read_cpu_list(topology / "thread_siblings_list");
    // Without a usable sibling list the processor counts as a core of its own, so missing topology
    // raises the core count but doesn't fail the probe.
    if (!siblings || siblings->empty()) siblings = std::vector<unsigned>{cpu};
    CoreInfo core;
    core.group = static_cast<std::uint16_t>(cpu / kGroupSize);
    // This lookup can't throw, because efficiency_classes gives every online processor an entry on
    // both of its paths.
    core.efficiency_class = classes.at(cpu);
    for (unsigned sibling : *siblings) {
      seen.insert(sibling);
      // The mask covers a single group, so a sibling in another group gets no bit here, yet it is
      // still marked as seen.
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
  // With a single class every core has the highest one, so the result is then the full core count.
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
    // One fast core outside group 0 withdraws the whole answer, since a mask without it would pass
    // for the complete set. Otherwise the masks are joined: 0x3 and 0xC give 0xF.
    if (core.group != 0) return std::nullopt;
    mask |= core.mask;
  }
  return mask;
}

std::pair<std::uint64_t, std::uint64_t> memory_from_meminfo(std::string_view text) {
  auto kib_of = [&](std::string_view field) -> std::optional<std::uint64_t> {
    std::size_t at = 0;
    while ((at = text.find(field, at)) != std::string_view::npos) {
      // The name counts only at the start of a line, so a longer field name that ends in the same
      // letters is passed over.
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
  // The file counts in KiB, so 16384000 becomes 16000 MiB and any fraction is dropped. Both fields
  // must have been read, or both results are zero.
  return {*total / 1024, *available / 1024};
}

std::pair<std::uint64_t, std::uint64_t> system_memory_mib() {
  Result<std::string> text = fs::read_file("/proc/meminfo");
  if (!text) return {0, 0};
  return memory_from_meminfo(*text);
}

bool stop_process_if_executable(pid_t pid, const stdfs::path& executable) {
  // The pidfd must be opened before the executable is looked up: from then on the check and the
  // signal refer to one process, even if its id is reused in between.
  Result<proc::PidFd> process = proc::PidFd::open(pid);
  if (!process) return false;
  Result<stdfs::path> running = process->executable();
  if (!running) return false;
  Result<stdfs::path> running_canonical = fs::canonical_path(*running);
  Result<stdfs::path> expected_canonical = fs::canonical_path(executable);
  // Comparing canonical paths lets a symlinked install location match. If either path can't be
  // resolved, the process is left running.
  if (!running_canonical || !expected_canonical || *running_canonical != *expected_canonical) return false;
  // Reports whether the signal was sent; it doesn't wait for the process to exit.
  return process->send_signal(SIGKILL).ok();
}

}  // namespace zqv::runtime::home
