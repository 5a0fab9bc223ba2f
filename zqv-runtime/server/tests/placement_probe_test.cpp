/*
 * Runs a fake llama-fit-params as a real child process and checks what is made of its output: a
 * memory verdict from measure_model, placement arguments from probe_placement, and a coded Problem
 * when either fails. The fake is steered by FAKE_FIT_* environment variables, which belong to the
 * whole test process. Each one is therefore set just before the run it is meant for and removed
 * right after, before the assertions, so that a failing ASSERT can't leave it behind for the next
 * test.
 */
#include "zqv-runtime/server/placement_probe.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/server/tool_run.hpp"

namespace zqv::runtime::server {
namespace placement_probe_test {

const std::filesystem::path kFakeFit = std::filesystem::path(ZQV_FIXTURES_DIR) / "fake-llama-fit-params";

// Each call gets its own io_context, so no pending work carries over from one run to the next.
template <class T>
T run(async::Task<T> task) {
  boost::asio::io_context io;
  return async::block_on(io, std::move(task));
}

// Only the free memory varies between tests; the total stays at 24000 MiB.
Device cuda(std::uint64_t free_mib) { return Device{"CUDA0", "CUDA", "RTX", 24000, free_mib, false, std::nullopt}; }

PlacementKey key() { return PlacementKey{"abc", "CUDA0", 24000, 2, 8192, KvPrecision::q8_0, 1024, "b1"}; }

TEST(Measure, ReadsTheHostAndDeviceRows) {
  const auto plan = run(measure_model(kFakeFit, "/m/x.gguf", {2, 8192, KvPrecision::q8_0, 1024}, cuda(8000), 65536));
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->weights_mib, 4100u);
  EXPECT_EQ(plan->verdict, FitVerdict(FitsInVram{5200}));

  ::setenv("FAKE_FIT_EXIT", "1", 1);  // the exit status doesn't matter
  // A run that exits with 1 still yields a plan, because the printed table decides.
  EXPECT_TRUE(run(measure_model(kFakeFit, "/m/x.gguf", {2, 8192, KvPrecision::q8_0, 1024}, cuda(8000), 65536)));
  ::unsetenv("FAKE_FIT_EXIT");
  ::setenv("FAKE_FIT_TABLE", "Host: 1 2 3\n", 1);
  // A table with nothing but this short host row can't be used, and the error carries the code
  // placementFailed.
  auto unreadable = run(measure_model(kFakeFit, "/m/x.gguf", {2, 8192, KvPrecision::q8_0, 1024}, std::nullopt, 65536));
  ::unsetenv("FAKE_FIT_TABLE");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(Problem::from_error(unreadable.error()).code, "placementFailed");
}

TEST(Measure, AMissingOrOlderProgramIsNamed) {
  const std::filesystem::path absent = "/nonexistent/runtime/llama-fit-params";
  auto missing = run(measure_model(absent, "/m/x.gguf", {1, 4096, KvPrecision::q8_0, 0}, std::nullopt, 65536));
  ASSERT_FALSE(missing);
  // Program and folder are the two halves of the path that was asked for: the file name and its
  // parent.
  EXPECT_EQ(Problem::from_error(missing.error()), Problem("runtimeMissing")
                                                      .with_str_param("path", absent.string())
                                                      .with_str_param("program", "llama-fit-params")
                                                      .with_str_param("folder", "/nonexistent/runtime")
                                                      .with_str_param("build", "b11073")
                                                      .with_detail("no such file"));

  ::setenv("FAKE_FIT_UNKNOWN_ARGS", "--fit", 1);
  // A refused argument gets its own code, runtimeTooOld, and the argument is named. The program
  // name comes from the path that was run, hence the "fake-" prefix.
  auto old = run(measure_model(kFakeFit, "/m/x.gguf", {1, 4096, KvPrecision::q8_0, 0}, std::nullopt, 65536));
  ::unsetenv("FAKE_FIT_UNKNOWN_ARGS");
  ASSERT_FALSE(old);
  const Problem too_old = Problem::from_error(old.error());
  EXPECT_EQ(too_old.code, "runtimeTooOld");
  EXPECT_EQ(too_old.params.at("program"), "fake-llama-fit-params");
  EXPECT_EQ(too_old.params.at("argument"), "--fit");
}

TEST(Probe, PlacesTheModelWithTheProposedWords) {
  auto placement = run(probe_placement(kFakeFit, "/m/x.gguf", key(), 4100));
  ASSERT_TRUE(placement) << placement.error().full_text();
  // The words are split into separate arguments and the pattern is kept as printed; it covers
  // blocks 24 to 29.
  EXPECT_EQ(placement->args, (std::vector<std::string>{"-ngl", "99", "-ot", "blk\\.(2[4-9])\\.ffn_.*=CPU"}));
  EXPECT_EQ(placement->gpu_mib, 3700u);
  EXPECT_EQ(placement->spilled_mib, 100u);
}

TEST(Probe, FailsWithoutAnArgumentLineOrOnAFailedRun) {
  ::setenv("FAKE_FIT_PROPOSAL", "nothing to say\n", 1);
  auto silent = run(probe_placement(kFakeFit, "/m/x.gguf", key(), 4100));
  ::unsetenv("FAKE_FIT_PROPOSAL");
  ASSERT_FALSE(silent);
  // This detail is a fixed text: it says llama-fit-params although the program run here has
  // another name.
  EXPECT_EQ(Problem::from_error(silent.error()),
            Problem("placementFailed").with_detail("llama-fit-params printed no arguments"));

  ::setenv("FAKE_FIT_EXIT", "2", 1);
  auto failed = run(probe_placement(kFakeFit, "/m/x.gguf", key(), 4100));
  ::unsetenv("FAKE_FIT_EXIT");
  ASSERT_FALSE(failed);
  // Unlike measure_model, the probe needs a successful exit. Only part of the message is compared,
  // since the program's path may come before it.
  EXPECT_NE(failed.error().message().find("failed (exit code 2): error: failed to load the model"), std::string::npos)
      << failed.error().message();
}

TEST(LastLines, CountsTheLastLineOnlyWhenItHasText) {
  // The final line feed ends "c" and adds no empty fourth line, so the last two are "b" and "c".
  EXPECT_EQ(last_lines("a\nb\nc\n", 2), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(last_lines("a\r\nb", 10), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(last_lines("", 3).empty());
}

}  // namespace placement_probe_test
}  // namespace zqv::runtime::server
