/*
 * Works out how much context a model gets and whether its weights, context and compute buffers fit
 * in device memory, in system RAM or split over both. The device choice comes first, plan_context
 * then turns the settings into a Shape, and plan_memory_placement weighs that Shape and gives a
 * verdict. After a refusal with_fewer_slots offers a one-slot Shape to plan again, while
 * check_free_ram holds an accepted verdict against the RAM free right now. The functions share no
 * state, so each result depends on the arguments alone.
 */
#include "zqv-runtime/manager/detail/memory_plan.hpp"

#include <algorithm>

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/home/devices.hpp"

namespace zqv::runtime {
namespace {

constexpr std::uint32_t kMinContext = 4096;
constexpr std::uint32_t kDefaultPool = 65536;

// Stops at zero, since unsigned subtraction would wrap: 2000 free less a margin of 4096 must read
// as nothing available, not as a huge number.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// Apple's own GPU driver reports its memory apart; other unified devices
// borrow system memory and need a wider margin.
bool shares_system_memory(const Device& device) { return device.unified && device.backend != "MTL"; }

// The least context per slot: what the agent needs, when the model takes that much.
std::uint32_t least_context(const ModelEntry& model) {
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires.
  return std::clamp<std::uint32_t>(kAgentContextTokens, kMinContext, std::max(model.max_context, kMinContext));
}

bool refused(const FitVerdict& verdict) {
  return std::holds_alternative<NeedsMoreRam>(verdict) || std::holds_alternative<WontFit>(verdict);
}

}  // namespace

std::uint32_t context_per_slot(const ModelEntry& model, std::optional<std::uint64_t> device_mib, std::uint32_t slots) {
  const std::uint64_t memory = device_mib.value_or(0);
  const ContextTier* best = nullptr;
  for (const ContextTier& tier : model.context_pool) {
    // Takes the highest tier the memory reaches; of two tiers with the same threshold the later
    // wins. Without a device the memory counts as 0, so only a tier starting at 0 can match.
    if (tier.min_vram_mib <= memory && (!best || tier.min_vram_mib >= best->min_vram_mib)) best = &tier;
  }
  std::uint64_t pool = best ? best->tokens : kDefaultPool;
  // Two slots at most are ever planned, so a pool beyond twice the model's maximum could not be
  // used.
  pool = std::min<std::uint64_t>(pool, 2ull * model.max_context);
  const std::uint64_t per_slot = pool / std::max<std::uint32_t>(slots, 1);
  // A pool too small for the agent in every slot grows to that; the memory
  // plan then says whether it fits, or the start takes fewer slots.
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(per_slot, least_context(model), model.max_context));
}

Shape plan_context(const ModelEntry& model, const RuntimeSettings& settings, const std::optional<Device>& device) {
  Shape shape;
  // Zero slots count as one and anything above two as two.
  shape.slots = settings.slots == 0 ? 1 : std::min<std::uint32_t>(settings.slots, 2);
  if (settings.ctx_per_slot) {
    shape.ctx_per_slot = std::clamp<std::uint32_t>(*settings.ctx_per_slot, least_context(model), model.max_context);
  } else {
    shape.ctx_per_slot = context_per_slot(model, device ? std::optional(device->total_mib) : std::nullopt, shape.slots);
  }
  shape.kv = settings.kv;
  shape.margin_mib = settings.margin_mib;
  if (device && shares_system_memory(*device)) {
    // The largest of three wins: with 65536 MiB in total an eighth is 8192, with 16384 it is 2048
    // and the floor of 4096 applies.
    shape.margin_mib = std::max<std::uint64_t>({settings.margin_mib, device->total_mib / 8, 4096});
  }
  return shape;
}

// Keeps the context per slot as it was, so going from two slots to one halves the context memory.
// A one-slot shape gives nothing back, which ends a retry.
std::optional<Shape> with_fewer_slots(const Shape& shape, const FitVerdict& verdict) {
  if (shape.slots <= 1 || !refused(verdict)) return std::nullopt;
  Shape fewer = shape;
  fewer.slots = 1;
  return fewer;
}

Result<void> check_agent_context(const ModelEntry& model) {
  if (model.max_context >= kAgentContextTokens) return {};
  return fail(Problem("contextTooSmall")
                  .with_u64_param("sizeTokens", model.max_context)
                  .with_u64_param("needTokens", kAgentContextTokens)
                  .into_error());
}

