/*
 * Checks the planning steps with made-up models and devices: how many slots there are and how much
 * context each gets, which device is used, and whether the model fits in device memory and RAM.
 * plan_context yields a Shape, plan_memory_placement turns a shape into a verdict, and
 * with_fewer_slots and check_free_ram act on verdicts. The tests mostly build these inputs by
 * hand, so a failure points at one step. Sizes are in MiB and contexts in tokens, and many cases
 * sit on or just beside a limit.
 */
#include "zqv-runtime/manager/detail/memory_plan.hpp"

#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"

namespace zqv::runtime {
namespace {

// Each tier pairs a least device size with the tokens all slots share: from 20480 MiB up the pool
// is 262144, and below that, or without a device, it is 131072.
ModelEntry tiered_model() {
  ModelEntry m;
  m.max_context = 262144;
  m.context_pool = {{0, 131072}, {20480, 262144}};
  return m;
}

// One figure fills both size fields, so these tests don't show which of the two a function reads.
Device device(std::uint64_t total, bool unified = false, std::string backend = "CUDA") {
  return Device{"dev0", std::move(backend), "Card", total, total, unified, std::nullopt};
}

TEST(PlanContext, SlotsTiersAndLimits) {
  struct Case {
    const char* what;
    ModelEntry model;
    RuntimeSettings settings;
    std::optional<Device> device;
    std::uint32_t slots;
    std::uint32_t ctx;
  };
  ModelEntry plain;
  plain.max_context = 262144;
  ModelEntry small;
  small.max_context = 8192;
  ModelEntry long_file;  // a file of the person's own: one tier of twice its context, at most 131072
  long_file.max_context = 65536;
  long_file.context_pool = {{0, 131072}};
  // Leaving out `ctx` keeps ctx_per_slot empty, so the model's pool decides; a number takes the
  // place of that split and is itself raised or capped.
  const auto with = [](std::uint32_t slots, std::optional<std::uint32_t> ctx = std::nullopt) {
    RuntimeSettings s;
    s.slots = slots;
    s.ctx_per_slot = ctx;
    return s;
  };
  // Five slots become two before the division, so each gets 131072 / 2 = 65536 and not a fifth.
  // The small model's pool is 2 * 8192 = 16384, yet one slot gets 8192, because a slot can't
  // exceed the model's maximum.
  const std::vector<Case> cases = {
      {"big device", tiered_model(), with(1), device(24576), 1, 262144},
      {"smaller device", tiered_model(), with(1), device(16384), 1, 131072},
      {"no device", tiered_model(), with(1), std::nullopt, 1, 131072},
      {"two slots share", tiered_model(), with(2), device(24576), 2, 131072},
      {"zero slots is one", tiered_model(), with(0), std::nullopt, 1, 131072},
      {"five slots is two", tiered_model(), with(5), std::nullopt, 2, 65536},
      {"no tiers", plain, with(1), std::nullopt, 1, 65536},
      // The agent's need comes before an even split of the pool.
      {"no tiers, two slots", plain, with(2), std::nullopt, 2, 65536},
      {"a 65536 file, the default two slots", long_file, RuntimeSettings{}, std::nullopt, 2, 65536},
      {"a 65536 file, one slot", long_file, with(1), std::nullopt, 1, 65536},
      {"pool cut to twice the maximum", small, with(1), std::nullopt, 1, 8192},
      {"cut pool, two slots", small, with(2), std::nullopt, 2, 8192},
      {"given context raised to the agent's need", tiered_model(), with(2, 32768), std::nullopt, 2, 65536},
      {"given context of a small model raised to all it takes", small, with(2, 1000), std::nullopt, 2, 8192},
      {"given context capped, not divided", tiered_model(), with(2, 900000), std::nullopt, 2, 262144},
  };
  for (const Case& c : cases) {
    const Shape shape = plan_context(c.model, c.settings, c.device);
    EXPECT_EQ(shape.slots, c.slots) << c.what;
    EXPECT_EQ(shape.ctx_per_slot, c.ctx) << c.what;
  }
  // Integer division rounds down: 262144 / 3 = 87381.33 gives 87381. Without tiers a third slot
  // doesn't shrink the context.
  EXPECT_EQ(context_per_slot(tiered_model(), 24576, 3), 87381u);  // no cap on the divisor here
  EXPECT_EQ(context_per_slot(plain, std::nullopt, 3), 65536u);
}

TEST(PlanContext, TwoSlotsThatDontFitBecomeOneAndAModelTooSmallForTheAgentIsRefused) {
  Shape two;
  two.slots = 2;
  two.ctx_per_slot = 65536;
  // The retry halves the slots but keeps the context of each. An empty result means there is
  // nothing to retry: the verdict is already usable, or one slot is left.
  EXPECT_EQ(with_fewer_slots(two, NeedsMoreRam{9000, 8192})->slots, 1u);
  EXPECT_EQ(with_fewer_slots(two, WontFit{9000, 8192})->ctx_per_slot, 65536u);
  EXPECT_FALSE(with_fewer_slots(two, CpuOnly{3000}));
  Shape one = two;
  one.slots = 1;
  EXPECT_FALSE(with_fewer_slots(one, NeedsMoreRam{9000, 8192}));

  ModelEntry model;
  // 65536 itself passes, so the limit is inclusive.
  for (const std::uint32_t context : {65536u, 262144u}) {
    model.max_context = context;
    EXPECT_TRUE(check_agent_context(model)) << context;
  }
  model.max_context = 32768;
  EXPECT_EQ(Problem::from_error(check_agent_context(model).error()),
            Problem("contextTooSmall").with_u64_param("sizeTokens", 32768).with_u64_param("needTokens", 65536));
}

TEST(PlanContext, UnifiedMemoryWidensTheMargin) {
  RuntimeSettings s;
  s.margin_mib = 1024;
  // An eighth of the device, 65536 / 8 = 8192, takes the place of the configured 1024.
  EXPECT_EQ(plan_context(tiered_model(), s, device(65536, true, "Vulkan")).margin_mib, 8192u);
  // An eighth would be only 2048 here, so this case pins the lower bound of 4096.
  EXPECT_EQ(plan_context(tiered_model(), s, device(16384, true, "Vulkan")).margin_mib, 4096u);
  // The margin stays as configured for this backend, although its memory is unified too.
  EXPECT_EQ(plan_context(tiered_model(), s, device(65536, true, "MTL")).margin_mib, 1024u);
  EXPECT_EQ(plan_context(tiered_model(), s, device(65536)).margin_mib, 1024u);
}

TEST(ValidateDeviceChoice, NamedDevicesMustBeListed) {
  Hardware hw;
  hw.devices = {Device{"Vulkan0", "Vulkan", "iGPU", 8192, 8192, true, std::nullopt},
                Device{"CUDA0", "CUDA", "Card", 4096, 4096, false, std::nullopt}};
  RuntimeSettings s;
  // CUDA0 wins although Vulkan0 comes first and is larger, so neither order nor size decides. The
  // first dereference opens the result, the second the optional device in it.
  EXPECT_EQ((*validate_device_choice(hw, s))->id, "CUDA0");  // the preferred backend
  s.device = "cpu";
  // Choosing the processor is a success that holds no device, not an error.
  EXPECT_EQ(*validate_device_choice(hw, s), std::nullopt);
  s.device = "Vulkan0";
  EXPECT_EQ((*validate_device_choice(hw, s))->id, "Vulkan0");
  // The case matters: "CPU" is neither the keyword nor a listed id. The problem then names the ids
  // found, in list order.
  s.device = "CPU";
  EXPECT_EQ(Problem::from_error(validate_device_choice(hw, s).error()).text(),
            R"(deviceUnavailable {"device":"CPU","found":"Vulkan0, CUDA0"})");
  hw.devices.clear();
  EXPECT_EQ(Problem::from_error(validate_device_choice(hw, s).error()).text(),
            R"(deviceUnavailable {"device":"CPU","found":"none"})");
}

TEST(PlanMemoryPlacement, KvCacheSizes) {
  ModelEntry m = tiered_model();
  m.memory.kv_bytes_per_token = 10900;
  Hardware hw;
  hw.ram_total_mib = 1 << 20;
  // 10900 bytes * 131072 tokens are 1362.5 MiB, rounded up.
  EXPECT_EQ(plan_memory_placement(m, hw, std::nullopt, {1, 131072, KvPrecision::q8_0, 0}).context_mib, 1363u);
  // f16 takes 1.88 times the q8_0 size: 1362.5 * 1.88 = 2561.5, again rounded up.
  EXPECT_EQ(plan_memory_placement(m, hw, std::nullopt, {1, 131072, KvPrecision::f16, 0}).context_mib, 2562u);
  EXPECT_EQ(ram_reserve_mib(16384), 4096u);
  EXPECT_EQ(ram_reserve_mib(65536), 8192u);
  // The reserve is an eighth of the RAM but at least 4096; 32775 / 8 = 4096.9 rounds down.
  EXPECT_EQ(ram_reserve_mib(32775), 4096u);
}

TEST(PlanMemoryPlacement, Verdicts) {
  // weights 10000 + compute 1000 + state 1000 (no KV): total 12000, dense 6000.
  ModelEntry m;
  m.max_context = 8192;
  // The dense 6000 are part of the 10000 weights, so they don't add to the total.
  m.memory = {10000, 6000, 1000, 0, 1000};
  const Shape shape{1, 4096, KvPrecision::q8_0, 1000};
  const auto verdict = [&](PlacementMode mode, std::optional<Device> dev, std::uint64_t ram) {
    m.placement = mode;
    Hardware hw;
    hw.ram_total_mib = ram;
    return plan_memory_placement(m, hw, dev, shape).verdict;
  };
  const auto free = [](std::uint64_t mib, bool unified = false) {
    Device d = device(mib, unified);
    return std::optional<Device>(d);
  };
  using P = PlacementMode;
  EXPECT_EQ(verdict(P::experts, free(13000), 32768), FitVerdict(FitsInVram{12000}));  // exactly fits
  // The margin of 1000 leaves 8000 on the device, and 4000 spill. The least this mode needs there,
  // dense 6000 + compute 1000 + state 1000 + margin 1000 = 9000, is met exactly.
  EXPECT_EQ(verdict(P::experts, free(9000), 32768), FitVerdict(FitsWithSpill{8000, 4000}));
  EXPECT_EQ(verdict(P::experts, free(5000), 32768), FitVerdict(WontFit{9000, 5000}));  // dense must stay
  // Whole layers may leave the device, so no dense minimum applies: 5000 - 1000 = 4000 stay and
  // 8000 spill.
  EXPECT_EQ(verdict(P::layers, free(5000), 32768), FitVerdict(FitsWithSpill{4000, 8000}));
  EXPECT_EQ(verdict(P::layers, free(5000), 16384), FitVerdict(FitsWithSpill{4000, 8000}));
  // A unified device tests the whole total against memory but reports the spilled part.
  EXPECT_EQ(verdict(P::layers, free(5000, true), 16384), FitVerdict(FitsWithSpill{4000, 8000}));
  // The need is the total of 12000 plus the reserve of 4096. The spilled 8000 alone would need
  // 12096 and pass, so this case tells the two rules apart.
  EXPECT_EQ(verdict(P::layers, free(5000, true), 14000), FitVerdict(NeedsMoreRam{16096, 14000}));
  EXPECT_EQ(verdict(P::layers, std::nullopt, 16384), FitVerdict(CpuOnly{12000}));
  EXPECT_EQ(verdict(P::layers, std::nullopt, 12000), FitVerdict(NeedsMoreRam{16096, 12000}));
}

TEST(CheckFreeRam, CountsWhatGoesToSystemMemory) {
  // With `true` both parts count, 20000 + 3000 + 1024 of headroom = 24024; with `false` only the
  // spill does, 3000 + 1024 = 4024. Exactly that much free memory is enough.
  const FitVerdict spill = FitsWithSpill{20000, 3000};
  EXPECT_EQ(Problem::from_error(check_free_ram(spill, true, 24000).error()).text(),
            R"(notEnoughFreeRam {"freeMib":24000,"needMib":24024})");
  EXPECT_TRUE(check_free_ram(spill, true, 24024));
  EXPECT_FALSE(check_free_ram(spill, false, 4023));
  EXPECT_TRUE(check_free_ram(spill, false, 4024));
  EXPECT_TRUE(check_free_ram(FitsInVram{99999}, true, 0));
  // A need of zero asks for no headroom either.
  EXPECT_TRUE(check_free_ram(CpuOnly{0}, false, 0));
}

}  // namespace
}  // namespace zqv::runtime
