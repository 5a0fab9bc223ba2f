// The preferred compute device, the processor and memory probes, and
// stopping a leftover process only when it runs the expected program.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "zqv-runtime/home/devices.hpp"
#include "zqv-runtime/home/hardware_probe.hpp"
#include "zqv-runtime/home/tests/home_fixture.hpp"

namespace zqv::runtime::home {
namespace {

namespace stdfs = std::filesystem;

// Fills in the fields the cases below vary, with the memory size in MiB, and leaves the rest of
// Device at its defaults.
Device device(std::string id, std::string backend, std::uint64_t total) {
  Device d;
  d.id = std::move(id);
  d.backend = std::move(backend);
  d.total_mib = total;
  return d;
}

TEST(PreferredDevice, InterfaceFirstThenMemory) {
  struct Case {
    std::vector<Device> devices;
    std::optional<std::string> chosen;
  };
  // The backend outranks memory, so CUDA with 8192 MiB beats Vulkan with 24576. Within one backend
  // the larger device wins, and on a tie the one listed earlier. Backend names are case-sensitive:
  // "cuda" with 99999 MiB loses to Vulkan with 1. Devices that report no memory are not chosen,
  // even if nothing else is left.
  const std::vector<Case> cases = {
      {{device("v", "Vulkan", 24576), device("c", "CUDA", 8192)}, "c"},
      {{device("a", "CUDA", 8192), device("b", "CUDA", 12288)}, "b"},
      {{device("a", "CUDA", 8192), device("b", "CUDA", 8192)}, "a"},
      {{device("l", "cuda", 99999), device("v", "Vulkan", 1)}, "v"},
      {{device("h", "HIP", 100), device("m", "MTL", 999), device("r", "ROCm", 200)}, "r"},
      {{device("z", "CUDA", 0), device("x", "Vulkan", 0)}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Device> chosen = preferred_device(c.devices);
    EXPECT_EQ(chosen ? std::optional<std::string>(chosen->id) : std::nullopt, c.chosen);
  }
}

// Builds a small sysfs tree in a temporary directory, so the core tests give the same answer on
// whatever machine runs them. GoogleTest makes a new fixture object for each test, so no test sees
// another's files.
class FakeSysfs : public ::testing::Test {
 protected:
  stdfs::path cpu(unsigned n) const { return sys() / "devices" / "system" / "cpu" / ("cpu" + std::to_string(n)); }
  stdfs::path sys() const { return root_ / "sys"; }
  // `cores` physical cores of two threads each; logical processors 2k and 2k+1.
  void make_cpus(unsigned cores) {
    stdfs::create_directories(sys() / "devices" / "system" / "cpu");
    // Six cores give "0-11". The count must be at least 1, because 2 * 0 - 1 wraps around in
    // unsigned arithmetic.
    testing::put(sys() / "devices" / "system" / "cpu" / "online", "0-" + std::to_string(2 * cores - 1) + "\n");
    for (unsigned n = 0; n < 2 * cores; ++n) {
      stdfs::create_directories(cpu(n) / "topology");
      // Rounds down to the even sibling: logical 4 and 5 both get "4-5". Each core is therefore
      // described twice, and the probe has to fold the pair into one entry.
      const unsigned first = n - n % 2;
      testing::put(cpu(n) / "topology" / "core_cpus_list",
                   std::to_string(first) + "-" + std::to_string(first + 1) + "\n");
    }
  }
  testing::TempDir root_;
};

TEST_F(FakeSysfs, HybridProcessorHasAFastCoreMask) {
  make_cpus(6);  // logical 0-11
  stdfs::create_directories(sys() / "devices" / "cpu_core");
  // Logical 0-3 are the two threads of cores 0 and 1, hence two fast cores and the mask 0b1111
  // below.
  testing::put(sys() / "devices" / "cpu_core" / "cpus", "0-3\n");
  const auto cores = processor_cores_from(sys());
  ASSERT_TRUE(cores);
  ASSERT_EQ(cores->size(), 6u);
  EXPECT_EQ((*cores)[0], (CoreInfo{0, 1, 0b11}));
  // The last core holds logical 10 and 11, so bits 10 and 11 are set, and its class is 0 because
  // it is not in the fast list.
  EXPECT_EQ((*cores)[5], (CoreInfo{0, 0, 0b110000000000}));
  EXPECT_EQ(performance_core_count(*cores), 2u);
  EXPECT_EQ(performance_cpu_mask(*cores), 0b1111u);
}

TEST_F(FakeSysfs, UniformProcessorHasNoMask) {
  make_cpus(4);
  const auto cores = processor_cores_from(sys());
  ASSERT_TRUE(cores);
  EXPECT_EQ(performance_core_count(*cores), 4u);
  // With every core in the same class there is nothing to prefer, so the mask is absent although
  // all four cores count as performance cores.
  EXPECT_EQ(performance_cpu_mask(*cores), std::nullopt);
  EXPECT_EQ(processor_cores_from(root_ / "nothing"), std::nullopt);
}

TEST_F(FakeSysfs, CapacityRanksCoresWithoutHybridLists) {
  make_cpus(2);
  // Both threads of a core get the same capacity: 512 for core 0 and 1024 for core 1. The higher
  // value becomes the higher class, and core 1's logical 2 and 3 give the mask 0b1100.
  for (unsigned n = 0; n < 4; ++n) testing::put(cpu(n) / "cpu_capacity", n < 2 ? "512\n" : "1024\n");
  const auto cores = processor_cores_from(sys());
  ASSERT_TRUE(cores);
  EXPECT_EQ((*cores)[0].efficiency_class, 0);
  EXPECT_EQ((*cores)[1].efficiency_class, 1);
  EXPECT_EQ(performance_cpu_mask(*cores), 0b1100u);
}

TEST(CoreMasks, FastCoresOutsideGroupZeroGiveNoMask) {
  // The two fast cores share the bit 0b1 but sit in groups 0 and 1. One mask cannot tell them
  // apart, while the count still spans both groups.
  const std::vector<CoreInfo> spread = {{0, 1, 0b1}, {1, 1, 0b1}, {0, 0, 0b10}};
  EXPECT_EQ(performance_core_count(spread), 2u);
  EXPECT_EQ(performance_cpu_mask(spread), std::nullopt);
  EXPECT_EQ(performance_core_count(std::vector<CoreInfo>{}), std::nullopt);
  EXPECT_EQ(parse_cpu_list("0-2,5,7-8"), (std::vector<unsigned>{0, 1, 2, 5, 7, 8}));
  // A reversed range makes the whole list unreadable instead of yielding an empty one.
  EXPECT_EQ(parse_cpu_list("3-1"), std::nullopt);
  EXPECT_EQ(parse_cpu_list("a"), std::nullopt);
  // The probes of this machine answer something sensible.
  const auto cores = processor_cores();
  ASSERT_TRUE(cores);
  EXPECT_FALSE(cores->empty());
  EXPECT_GT(system_memory_mib().first, 0u);
}

// A thread count is held to the cores the process may run on: its affinity
// set, lowered by the tightest cgroup limit in whole cores.
TEST(UsableCores, TheAffinitySetAndTheTightestCgroupLimit) {
  EXPECT_EQ(parse_cpu_max("300000 100000\n"), (CpuQuota{300000, 100000}));
  EXPECT_EQ(parse_cpu_max("max 100000"), std::nullopt);
  EXPECT_EQ(parse_cpu_max("150000"), std::nullopt);
  EXPECT_EQ(parse_cpu_max("0 100000"), std::nullopt);
  EXPECT_EQ(parse_cfs_quota("250000\n", "100000\n"), (CpuQuota{250000, 100000}));
  // In the cfs files a quota of -1 means unlimited, as "max" does in the single-line form.
  EXPECT_EQ(parse_cfs_quota("-1", "100000"), std::nullopt);

  struct Case {
    const char* what;
    std::optional<std::uint64_t> affinity;
    std::vector<CpuQuota> limits;
    std::optional<std::uint64_t> usable;
  };
  // Part cores round up: 150000 / 100000 is 1.5 and gives 2, and 5000 / 100000 is 0.05 and gives
  // 1, so a tiny quota never leaves zero threads. The result is the smallest of the affinity count
  // and the limits, and is absent only when neither is known.
  const std::vector<Case> cases = {
      {"the whole machine", 15, {}, 15},
      {"taskset to 3 of 15", 3, {}, 3},
      {"a quota of 1.5 cores", 15, {{150000, 100000}}, 2},
      {"the tightest of two levels", 15, {{800000, 100000}, {400000, 100000}}, 4},
      {"a quota above the set", 3, {{800000, 100000}}, 3},
      {"a quota under a tenth of a core", 15, {{5000, 100000}}, 1},
      {"no affinity read, a quota", std::nullopt, {{200000, 100000}}, 2},
      {"nothing known", std::nullopt, {}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(usable_core_count(c.affinity, c.limits), c.usable) << c.what;
  // This process's own: at least one core, at most the machine's.
  const std::optional<std::uint64_t> here = usable_core_count();
  ASSERT_TRUE(here);
  EXPECT_GE(*here, 1u);
  EXPECT_LE(*here, std::thread::hardware_concurrency());
}

TEST(Memory, MeminfoInMib) {
  // Sizes are divided by 1024 and truncated: 16384000 kB is 16000 MiB, and 1023 kB is 0.
  EXPECT_EQ(memory_from_meminfo("MemTotal:       16384000 kB\nMemFree: 1 kB\nMemAvailable:    1023 kB\n"),
            (std::pair<std::uint64_t, std::uint64_t>{16000, 0}));
  // The key must match from its start, and a missing entry reads as 0.
  EXPECT_EQ(memory_from_meminfo("XMemTotal: 5 kB\n"), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
}

TEST(LeftoverProcess, StoppedOnlyWhenItRunsTheExpectedProgram) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Ends the test if fork failed, since a pid of -1 passed to kill would address every process we
  // may signal.
  ASSERT_GT(child, 0);
  // Wait for the exec to have happened.
  for (int i = 0; i < 200 && stdfs::read_symlink("/proc/" + std::to_string(child) + "/exe").filename() != "sleep"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(stop_process_if_executable(child, "/bin/true"));
  EXPECT_FALSE(stop_process_if_executable(child, "/no/such/program"));
  // Signal 0 delivers nothing and only checks that the pid exists, which shows the two refusals
  // left the child alone.
  EXPECT_EQ(::kill(child, 0), 0);
  EXPECT_TRUE(stop_process_if_executable(child, "/bin/sleep"));
  int status = 0;
  // A killed child keeps its pid as a zombie until it is reaped, so this wait has to come before
  // the last check. The status then shows it died from a signal and did not finish its sleep.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  // Gone: the id names nothing we may stop.
  EXPECT_FALSE(stop_process_if_executable(child, "/bin/sleep"));
}

}  // namespace
}  // namespace zqv::runtime::home
