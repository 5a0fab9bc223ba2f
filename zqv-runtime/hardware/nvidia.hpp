#pragma once
// Asking nvidia-smi about the NVIDIA cards: their names, driver and memory.
// No nvidia-smi means no NVIDIA card as far as the runtime is concerned.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/server/device_list.hpp"

namespace zqv::runtime::hardware {

struct GpuQuery {
  std::string program = "nvidia-smi";  // a bare name is looked up on PATH
  std::chrono::milliseconds limit{std::chrono::seconds(10)};
};

// None when the program is missing, fails to start, exits non-zero or
// takes longer than the limit.
async::Task<std::optional<std::vector<server::GpuRow>>> query_nvidia_gpus(GpuQuery query);

// Waits `delay`, then asks once: "sysmemFallback" {usedMib, totalMib} for
// the first card at least 98% full (the driver is likely spilling into
// system memory), none otherwise or when the query fails.
async::Task<std::optional<Problem>> gpu_memory_check(std::chrono::milliseconds delay, GpuQuery query);

}  // namespace zqv::runtime::hardware
