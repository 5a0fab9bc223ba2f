// nvidia-smi stand-ins: what the card query and the memory check make of them.

#include "zqv-runtime/hardware/nvidia.hpp"

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/hardware/tests/fake_programs.hpp"

namespace zqv::runtime::hardware {
namespace {

using namespace std::chrono_literals;
using testing::run;
using testing::write_program;
using zqv::test::TempDir;

class NvidiaSmi : public ::testing::Test {
 protected:
  GpuQuery query(const std::string& body, std::chrono::milliseconds limit = 10s) {
    // The counter gives each script a folder of its own ("1", "2" and so on), so a test can write
    // several programs named nvidia-smi without overwriting one. The full path keeps a real
    // nvidia-smi on PATH out of the tests.
    return GpuQuery{write_program(dir.path() / std::to_string(++count) / "nvidia-smi", body).string(), limit};
  }
  // Answers the memory query with these lines.
  GpuQuery cards(const std::string& lines) {
    // The script answers only when its arguments hold the expected query and format, and exits
    // with 2 otherwise, so a change to the real arguments fails these tests. The lines become
    // printf's format, which turns their \n into line breaks; a percent sign in them would be read
    // as a directive.
    return query(
        "case \"$*\" in *--query-gpu=name,driver_version,memory.used,memory.total*--format=csv,noheader,nounits*)"
        " printf '" +
        lines + "' ;; *) exit 2 ;; esac");
  }
  TempDir dir;
  int count = 0;
};

TEST_F(NvidiaSmi, ReadsTheCards) {
  // The card's name holds a comma itself, so the fields can't be split simply from the left. The
  // broken line is dropped without spoiling the good one.
  auto rows = run(query_nvidia_gpus(cards("NVIDIA RTX A6000, Ada, 560.94, 1000, 49140\\nbroken line\\n")));
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ((*rows)[0].name, "NVIDIA RTX A6000, Ada");
  EXPECT_EQ((*rows)[0].driver, "560.94");
  EXPECT_EQ((*rows)[0].total_mib, 49140u);
}

TEST_F(NvidiaSmi, NoAnswerIsNone) {
  EXPECT_EQ(run(query_nvidia_gpus(GpuQuery{"zqv-no-such-nvidia-smi"})), std::nullopt) << "not installed";
  // The output would be a readable row; the exit code alone makes it count as no answer.
  EXPECT_EQ(run(query_nvidia_gpus(query("echo 'x, 1, 2, 3'; exit 9"))), std::nullopt) << "failed";
  // With exec the shell becomes the sleep, leaving one process to stop and no child behind it.
  EXPECT_EQ(run(query_nvidia_gpus(query("exec sleep 30", 300ms))), std::nullopt) << "too slow";
}

TEST_F(NvidiaSmi, MemoryCheckWarnsFromNinetyEightPercent) {
  const auto check = [&](const std::string& lines) { return run(gpu_memory_check(0ms, cards(lines))); };
  // The limit for 49140 MiB is 0.98 * 49140 = 48157.2, so 48200 is over it and 48150 further down
  // is just under. The first card, with 0 of 0, must not count as full.
  std::optional<Problem> full = check("empty, 1, 0, 0\\ncard, 560, 48200, 49140\\n");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->code, "sysmemFallback");
  EXPECT_EQ(full->params.at("usedMib"), 48200);
  EXPECT_EQ(full->params.at("totalMib"), 49140);
  EXPECT_EQ(check("card, 560, 48150, 49140\\n"), std::nullopt);
  EXPECT_EQ(run(gpu_memory_check(0ms, GpuQuery{"zqv-no-such-nvidia-smi"})), std::nullopt);
}

}  // namespace
}  // namespace zqv::runtime::hardware