// An empty optional inside a success means running on the CPU; a named device that isn't present
// is an error listing the ids that are, never a silent switch to another.
Result<std::optional<Device>> validate_device_choice(const Hardware& hardware, const RuntimeSettings& settings) {
  if (!settings.device) return home::preferred_device(hardware.devices);
  if (*settings.device == "cpu") return std::optional<Device>();
  for (const Device& device : hardware.devices) {
    if (device.id == *settings.device) return std::optional<Device>(device);
  }
  std::string found;
  for (const Device& device : hardware.devices) found += (found.empty() ? "" : ", ") + device.id;
  return fail(Problem("deviceUnavailable")
                  .with_str_param("device", *settings.device)
                  .with_string_param("found", found.empty() ? "none" : found)
                  .into_error());
}

std::uint64_t ram_reserve_mib(std::uint64_t ram_total_mib) { return std::max<std::uint64_t>(ram_total_mib / 8, 4096); }

MemoryPlan plan_memory_placement(const ModelEntry& model, const Hardware& hardware, const std::optional<Device>& device,
                                 const Shape& shape) {
  const std::uint64_t slots = shape.slots == 0 ? 1 : std::min<std::uint32_t>(shape.slots, 2);
  const std::uint64_t factor = shape.kv == KvPrecision::f16 ? 188 : 100;
  const std::uint64_t kv_bytes = std::uint64_t{shape.ctx_per_slot} * slots * model.memory.kv_bytes_per_token * factor;
  // Rounds up to whole MiB. With 32768 tokens, 2 slots and 1000 bytes per token, 62.5 MiB becomes
  // 63; f16 takes 1.88 times as much, 117.5, and becomes 118.
  const std::uint64_t kv_mib = (kv_bytes / 100 + (1 << 20) - 1) >> 20;

  MemoryPlan plan;
  plan.weights_mib = model.memory.weights_mib;
  plan.context_mib = kv_mib + slots * model.memory.state_mib_per_slot;
  plan.compute_mib = model.memory.compute_mib;
  const std::uint64_t total = plan.weights_mib + plan.context_mib + plan.compute_mib;
  const std::uint64_t reserve = ram_reserve_mib(hardware.ram_total_mib);
  const std::uint64_t usable_ram = minus(hardware.ram_total_mib, reserve);

  if (!device) {
    // The refusal adds the reserve to the need, so that it can be compared with the installed RAM
    // it is reported beside.
    if (total <= usable_ram) plan.verdict = CpuOnly{total};
    else plan.verdict = NeedsMoreRam{total + reserve, hardware.ram_total_mib};
    return plan;
  }
  plan.device = device->id;
  const std::uint64_t available = minus(device->free_mib, shape.margin_mib);
  if (total <= available) {
    plan.verdict = FitsInVram{total};
    return plan;
  }
  // What can't spill: context and compute buffers, plus the dense weights under expert placement.
  // If even this exceeds the available memory, no split helps.
  std::uint64_t on_device = plan.context_mib + plan.compute_mib;
  if (model.placement == PlacementMode::experts) on_device += model.memory.dense_mib;
  if (on_device > available) {
    plan.verdict = WontFit{on_device + shape.margin_mib, device->free_mib};
    return plan;
  }
  // On a unified device both parts come out of the same RAM. With a total of 30000 and 20000
  // available, a separate card needs 10000 MiB of RAM, a unified one 30000.
  const std::uint64_t ram_need = device->unified ? total : total - available;
  if (ram_need <= usable_ram) plan.verdict = FitsWithSpill{available, total - available};
  else plan.verdict = NeedsMoreRam{ram_need + reserve, hardware.ram_total_mib};
  return plan;
}

// Verdicts that use no system RAM pass, and so do the refusals, so the caller still has to look at
// the verdict itself.
Result<void> check_free_ram(const FitVerdict& verdict, bool shared_device, std::uint64_t free_ram_mib) {
  std::uint64_t need = 0;
  if (const auto* cpu = std::get_if<CpuOnly>(&verdict)) need = cpu->ram_mib;
  if (const auto* spill = std::get_if<FitsWithSpill>(&verdict)) {
    need = spill->ram_mib == 0 ? 0 : spill->ram_mib + (shared_device ? spill->gpu_mib : 0);
  }
  if (need == 0) return {};
  // Leaves 1024 MiB beyond the model: a spill of 10000 beside 20000 on the device asks for 31024
  // when memory is shared, otherwise 11024.
  need += 1024;
  if (free_ram_mib >= need) return {};
  return fail(
      Problem("notEnoughFreeRam").with_u64_param("needMib", need).with_u64_param("freeMib", free_ram_mib).into_error());
}

std::string placement_model_identity(const ModelEntry& model, std::string_view model_file) {
  // The checksum identifies the content wherever the file lies; without one, name and size stand
  // in, and the "file:" prefix keeps the two forms apart.
  if (!model.source.sha256.empty()) return model.source.sha256;
  return "file:" + std::string(model_file) + ":" + std::to_string(model.source.size);
}

}  // namespace zqv::runtime
