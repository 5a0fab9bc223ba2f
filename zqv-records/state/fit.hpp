#pragma once
// How a model sits in the machine's memory, where the fit-parameters step
// put it, the placement cache ("runtime/placements.json") and the last
// benchmark ("runtime/bench.json"). Sizes are whole MiB.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-records/settings/enums.hpp"

namespace zqv::runtime {

// Everything the model needs fits in the device's usable memory.
struct FitsInVram {
  std::uint64_t gpu_mib = 0;
  friend bool operator==(const FitsInVram&, const FitsInVram&) = default;
};
inline json::Fields<FitsInVram> describe(json::Tag<FitsInVram>) {
  return json::Fields<FitsInVram>("FitsInVram").req("gpuMib", &FitsInVram::gpu_mib);
}
// The device holds `gpu_mib`; the rest goes to system memory.
struct FitsWithSpill {
  std::uint64_t gpu_mib = 0;
  std::uint64_t ram_mib = 0;
  friend bool operator==(const FitsWithSpill&, const FitsWithSpill&) = default;
};
inline json::Fields<FitsWithSpill> describe(json::Tag<FitsWithSpill>) {
  return json::Fields<FitsWithSpill>("FitsWithSpill")
      .req("gpuMib", &FitsWithSpill::gpu_mib)
      .req("ramMib", &FitsWithSpill::ram_mib);
}
// No device; the whole need fits in usable system memory.
struct CpuOnly {
  std::uint64_t ram_mib = 0;
  friend bool operator==(const CpuOnly&, const CpuOnly&) = default;
};
inline json::Fields<CpuOnly> describe(json::Tag<CpuOnly>) {
  return json::Fields<CpuOnly>("CpuOnly").req("ramMib", &CpuOnly::ram_mib);
}
// The part bound for system memory plus the reserve exceeds the machine's memory.
struct NeedsMoreRam {
  std::uint64_t need_mib = 0;
  std::uint64_t have_mib = 0;
  friend bool operator==(const NeedsMoreRam&, const NeedsMoreRam&) = default;
};
inline json::Fields<NeedsMoreRam> describe(json::Tag<NeedsMoreRam>) {
  return json::Fields<NeedsMoreRam>("NeedsMoreRam")
      .req("needMib", &NeedsMoreRam::need_mib)
      .req("haveMib", &NeedsMoreRam::have_mib);
}
// What must stay on the device, plus the margin, exceeds its free memory.
struct WontFit {
  std::uint64_t need_gpu_mib = 0;
  std::uint64_t have_gpu_mib = 0;
  friend bool operator==(const WontFit&, const WontFit&) = default;
};
inline json::Fields<WontFit> describe(json::Tag<WontFit>) {
  return json::Fields<WontFit>("WontFit")
      .req("needGpuMib", &WontFit::need_gpu_mib)
      .req("haveGpuMib", &WontFit::have_gpu_mib);
}

using FitVerdict = std::variant<FitsInVram, FitsWithSpill, CpuOnly, NeedsMoreRam, WontFit>;
inline json::Tagged<FitVerdict> describe(json::Tag<FitVerdict>) {
  return json::Tagged<FitVerdict>("FitVerdict", "kind")
      .variant<FitsInVram>("fitsInVram")
      .variant<FitsWithSpill>("fitsWithSpill")
      .variant<CpuOnly>("cpuOnly")
      .variant<NeedsMoreRam>("needsMoreRam")
      .variant<WontFit>("wontFit");
}

// The planner's full answer. Never written alone: its members are written
// into the record that embeds it (flattened), ahead of that record's own.
struct MemoryPlan {
  FitVerdict verdict;
  std::optional<std::string> device;  // the device's id; none for system memory alone
  std::uint64_t weights_mib = 0;
  std::uint64_t context_mib = 0;  // KV cache for the planned context plus per-slot state
  std::uint64_t compute_mib = 0;
  friend bool operator==(const MemoryPlan&, const MemoryPlan&) = default;
};
inline json::Fields<MemoryPlan> describe(json::Tag<MemoryPlan>) {
  return json::Fields<MemoryPlan>("MemoryPlan")
      .req("verdict", &MemoryPlan::verdict)
      .opt("device", &MemoryPlan::device)
      .req("weightsMib", &MemoryPlan::weights_mib)
      .req("contextMib", &MemoryPlan::context_mib)
      .req("computeMib", &MemoryPlan::compute_mib);
}

// What a fit-parameters run decided for llama-server.
struct Placement {
  std::vector<std::string> args;  // extra llama-server arguments, in order
  std::uint64_t gpu_mib = 0;
  std::uint64_t spilled_mib = 0;
  friend bool operator==(const Placement&, const Placement&) = default;
};
inline json::Fields<Placement> describe(json::Tag<Placement>) {
  return json::Fields<Placement>("Placement")
      .req("args", &Placement::args)
      .req("gpuMib", &Placement::gpu_mib)
      .req("spilledMib", &Placement::spilled_mib);
}

// Everything a cached placement depends on.
struct PlacementKey {
  // The model record's SHA-256 when it has one, else "file:" + path + ":" + size.
  std::string model_sha256;
  std::string device;  // the device's id
  std::uint64_t device_total_mib = 0;
  std::uint32_t slots = 0;
  std::uint32_t ctx_per_slot = 0;
  KvPrecision kv = KvPrecision::q8_0;
  std::uint64_t margin_mib = 0;  // the settings' margin plus the projector's MiB, rounded up
  std::string runtime_version;   // empty when none is known
  friend bool operator==(const PlacementKey&, const PlacementKey&) = default;
};
inline json::Fields<PlacementKey> describe(json::Tag<PlacementKey>) {
  return json::Fields<PlacementKey>("PlacementKey")
      .req("modelSha256", &PlacementKey::model_sha256)
      .req("device", &PlacementKey::device)
      .req("deviceTotalMib", &PlacementKey::device_total_mib)
      .req("slots", &PlacementKey::slots)
      .req("ctxPerSlot", &PlacementKey::ctx_per_slot)
      .req("kv", &PlacementKey::kv)
      .req("marginMib", &PlacementKey::margin_mib)
      .req("runtimeVersion", &PlacementKey::runtime_version);
}

// One entry of the placement cache.
struct Cached {
  PlacementKey key;
  Placement placement;
  friend bool operator==(const Cached&, const Cached&) = default;
};
inline json::Fields<Cached> describe(json::Tag<Cached>) {
  return json::Fields<Cached>("Cached").req("key", &Cached::key).req("placement", &Cached::placement);
}

// The cache: entry name -> entry. Readers must not depend on the order.
using PlacementCache = std::map<std::string, Cached>;

// The entry name of a key: the SHA-256 of its compact text, as 64
// lower-case hex digits. Only the name decides a lookup.
std::string placement_cache_key(const PlacementKey& key);

// A missing, unreadable or unparsable file is an empty cache, silently.
PlacementCache load_placements(const std::filesystem::path& file);
// Writes the whole cache, two-space indented, through a temporary sibling
// and a rename, creating the folder.
Result<void> save_placements(const std::filesystem::path& file, const PlacementCache& cache);
std::optional<Placement> lookup_placement(const std::filesystem::path& file, const PlacementKey& key);
Result<void> store_placement(const std::filesystem::path& file, const PlacementKey& key, const Placement& placement);
// Drops every entry whose stored key names this fingerprint; the file is
// rewritten only when something was dropped.
Result<void> forget_model_placements(const std::filesystem::path& file, std::string_view model_sha256);

// The last llama-bench measurement.
struct BenchResult {
  std::uint64_t at = 0;  // start, seconds since the Unix epoch
  std::string model;
  std::optional<std::string> device;
  std::uint32_t prompt_tokens = 0;
  double prompt_tps = 0;
  std::uint32_t gen_tokens = 0;
  double gen_tps = 0;
  friend bool operator==(const BenchResult&, const BenchResult&) = default;
};
inline json::Fields<BenchResult> describe(json::Tag<BenchResult>) {
  return json::Fields<BenchResult>("BenchResult")
      .req("at", &BenchResult::at)
      .req("model", &BenchResult::model)
      .opt("device", &BenchResult::device)
      .req("promptTokens", &BenchResult::prompt_tokens)
      .req("promptTps", &BenchResult::prompt_tps)
      .req("genTokens", &BenchResult::gen_tokens)
      .req("genTps", &BenchResult::gen_tps);
}

// None when the file is missing, unreadable or not one result.
std::optional<BenchResult> read_bench_file(const std::filesystem::path& file);
// Writes the result two-space indented, in place, creating the folder.
Result<void> write_bench_file(const std::filesystem::path& file, const BenchResult& result);

}  // namespace zqv::runtime
