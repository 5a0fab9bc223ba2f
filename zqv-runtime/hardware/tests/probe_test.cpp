// The hardware report with stand-in llama-server builds, and the pieces it
// is made of.

#include "zqv-runtime/hardware/probe.hpp"

#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/hardware/tests/fake_programs.hpp"

namespace zqv::runtime::hardware {
namespace probe_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::device_lines;
using testing::fake_llama_server;
using testing::run;
using zqv::test::TempDir;

// A runtime of none marks a device of the default build; merge_devices fills it in for the others.
Device device(std::string id, std::optional<std::string> runtime = std::nullopt) {
  return Device{id, "CUDA", "card " + id, 1000, 900, false, std::move(runtime)};
}

// Stands in for machine_facts, so the probe tests can expect exact figures on any machine.
Hardware fixed_facts() {
  Hardware facts;
  facts.ram_total_mib = 32768;
  facts.ram_available_mib = 20000;
  facts.physical_cores = 8;
  return facts;
}

TEST(HardwareReport, MergesDevicesByIdDefaultFirst) {
  const std::vector<BackendDevices> backends = {{"cuda-13.4", {device("CUDA0"), device("CUDA1")}},
                                                {"vulkan-1.0", {device("CUDA1"), device("Vulkan0")}}};
  // CUDA0 stays with the default build, CUDA1 goes to the first backend that lists it, and the
  // second backend adds only Vulkan0.
  EXPECT_EQ(merge_devices({device("CUDA0")}, backends),
            (std::vector<Device>{device("CUDA0"), device("CUDA1", "cuda-13.4"), device("Vulkan0", "vulkan-1.0")}));
  EXPECT_EQ(merge_devices({}, {}), std::vector<Device>{});
}

TEST(HardwareReport, VersionLine) {
  struct Row {
    std::string_view output;
    std::optional<std::string> version;
  };
  // A bare "version:" gives an empty text, which is not the same as none. The capital letter and
  // the missing colon each keep a line from matching, and the carriage return is trimmed off.
  const Row rows[] = {
      {"ggml_cuda_init: found 1 device\nversion: 4567 (abc123)\nbuilt with cc\n", "4567 (abc123)"},
      {"  version:   b11073  \r\n", "b11073"},
      {"version:", ""},
      {"Version: 1\n", std::nullopt},
      {"", std::nullopt},
      {"no such line\nversion 2\n", std::nullopt},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_version_output(row.output), row.version) << row.output;
}

class Probe : public ::testing::Test {
 protected:
  // One limit serves both the device listing and the version run. The default program's path is
  // fixed, and a test that writes nothing there probes a missing build.
  Result<HardwareProbe> probe(std::vector<BackendServer> backends = {}, std::chrono::milliseconds limit = 10s) {
    ProbeTargets targets{dir.path() / "default" / "llama-server", std::move(backends), limit, limit};
    return run(probe_hardware(std::move(targets), fixed_facts));
  }
  TempDir dir;
};

TEST_F(Probe, DefaultDevicesThenNewOnesOfEachBackend) {
  fake_llama_server(dir.path() / "default" / "llama-server",
                    device_lines("  CUDA0: RTX 4090 (24563 MiB, 23012 MiB free)\n"), "version:  b11073 ");
  const fs::path cuda = fake_llama_server(dir.path() / "cuda" / "llama-server",
                                          device_lines("CUDA0: RTX 4090 (24563 MiB, 23012 MiB free)\n"
                                                       "CUDA1: RTX 3060 (12288 MiB, 12000 MiB free)\n"));
  // The backend that can't be started comes first, to show that it is left out and doesn't keep
  // the next one from being asked.
  Result<HardwareProbe> report = probe({{"broken-1.0", dir.path() / "missing" / "llama-server"}, {"cuda-13.4", cuda}});
  ASSERT_TRUE(report) << report.error().full_text();
  const std::vector<Device>& devices = report->hardware.devices;
  // Has to stop the test on a wrong count, since the lines below index both devices.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].id, "CUDA0");
  EXPECT_EQ(devices[0].runtime, std::nullopt);
  EXPECT_EQ(devices[1].id, "CUDA1");
  EXPECT_EQ(devices[1].runtime, "cuda-13.4");
  EXPECT_EQ(report->hardware.ram_total_mib, 32768u);
  // Neither fixed_facts nor probe_hardware sets this, so it is the value a new Hardware starts
  // with.
  EXPECT_EQ(report->hardware.os, "linux");
  EXPECT_EQ(report->version, "b11073");
}

TEST_F(Probe, ADefaultBuildThatListsNothingStillReports) {
  // The script ignores its arguments, so the version run fails the same way. A build that starts
  // and ends without naming a device counts as an empty list; only one that can't start or doesn't
  // finish is "runtimeMissing".
  testing::write_program(dir.path() / "default" / "llama-server", "echo 'fatal' >&2; exit 3");
  Result<HardwareProbe> report = probe();
  ASSERT_TRUE(report) << report.error().full_text();
  EXPECT_TRUE(report->hardware.devices.empty());
  EXPECT_EQ(report->version, std::nullopt);
}

TEST_F(Probe, AMissingOrHangingDefaultBuildIsRuntimeMissing) {
  const fs::path program = dir.path() / "default" / "llama-server";
  // Nothing has been written to the program's path yet, so this first probe meets a missing file.
  Result<HardwareProbe> missing = probe();
  ASSERT_FALSE(missing);
  Problem problem = Problem::from_error(missing.error());
  EXPECT_EQ(problem.code, "runtimeMissing");
  EXPECT_EQ(problem.params.at("path"), program.string());
  // What the page needs to say what to put where.
  EXPECT_EQ(problem.params.at("program"), program.filename().string());
  EXPECT_EQ(problem.params.at("folder"), program.parent_path().string());
  // No program has run here, so the build named in the problem can't come from a version output.
  EXPECT_EQ(problem.params.at("build"), "b11073");
  EXPECT_TRUE(problem.detail);

  // Now the same path holds a program that starts but outlasts the 300 ms limit by far.
  testing::write_program(program, "exec sleep 30");
  Result<HardwareProbe> hung = probe({}, 300ms);
  ASSERT_FALSE(hung);
  EXPECT_EQ(Problem::from_error(hung.error()).code, "runtimeMissing");
}

// Reads the real machine, so only relations that hold on any of them are checked, apart from the
// architecture, which ties the test to x86_64.
TEST(MachineFacts, ReadsThisMachine) {
  const Hardware facts = machine_facts();
  EXPECT_GT(facts.ram_total_mib, 0u);
  EXPECT_LE(facts.ram_available_mib, facts.ram_total_mib);
  EXPECT_EQ(facts.arch, "x86_64");
}

}  // namespace probe_test
}  // namespace zqv::runtime::hardware
