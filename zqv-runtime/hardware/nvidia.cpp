/*
 * Runs nvidia-smi as a child process and turns its output into card rows, or into a warning about
 * a nearly full card. gpu_memory_check waits, then builds on query_nvidia_gpus, so a failed query
 * ends there as no warning and not as an error.
 */
#include "zqv-runtime/hardware/nvidia.hpp"

#include "zqv-core/async/timer.hpp"
#include "zqv-core/proc/find_program.hpp"
#include "zqv-runtime/server/tool_run.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime::hardware {

async::Task<std::optional<std::vector<server::GpuRow>>> query_nvidia_gpus(GpuQuery query) {
  Result<std::filesystem::path> program = proc::find_program(query.program);
  if (!program) co_return std::nullopt;
  std::vector<std::string> args = server::kGpuQueryArgs;
  auto run = server::run_tool(*program, std::move(args), server::EnvPairs{}, query.limit);
  Result<server::ToolOutput> output = co_await std::move(run);
  // An empty output means the run itself failed; a program that ran but exited non-zero is refused
  // too, whatever it printed.
  if (!output || !output->status.success()) co_return std::nullopt;
  co_return server::parse_gpu_query(output->out);
}

// The query is taken by value, so the coroutine's frame owns it through the delay.
async::Task<std::optional<Problem>> gpu_memory_check(std::chrono::milliseconds delay, GpuQuery query) {
  co_await async::sleep_for(delay);
  auto asked = query_nvidia_gpus(std::move(query));
  std::optional<std::vector<server::GpuRow>> rows = co_await std::move(asked);
  if (!rows) co_return std::nullopt;
  const auto full = server::nearly_full_gpu(server::gpu_memory_pairs(*rows));
  if (!full) co_return std::nullopt;
  co_return Problem("sysmemFallback").with_u64_param("usedMib", full->first).with_u64_param("totalMib", full->second);
}

}  // namespace zqv::runtime::hardware
