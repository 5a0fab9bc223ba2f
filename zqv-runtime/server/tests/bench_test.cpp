/*
 * Checks the llama-bench wrapper at three levels: the command line it builds, the JSON it reads,
 * and whole runs against a fake program. The fake is steered through environment variables, which
 * are set just before a run and removed right after it, so that one case doesn't leak into the
 * next. The failing runs are compared as whole problems, detail text included.
 */
#include "zqv-runtime/server/bench.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::runtime::server {
namespace {

using namespace std::chrono_literals;
const std::filesystem::path kFakeBench = std::filesystem::path(ZQV_FIXTURES_DIR) / "fake-llama-bench";

TEST(BenchArgs, FollowTheDeviceAndThreads) {
  EXPECT_EQ(bench_command_args("/m/model.gguf", KvPrecision::q8_0, "CUDA0", {}, 8),
            (std::vector<std::string>{"-m",   "/m/model.gguf", "-p",  "512", "-n",   "128",  "-r",   "2",
                                      "-o",   "json",          "-fa", "on",  "-ctk", "q8_0", "-ctv", "q8_0",
                                      "-dev", "CUDA0",         "-t",  "8"}));
  // Without a device the command carries "-ngl 0", and the placement words come after it.
  // Comparing the last four words also shows that nothing follows them.
  const auto cpu = bench_command_args("/m/model.gguf", KvPrecision::f16, std::nullopt, {"-ot", "x=CPU"}, std::nullopt);
  EXPECT_EQ(std::vector<std::string>(cpu.end() - 4, cpu.end()),
            (std::vector<std::string>{"-ngl", "0", "-ot", "x=CPU"}));
}

TEST(BenchOutput, FindsThePromptAndGenerationRows) {
  const char* rows =
      R"([{"n_prompt": 512, "n_gen": 0, "avg_ts": 1234.5}, {"n_prompt": 0, "n_gen": 128, "avg_ts": 56.7}])";
  // The rows come in the other order here and the prompt row has no "n_gen", which must count as
  // 0. Both texts therefore give the same result.
  const char* swapped = R"([{"n_prompt": 0, "n_gen": 128, "avg_ts": 56.7}, {"n_prompt": 512, "avg_ts": 1234.5}])";
  for (const char* text : {rows, swapped}) {
    const auto result = parse_bench_output(text, "Model", "CUDA0", 42);
    ASSERT_TRUE(result) << text;
    EXPECT_EQ(*result, (BenchResult{42, "Model", "CUDA0", 512, 1234.5, 128, 56.7}));
  }
  // Refused in turn: text before the array, a speed given as a string, no generation row, an
  // object in place of the array, and a row with both counts above zero, which is neither a prompt
  // row nor a generation row.
  for (const char* bad : {R"(x [{"n_prompt": 512, "n_gen": 0, "avg_ts": 1}, {"n_prompt": 0, "n_gen": 1, "avg_ts": 1}])",
                          R"([{"n_prompt": 512, "n_gen": 0, "avg_ts": "1"}, {"n_prompt": 0, "n_gen": 1, "avg_ts": 1}])",
                          R"([{"n_prompt": 512, "n_gen": 0, "avg_ts": 1}])", R"({"n_prompt": 512})",
                          R"([{"n_prompt": 512, "n_gen": 128, "avg_ts": 1}])"}) {
    EXPECT_FALSE(parse_bench_output(bad, "Model", std::nullopt, 0)) << bad;
  }
}

// Each call gets its own io_context and blocks until the run is over, so a test can change the
// environment between calls.
Result<BenchResult> run(std::chrono::milliseconds limit = 60s) {
  boost::asio::io_context io;
  return async::block_on(io, run_bench(kFakeBench, {"-m", "model.gguf"}, "Model", std::nullopt, 7, limit));
}

TEST(BenchRun, ReadsTheResultOrSaysWhyNot) {
  auto good = run();
  ASSERT_TRUE(good) << good.error().full_text();
  EXPECT_EQ(good->gen_tokens, 128u);

  ::setenv("FAKE_BENCH_EXIT", "1", 1);
  auto failed = run();
  ::unsetenv("FAKE_BENCH_EXIT");
  ASSERT_FALSE(failed);
  // The detail keeps eight lines, "error 13" to "error 20", joined in the order they were printed.
  EXPECT_EQ(Problem::from_error(failed.error()),
            Problem("benchFailed")
                .with_detail("error 13\nerror 14\nerror 15\nerror 16\nerror 17\nerror 18\nerror 19\nerror 20"));

  ::setenv("FAKE_BENCH_JSON", "not json", 1);
  auto unreadable = run();
  ::unsetenv("FAKE_BENCH_JSON");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(Problem::from_error(unreadable.error()),
            Problem("benchFailed").with_detail("unreadable llama-bench output"));

  ::setenv("FAKE_BENCH_HANG", "1", 1);
  // The short limit makes the hanging program end the run after 300 ms instead of the default 60
  // s.
  auto hung = run(300ms);
  ::unsetenv("FAKE_BENCH_HANG");
  ASSERT_FALSE(hung);
  EXPECT_EQ(Problem::from_error(hung.error()), Problem("benchFailed").with_detail("timed out after 15 minutes"));
}

}  // namespace
}  // namespace zqv::runtime::server
