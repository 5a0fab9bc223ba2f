// The helper programs run for real: the fake llama-server and nvidia-smi
// of scripts/fixtures.

#include "zqv-runtime/server/tool_run.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"

namespace zqv::runtime::server {
namespace tool_run_test {

using namespace std::chrono_literals;
const std::filesystem::path kFixtures = ZQV_FIXTURES_DIR;

// A fresh io_context for each call keeps the runs apart.
template <class T>
T run(async::Task<T> task) {
  boost::asio::io_context io;
  return async::block_on(io, std::move(task));
}

TEST(ListDevices, ReadsBothStreamsOfTheProgram) {
  // The exit code of 1 is ignored on purpose: the device is still expected from what was printed.
  auto devices = run(list_devices(kFixtures / "fake-llama-server", {{"FAKE_LLAMA_EXIT", "1"}}));
  ASSERT_TRUE(devices) << devices.error().full_text();
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].id, "CUDA0");
  EXPECT_EQ((*devices)[0].free_mib, 23012u);
}

TEST(ListDevices, FailsForAMissingOrHangingProgram) {
  EXPECT_FALSE(run(list_devices(kFixtures / "no-such-llama-server", {})));
  const auto started = std::chrono::steady_clock::now();
  // The limit of 300 ms turns a hanging program into an error; the bound of 10 s below shows that
  // nobody waits for the child to end by itself.
  auto hung = run(list_devices(kFixtures / "fake-llama-server", {{"FAKE_LLAMA_HANG", "1"}}, 300ms));
  ASSERT_FALSE(hung);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
}

TEST(QueryGpus, ReadsTheCardsAndTreatsAMissingProgramAsNone) {
  // The program is a parameter, which lets the fake stand in for the real nvidia-smi.
  const auto rows = run(query_gpus(10s, (kFixtures / "fake-nvidia-smi").string()));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].total_mib, 24564u);
  EXPECT_TRUE(run(query_gpus(10s, "zqv-no-such-nvidia-smi")).empty());
  ::setenv("FAKE_NVIDIA_SMI_EXIT", "3", 1);
  // A non-zero exit discards whatever was printed and counts as no cards.
  EXPECT_TRUE(run(query_gpus(10s, (kFixtures / "fake-nvidia-smi").string())).empty());
  ::unsetenv("FAKE_NVIDIA_SMI_EXIT");
}

}  // namespace tool_run_test
}  // namespace zqv::runtime::server
