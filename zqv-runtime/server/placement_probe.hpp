#pragma once
// Running llama-fit-params: measuring a model the catalog has no memory
// figures for, and asking where to put the tensors of a model that fits
// only with part of it in system memory.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-records/settings/enums.hpp"
#include "zqv-records/state/fit.hpp"
#include "zqv-records/state/hardware.hpp"

namespace zqv::runtime::server {

inline constexpr std::chrono::seconds kMeasureLimit{120};
inline constexpr std::chrono::seconds kProbeLimit{300};

struct MeasureShape {
  std::uint32_t slots = 1;
  std::uint32_t ctx_per_slot = 0;
  KvPrecision kv = KvPrecision::q8_0;
  std::uint64_t margin_mib = 0;
};

// One run with fitting off. Its exit status doesn't matter, but what it
// says does: "runtimeMissing" when the program isn't there or doesn't start
// (an older llama.cpp build has none), "runtimeTooOld" when it refuses an
// argument, "placementFailed" when it times out or prints no usable figures.
async::Task<Result<MemoryPlan>> measure_model(std::filesystem::path program, std::filesystem::path model,
                                              MeasureShape shape, std::optional<Device> device,
                                              std::uint64_t ram_total_mib,
                                              std::chrono::milliseconds limit = kMeasureLimit);

// Two runs: the first asks for placement words that leave the key's margin
// free, the second measures the model placed with them.
async::Task<Result<Placement>> probe_placement(std::filesystem::path program, std::filesystem::path model,
                                               PlacementKey key, std::uint64_t weights_mib,
                                               std::chrono::milliseconds limit = kProbeLimit);

}  // namespace zqv::runtime::server
