#pragma once
// What the local model server is sized by: the machine's physical cores
// (and which are the fast ones on processors with two kinds), the cores
// this process may use of them, its memory,
// and stopping a server process left over from an earlier run without ever
// stopping an unrelated process that reuses the recorded id.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace zqv::runtime::home {

// One physical core.
struct CoreInfo {
  std::uint16_t group = 0;            // processor group: the logical processor number / 64
  std::uint8_t efficiency_class = 0;  // higher is faster
  std::uint64_t mask = 0;             // its logical processors within the group
  friend bool operator==(const CoreInfo&, const CoreInfo&) = default;
};

// The physical cores under a sysfs tree ("/sys"), in order of their first
// logical processor; none when the tree can't be read. Fast cores are told
// apart by the hybrid processor lists (devices/cpu_core) or, failing those,
// by each processor's cpu_capacity.
std::optional<std::vector<CoreInfo>> processor_cores_from(const std::filesystem::path& sys_root);
std::optional<std::vector<CoreInfo>> processor_cores();

// How many cores have the highest efficiency class.
std::optional<std::uint64_t> performance_core_count();
std::optional<std::uint64_t> performance_core_count(std::span<const CoreInfo> cores);
// The fast cores' mask, when the processor has two kinds of cores and the
// fast ones all lie in group 0.
std::optional<std::uint64_t> performance_cpu_mask(std::span<const CoreInfo> cores);

// A cgroup's processor limit: `quota` microseconds of processor time in
// every `period`.
struct CpuQuota {
  std::uint64_t quota = 0;
  std::uint64_t period = 0;
  friend bool operator==(const CpuQuota&, const CpuQuota&) = default;
};
// cgroup v2's cpu.max ("300000 100000"); none for "max" (no limit) or a
// text that doesn't read.
std::optional<CpuQuota> parse_cpu_max(std::string_view text);
// cgroup v1's cpu.cfs_quota_us and cpu.cfs_period_us; none for a quota of
// -1 (no limit).
std::optional<CpuQuota> parse_cfs_quota(std::string_view quota, std::string_view period);

// The cores this process may keep busy, which a thread count should not
// exceed: the processors of its affinity set (a container's CPU set,
// taskset), fewer under the tightest cgroup limit, each rounded up to whole
// cores. None when neither is known.
std::optional<std::uint64_t> usable_core_count(std::optional<std::uint64_t> affinity_cpus,
                                               std::span<const CpuQuota> limits);
// The same from sched_getaffinity and the limits of the process's cgroup
// and those above it.
std::optional<std::uint64_t> usable_core_count();

// (total, available) in MiB from the text of /proc/meminfo; zeros when it
// doesn't read.
std::pair<std::uint64_t, std::uint64_t> memory_from_meminfo(std::string_view text);
std::pair<std::uint64_t, std::uint64_t> system_memory_mib();

// The processors of a sysfs list such as "0-3,8,10-11"; none when malformed.
std::optional<std::vector<unsigned>> parse_cpu_list(std::string_view text);

// Stops (kills) the process with this id only when it runs `executable`
// (both canonicalised); the check and the signal go through a pidfd, so a
// process that ended meanwhile, and any later owner of its id, is left
// alone. True when it was stopped.
bool stop_process_if_executable(pid_t pid, const std::filesystem::path& executable);

}  // namespace zqv::runtime::home
