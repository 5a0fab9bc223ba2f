/*
 * Pins down the exact llama-server command line built from a launch plan, and the helpers around
 * it: float formatting, port picking and the check of a running server's settings. entry()
 * supplies the model that the launch and drift tests start from, and head(), kSampling and kTail
 * hold the stretches of arguments that the expected lists share. Lists are compared as whole
 * vectors, so a changed order fails just as a changed value does. The drift tests feed JSON in the
 * shape of the server's props and expect one Problem for each value that differs or is absent.
 */
#include "zqv-runtime/server/launch_args.hpp"

#include <gtest/gtest.h>

#include "zqv-core/json/value.hpp"

namespace zqv::runtime::server {
namespace {

using Args = std::vector<std::string>;

ModelEntry entry() {
  ModelEntry model;
  model.server_alias = "local-model";
  // These four values come back in kSampling as --top-k, --min-p, --repeat-penalty and
  // --frequency-penalty; the three of `precise` as --temp, --top-p and --presence-penalty.
  model.invariants = Invariants{20, 0.05, 1.0, 0.0};
  model.sampling.precise = Sampling{0.6, 0.95, 1.5};
  // Three different numbers, so that the expected list shows which one was chosen: -1 when the
  // model fits in video memory, 8192 when it spills, 4096 on the CPU alone.
  model.reasoning_budget = ReasoningBudget{-1, 8192, 4096};
  model.tuned = true;
  return model;
}

// `ctx` is the total over all slots, so callers must keep it equal to `parallel` times `per_slot`:
// 2 x 32768 = 65536. One `kv` serves both cache types.
Args head(const char* parallel, const char* ctx, const char* per_slot, const char* kv = "q8_0") {
  return {"-m",
          "/models/m.gguf",
          "--alias",
          "local-model",
          "--host",
          "127.0.0.1",
          "--port",
          "41000",
          "--ctx-size",
          ctx,
          "--parallel",
          parallel,
          "--kv-unified",
          "--kv-unified-per-slot",
          per_slot,
          "--no-cache-idle-slots",
          "-fa",
          "on",
          "--cache-type-k",
          kv,
          "--cache-type-v",
          kv,
          "--reasoning-format",
          "deepseek"};
}

// `a` is a copy, so joining onto a shared constant such as kSampling leaves the constant unchanged
// for the next row.
Args operator+(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Args kSampling = {"--top-k", "20",  "--min-p", "0.05", "--repeat-penalty",   "1.0", "--frequency-penalty", "0.0",
                        "--temp",  "0.6", "--top-p", "0.95", "--presence-penalty", "1.5"};
const Args kTail = {"--no-webui", "--no-context-shift"};

TEST(BuildServerArgs, GoldenLists) {
  const ModelEntry model = entry();
  ModelEntry untuned = entry();
  untuned.tuned = false;
  // Builds the common plan and lets each row edit only what it is about. The plan points at
  // `model` or `untuned`, so both must outlive the rows.
  auto plan = [&](auto edit) {
    ServerLaunchPlan p;
    p.model = &model;
    p.model_path = "/models/m.gguf";
    p.port = 41000;
    p.slots = 2;
    p.ctx_per_slot = 32768;
    p.fit_target_mib = 1024;
    p.device = "CUDA0";
    p.threads = 8;
    edit(p);
    return p;
  };
  struct Row {
    const char* name;
    ServerLaunchPlan plan;
    Args expected;
  };
  // Without fit arguments the list carries --fit-target; with them, even an empty list, it carries
  // --fit off instead. --load-mode none and -t 8 appear only in the two rows that place something
  // in system memory.
  const std::vector<Row> rows = {
      {"device without fit arguments, fits in video memory: no threads", plan([](ServerLaunchPlan&) {}),
       head("2", "65536", "32768") + Args{"--device", "CUDA0", "--fit-target", "1024"} + kSampling +
           Args{"--reasoning-budget", "-1"} + kTail},
      {"device with cached fit arguments, spilling, f16, idle sleep", plan([](ServerLaunchPlan& p) {
         p.fit_args = Args{"-ngl", "99", "-ot", "exps=CPU"};
         p.placement = FitsWithSpill{9000, 4000};
         p.kv = KvPrecision::f16;
         p.cpu_mask = "0xff";
         p.idle_sleep_secs = 600;
       }),
       head("2", "65536", "32768", "f16") +
           Args{"--device", "CUDA0", "-ngl", "99", "-ot", "exps=CPU", "--fit", "off", "--load-mode", "none", "-t", "8",
                "--cpu-mask", "0xff"} +
           kSampling + Args{"--reasoning-budget", "8192"} + kTail + Args{"--sleep-idle-seconds", "600"}},
      {"no device, cpu only, zero slots, workaround, projector, untuned", plan([&](ServerLaunchPlan& p) {
         p.model = &untuned;
         p.device.reset();
         // Zero slots still launch one: --parallel 1 and a total context of 1 x 32768.
         p.slots = 0;
         p.placement = CpuOnly{12000};
         p.block_zero_on_cpu = true;
         p.projector_path = "/models/mmproj.gguf";
       }),
       head("1", "32768", "32768") +
           Args{"--device", "none", "-ngl", "0", "-ot", "blk\\.0\\.=CPU", "--mmproj", "/models/mmproj.gguf",
                "--load-mode", "none", "-t", "8", "--reasoning-budget", "4096"} +
           kTail},
      {"cpu only with nothing in system memory, five slots, empty fit arguments, budget override",
       plan([](ServerLaunchPlan& p) {
         // Five slots come out as --parallel 2, so the total context is 2 x 32768 = 65536, not
         // five times the share.
         p.slots = 5;
         // With 0 MiB in system memory the thread and load-mode arguments stay out, although the
         // placement is CpuOnly.
         p.placement = CpuOnly{0};
         p.fit_args = Args{};
         // An override of 0 is a real value: it replaces the 4096 this placement would otherwise
         // give.
         p.reasoning_budget_override = 0;
       }),
       head("2", "65536", "32768") + Args{"--device", "CUDA0", "--fit", "off"} + kSampling +
           Args{"--reasoning-budget", "0"} + kTail},
  };
  for (const Row& row : rows) EXPECT_EQ(build_server_args(row.plan), row.expected) << row.name;
}

TEST(BuildServerArgs, UserOverridesReplaceTheTunedSampling) {
  const ModelEntry model = entry();
  ServerLaunchPlan p;
  p.model = &model;
  p.sampling_overrides = SamplingOverrides{Sampling{0.2, 0.8, 0.0}, Sampling{}, 40, 0.1, 1.1};
  const Args args = build_server_args(p);
  // Returns the word following the flag, so the flag must be present in the list.
  const auto after = [&](const std::string& flag) { return *(std::find(args.begin(), args.end(), flag) + 1); };
  EXPECT_EQ(after("--top-k"), "40");
  EXPECT_EQ(after("--min-p"), "0.1");
  EXPECT_EQ(after("--repeat-penalty"), "1.1");
  EXPECT_EQ(after("--frequency-penalty"), "0.0");  // not overridable: the entry's
  EXPECT_EQ(after("--temp"), "0.2");
  // An overriding 0.0 counts as set and replaces the entry's 1.5.
  EXPECT_EQ(after("--presence-penalty"), "0.0");
}

TEST(FormatFlagFloat, ShortestPlainDecimal) {
  // Whole numbers keep one decimal (40 gives "40.0"), and small ones are written out without an
  // exponent (1e-7 gives "0.0000001").
  const std::pair<double, const char*> rows[] = {{0.05, "0.05"}, {1e-7, "0.0000001"}, {1, "1.0"}, {40, "40.0"},
                                                 {-2, "-2.0"},   {0.95, "0.95"},      {0, "0.0"}, {1.1, "1.1"}};
  for (const auto& [value, text] : rows) EXPECT_EQ(format_flag_float(value), text) << value;
}

TEST(PickFreeLoopbackPort, GivesAPortNobodyHolds) {
  auto port = pick_free_loopback_port();
  ASSERT_TRUE(port) << port.error().full_text();
  EXPECT_NE(*port, 0);
}

TEST(CheckSamplingDrift, ReportsEachDifferingOrMissingValueInOrder) {
  const ModelEntry model = entry();
  auto props = [](const char* text) { return *json::parse(text); };

  // 0.6000001 against 0.6 is within the tolerance, and the JSON integers 1 and 0 match the entry's
  // 1.0 and 0.0.
  EXPECT_TRUE(check_sampling_drift(props(R"({"default_generation_settings":{"params":{"top_k":20,"min_p":0.05,
      "repeat_penalty":1,"frequency_penalty":0,"temperature":0.6000001,"top_p":0.95,"presence_penalty":1.5}}})"),
                                   model, std::nullopt)
                  .empty());

