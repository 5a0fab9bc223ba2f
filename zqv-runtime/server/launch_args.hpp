#pragma once
// The llama-server command line for one planned launch, the loopback port
// it listens on, and the check that the sampling it reports is the one we
// launched it with. Pure, apart from the port probe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-records/catalog/model_catalog.hpp"
#include "zqv-records/settings/settings.hpp"
#include "zqv-records/state/fit.hpp"

namespace zqv::runtime::server {

struct ServerLaunchPlan {
  std::optional<std::uint64_t> threads;
  FitVerdict placement = FitsInVram{};
  std::optional<std::int32_t> reasoning_budget_override;
  std::uint64_t fit_target_mib = 0;  // left free on the device, projector included
  std::uint32_t slots = 1;
  std::uint32_t ctx_per_slot = 0;
  KvPrecision kv = KvPrecision::q8_0;
  const ModelEntry* model = nullptr;                    // never null in a built plan
  std::optional<SamplingOverrides> sampling_overrides;  // the user's, replacing the entry's
  std::filesystem::path model_path;
  std::optional<std::string> device;  // none: the CPU
  std::optional<std::vector<std::string>> fit_args;
  std::optional<std::string> cpu_mask;
  std::optional<std::filesystem::path> projector_path;
  std::uint32_t idle_sleep_secs = 0;  // 0: never
  std::uint16_t port = 0;
  bool block_zero_on_cpu = false;
};

// The sampling a tuned entry is served with: its own values, with the
// user's overrides in their place where given.
struct EffectiveSampling {
  std::uint32_t top_k = 0;
  double min_p = 0;
  double repeat_penalty = 0;
  double frequency_penalty = 0;
  Sampling precise;
};
EffectiveSampling effective_sampling(const ModelEntry& model, const std::optional<SamplingOverrides>& overrides);

// The oldest llama.cpp build whose llama-server takes every argument below
// (the build the components catalog installs).
inline constexpr std::string_view kLlamaCppBuild = "b11073";

// Every argument word in order, unquoted. The API key never appears here:
// llama-server reads it from LLAMA_API_KEY in its environment.
std::vector<std::string> build_server_args(const ServerLaunchPlan& plan);

// The shortest decimal that reads back as `value`, never in exponent form,
// with ".0" added to a whole number (1 -> "1.0", 1e-7 -> "0.0000001").
std::string format_flag_float(double value);

// A port the system just handed out on 127.0.0.1 (free until someone else binds it).
Result<std::uint16_t> pick_free_loopback_port();

// The samplingDrift problems of a "/props" reply, in a fixed order; none
// for an untuned entry.
std::vector<Problem> check_sampling_drift(const json::Value& props, const ModelEntry& model,
                                          const std::optional<SamplingOverrides>& overrides);

}  // namespace zqv::runtime::server
