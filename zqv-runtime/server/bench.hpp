#pragma once
// Measuring the local model's speed with llama.cpp's llama-bench: its
// command line, the reading of its JSON output, and one run of it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-records/settings/enums.hpp"
#include "zqv-records/state/fit.hpp"

namespace zqv::runtime::server {

inline constexpr std::chrono::seconds kBenchLimit{900};

// A 512-token prompt test and a 128-token generation test, twice, as JSON,
// with the server's cache type and device (or nothing offloaded).
std::vector<std::string> bench_command_args(const std::filesystem::path& model, KvPrecision kv,
                                            const std::optional<std::string>& device,
                                            const std::vector<std::string>& extra,
                                            std::optional<std::uint64_t> threads);

// None unless the output is a JSON array holding a prompt row and a
// generation row, each with a numeric "avg_ts".
std::optional<BenchResult> parse_bench_output(std::string_view output, std::string model,
                                              std::optional<std::string> device, std::uint64_t at);

// One run within `limit`. Fails with "benchFailed" (a time-out, a non-zero
// exit quoting the last 8 error lines, or unreadable output), or with the
// spawn error.
async::Task<Result<BenchResult>> run_bench(std::filesystem::path program, std::vector<std::string> args,
                                           std::string model, std::optional<std::string> device, std::uint64_t at,
                                           std::chrono::milliseconds limit = kBenchLimit);

}  // namespace zqv::runtime::server
