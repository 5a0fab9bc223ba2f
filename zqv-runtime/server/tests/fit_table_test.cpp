/*
 * Checks the arithmetic on llama-fit-params output, from picking the figures out of a row to the
 * verdict on a model and the size of a placement. Rows are found by name, "Host" for system memory
 * and the device id for the card, and their first three figures are weights, context and compute
 * in MiB. The tests need no program, as the output is given as text.
 */
#include "zqv-runtime/server/detail/fit_table.hpp"

#include <gtest/gtest.h>

namespace zqv::runtime::server {
namespace {

using Figures = std::vector<std::uint64_t>;

TEST(FitRowNumbers, FirstLineOfThatNameWithThreeFigures) {
  const std::string output =
      "Host: 1 2 3\n"   // "Host:" is another name
      "Host 7 MiB 8\n"  // too few figures
      "  Host  +100 MiB, 20 -5 5 99999999999999999999 6\r\n"
      "Host 1 1 1\n"
      "CUDA0 4000 900 300 12\n";
  // The third line is the first to qualify. Its "+100" is read as 100, while "-5" and the number
  // too large for 64 bits are skipped, leaving four figures.
  EXPECT_EQ(fit_row_numbers(output, "Host"), (Figures{100, 20, 5, 6}));
  EXPECT_EQ(fit_row_numbers(output, "CUDA0"), (Figures{4000, 900, 300, 12}));
  EXPECT_EQ(fit_row_numbers(output, "CUDA1"), std::nullopt);
}

TEST(FitParamsArgs, TheServersShapeWithFittingOff) {
  // The context is the total over the slots, 2 * 16384 = 32768, and having no device is spelled
  // out as "none".
  EXPECT_EQ(fit_measure_args(fit_params_base_args("/m.gguf", 2, 16384, KvPrecision::f16, std::nullopt)),
            (std::vector<std::string>{"-m", "/m.gguf", "-c", "32768", "-np", "2", "-fa", "on", "-ctk", "f16", "-ctv",
                                      "f16", "--device", "none", "--fit", "off", "-fitp", "on"}));
}

TEST(PlanFromMeasurement, Verdicts) {
  const std::string output = "Host 100 20 5\nCUDA0 4000 900 300\n";
  Device card{"CUDA0", "CUDA", "Card", 8192, 8000, false, std::nullopt};
  const std::uint64_t ram = 65536;  // reserve 8192, usable 57344

  auto plan = plan_from_measurement(output, &card, 1024, ram);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->weights_mib, 4100u);
  EXPECT_EQ(plan->context_mib, 920u);
  EXPECT_EQ(plan->compute_mib, 305u);
  EXPECT_EQ(plan->device, "CUDA0");
  // The card needs 4000 + 900 + 300 = 5200, which with the margin of 1024 makes 6224 and stays
  // below the 8000 free.
  EXPECT_EQ(plan->verdict, FitVerdict(FitsInVram{5200}));

  card.free_mib = 4000;
  // Of the 4000 free, 2976 remain after the margin, so 5200 - 2976 = 2224 spill into system
  // memory.
  EXPECT_EQ(plan_from_measurement(output, &card, 1024, ram)->verdict, FitVerdict(FitsWithSpill{2976, 2224}));
  // Too little system memory: 8 GiB total keeps 4 GiB back.
  EXPECT_EQ(plan_from_measurement(output, &card, 1024, 6000)->verdict, FitVerdict(NeedsMoreRam{2224 + 4096, 6000}));
  card.unified = true;
  // With unified memory both rows draw on the same pool: 5200 + 125 = 5325, and the 4096 kept back
  // brings that to 9421, above 9000.
  EXPECT_EQ(plan_from_measurement(output, &card, 1024, 9000)->verdict, FitVerdict(NeedsMoreRam{5325 + 4096, 9000}));

  const auto cpu = plan_from_measurement(output, nullptr, 1024, ram);
  EXPECT_EQ(cpu->verdict, FitVerdict(CpuOnly{125}));
  EXPECT_EQ(cpu->device, std::nullopt);

  // Neither a lone row of zeros nor output without rows may pass for a model that needs no memory.
  EXPECT_EQ(plan_from_measurement("Host 0 0 0\n", &card, 0, ram), std::nullopt);
  EXPECT_EQ(plan_from_measurement("nothing useful\n", nullptr, 0, ram), std::nullopt);
}

TEST(PlacementProbe, ArgumentsWithoutTheContextAndTheSpilledWeights) {
  auto args = placement_args_from_output("llama_params_fit: fitting\n  -ngl 99 -c 8192 -ot blk\\.3=CPU -c 5\n-x\n");
  ASSERT_TRUE(args);
  // Only the first "-c" and its value are dropped; the later "-c 5" stays, and the lines around
  // the arguments are ignored.
  EXPECT_EQ(*args, (std::vector<std::string>{"-ngl", "99", "-ot", "blk\\.3=CPU", "-c", "5"}));

  auto none = placement_args_from_output("no arguments here\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "llama-fit-params printed no arguments");
  // Once its context is removed, nothing is left of this line, which counts as a failure.
  EXPECT_FALSE(placement_args_from_output("-c 8192\n"));

  const Placement placement = placement_from_probe(*args, "Host 1000 10 10\nCUDA0 6000 500 200 100\n", "CUDA0", 9000);
  // All four figures of the card's row add up: 6000 + 500 + 200 + 100. The spilled 2000 is what
  // 9000 of weights leave after the 6000 on the card and the 1000 in the Host row.
  EXPECT_EQ(placement.gpu_mib, 6800u);
  EXPECT_EQ(placement.spilled_mib, 2000u);
  EXPECT_EQ(placement_from_probe({}, "", "CUDA0", 9000).spilled_mib, 9000u);
}

}  // namespace
}  // namespace zqv::runtime::server
