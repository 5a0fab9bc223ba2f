#pragma once
// How a local model is laid out before the server starts: slots and context
// per slot, the device it runs on, and where its memory goes. Pure: catalog
// record, settings and hardware report in, plan out. Sizes are whole MiB.

#include <cstdint>
#include <optional>
#include <string>

#include "zqv-core/base/result.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/settings/settings.hpp"
#include "zqv-records/state/fit.hpp"
#include "zqv-records/state/hardware.hpp"

namespace zqv::runtime {

struct Shape {
  std::uint32_t slots = 1;
  std::uint32_t ctx_per_slot = 0;
  KvPrecision kv = KvPrecision::q8_0;
  std::uint64_t margin_mib = 0;
  friend bool operator==(const Shape&, const Shape&) = default;
};

// The context pool for a device of `device_mib` (0: none) split over `slots`
// (0 counts as 1), kept within the agent's need (or 4096 for a smaller
// model) and maxContext.
std::uint32_t context_per_slot(const ModelEntry& model, std::optional<std::uint64_t> device_mib, std::uint32_t slots);

// Slots and context per slot. A slot always gets the context the agent
// needs when the model takes that much, a set "ctxPerSlot" included.
Shape plan_context(const ModelEntry& model, const RuntimeSettings& settings, const std::optional<Device>& device);

// The shape with one slot when `verdict` says two slots of it don't fit:
// fewer conversations at once rather than less context for each. None when
// it fits, or has one slot already.
std::optional<Shape> with_fewer_slots(const Shape& shape, const FitVerdict& verdict);

// "contextTooSmall" {sizeTokens, needTokens} for a model whose context is
// smaller than what the agent needs: every conversation with it would fail.
Result<void> check_agent_context(const ModelEntry& model);

// The device the settings ask for: the preferred one when none is named,
// none for "cpu", else the listed device with that id ("deviceUnavailable").
Result<std::optional<Device>> validate_device_choice(const Hardware& hardware, const RuntimeSettings& settings);

// System memory kept back for everything else.
std::uint64_t ram_reserve_mib(std::uint64_t ram_total_mib);

MemoryPlan plan_memory_placement(const ModelEntry& model, const Hardware& hardware, const std::optional<Device>& device,
                                 const Shape& shape);

// Whether the free system memory holds what the verdict puts there, plus
// 1024 MiB ("notEnoughFreeRam").
Result<void> check_free_ram(const FitVerdict& verdict, bool shared_device, std::uint64_t free_ram_mib);

// What identifies the model's file in the placement cache.
std::string placement_model_identity(const ModelEntry& model, std::string_view model_file);

}  // namespace zqv::runtime