  const auto drift = check_sampling_drift(props(R"({"default_generation_settings":{"params":{"top_k":40,"min_p":0.05,
      "repeat_penalty":1,"frequency_penalty":0,"temperature":0.6,"top_p":0.95,"presence_penalty":1.5}}})"),
                                          model, std::nullopt);
  // Only top_k differs, 40 against 20. The expected value is reported as a number, the actual one
  // as text.
  ASSERT_EQ(drift.size(), 1u);
  EXPECT_EQ(drift[0], Problem("samplingDrift")
                          .with_str_param("param", "top_k")
                          .with_f64_param("expected", 20.0)
                          .with_str_param("actual", "40"));

  // Without "params" all seven values are missing; they are reported in the order of kSampling,
  // top_k first and presence_penalty last, with a dash as the actual value.
  const auto missing = check_sampling_drift(props(R"({"default_generation_settings":{}})"), model, std::nullopt);
  ASSERT_EQ(missing.size(), 7u);
  EXPECT_EQ(missing[0].params.at("param"), "top_k");
  EXPECT_EQ(missing[6].params.at("param"), "presence_penalty");
  for (const Problem& p : missing) EXPECT_EQ(p.params.at("actual"), "\u2014");

  // An untuned entry passes no sampling arguments, so even empty props count as no drift.
  ModelEntry untuned = entry();
  untuned.tuned = false;
  EXPECT_TRUE(check_sampling_drift(props("{}"), untuned, std::nullopt).empty());
}

}  // namespace
}  // namespace zqv::runtime::server
