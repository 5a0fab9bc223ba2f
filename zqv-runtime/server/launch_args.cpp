/*
 * Turns a launch plan into llama-server's argument words, finds a loopback port for it, and
 * compares the sampling the running server reports with the sampling it was given. The port has to
 * be in the plan before build_server_args runs, which only copies it. The command line and the
 * later check both take their values from effective_sampling, so they agree as long as they get
 * the same entry and overrides. A sampling setting added to one needs adding to the other.
 */
#include "zqv-runtime/server/launch_args.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "zqv-records/state/offered_models.hpp"

namespace zqv::runtime::server {
namespace {

const char* kv_text(KvPrecision kv) { return kv == KvPrecision::f16 ? "f16" : "q8_0"; }

// Part of the model lives in system memory.
bool spills_to_ram(const FitVerdict& placement) {
  // A verdict of 0 MiB in system memory counts as no spill, and so does any verdict other than
  // these two.
  if (const auto* spill = std::get_if<FitsWithSpill>(&placement)) return spill->ram_mib != 0;
  if (const auto* cpu = std::get_if<CpuOnly>(&placement)) return cpu->ram_mib != 0;
  return false;
}

std::int32_t reasoning_budget(const ServerLaunchPlan& plan) {
  // An override wins even when it is 0, because the test is whether one is present, not its value.
  if (plan.reasoning_budget_override) return *plan.reasoning_budget_override;
  const ReasoningBudget& budget = plan.model->reasoning_budget;
  if (std::holds_alternative<FitsWithSpill>(plan.placement)) return budget.spill;
  if (std::holds_alternative<CpuOnly>(plan.placement)) return budget.cpu;
  // Any verdict that is neither a spill nor CPU-only ends up here, not just a full fit.
  return budget.vram;
}

}  // namespace

EffectiveSampling effective_sampling(const ModelEntry& model, const std::optional<SamplingOverrides>& overrides) {
  EffectiveSampling out{model.invariants.top_k, model.invariants.min_p, model.invariants.repeat_penalty,
                        model.invariants.frequency_penalty, model.sampling.precise};
  // Overrides replace these four as a set, with no merging field by field. The frequency penalty
  // isn't among them and stays the entry's own.
  if (overrides) {
    out.top_k = overrides->top_k;
    out.min_p = overrides->min_p;
    out.repeat_penalty = overrides->repeat_penalty;
    out.precise = overrides->precise;
  }
  return out;
}

std::string format_flag_float(double value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest needs over 320 after it. Both fit in 400 characters.
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text = error == std::errc() ? std::string(buffer, end) : std::to_string(value);
  // Shortest fixed output writes 1 as "1", so the point is added here.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::vector<std::string> build_server_args(const ServerLaunchPlan& plan) {
  const ModelEntry& model = *plan.model;
  // The plan's count is forced into 1 to 2: 0 becomes 1 and 5 becomes 2. Use `slots` below, not
  // plan.slots, so that the total context and "--parallel" stay in step.
  const std::uint32_t slots = std::clamp<std::uint32_t>(plan.slots, 1, 2);
  const auto n = [](auto value) { return std::to_string(value); };
  // Paths go over as their bytes: the launcher hands them to exec unchanged.
  // With a unified cache llama-server otherwise clears every idle slot when
  // another one starts work, and a request pinned to a cleared slot
  // ("id_slot") isn't given its conversation back from the prompt cache: each
  // use of the other slot made the next turn start from nothing.
  std::vector<std::string> args = {"-m",
                                   plan.model_path.string(),
                                   "--alias",
                                   model.server_alias,
                                   "--host",
                                   "127.0.0.1",
                                   "--port",
                                   n(plan.port),
                                   "--ctx-size",
                                   n(static_cast<std::uint32_t>(slots * plan.ctx_per_slot)),
                                   "--parallel",
                                   n(slots),
                                   "--kv-unified",
                                   "--kv-unified-per-slot",
                                   n(plan.ctx_per_slot),
                                   "--no-cache-idle-slots",
                                   "-fa",
                                   "on",
                                   "--cache-type-k",
                                   kv_text(plan.kv),
                                   "--cache-type-v",
                                   kv_text(plan.kv),
                                   "--reasoning-format",
                                   "deepseek"};
  const auto append = [&args](std::initializer_list<std::string> words) { args.insert(args.end(), words); };

  if (plan.device) {
    append({"--device", *plan.device});
  } else {
    append({"--device", "none", "-ngl", "0"});
  }
  // With placement words already worked out, the server's own fitting is turned off so it can't
  // change them. Without them, a device launch lets the server fit itself and leave the target
  // free. A CPU launch without them gets neither option.
  if (plan.fit_args) {
    args.insert(args.end(), plan.fit_args->begin(), plan.fit_args->end());
    append({"--fit", "off"});
  } else if (plan.device) {
    append({"--fit-target", n(plan.fit_target_mib)});
  }
  // The pattern is a regex, and the escaped dots match only real dots: it takes tensors of
  // "blk.0." but not of "blk.10.". No shell reads these words, so the backslashes need no further
  // quoting.
  if (plan.block_zero_on_cpu) append({"-ot", "blk\\.0\\.=CPU"});
  if (plan.projector_path) append({"--mmproj", plan.projector_path->string()});
  // The thread count and CPU mask are passed on only when part of the model runs from system
  // memory; otherwise they are dropped even if the plan sets them.
  if (spills_to_ram(plan.placement)) {
    append({"--load-mode", "none"});
    if (plan.threads) append({"-t", n(*plan.threads)});
    if (plan.cpu_mask) append({"--cpu-mask", *plan.cpu_mask});
  }
  // An untuned entry gets no sampling flags, so the server's defaults hold; check_sampling_drift
  // skips such entries for the same reason.
  if (model.tuned) {
    const EffectiveSampling s = effective_sampling(model, plan.sampling_overrides);
    append({"--top-k", n(s.top_k), "--min-p", format_flag_float(s.min_p), "--repeat-penalty",
            format_flag_float(s.repeat_penalty), "--frequency-penalty", format_flag_float(s.frequency_penalty),
            "--temp", format_flag_float(s.precise.temperature), "--top-p", format_flag_float(s.precise.top_p),
            "--presence-penalty", format_flag_float(s.precise.presence_penalty)});
  }
  append({"--reasoning-budget", n(reasoning_budget(plan)), "--no-webui", "--no-context-shift"});
  if (plan.idle_sleep_secs != 0) append({"--sleep-idle-seconds", n(plan.idle_sleep_secs)});
  return args;
}

Result<std::uint16_t> pick_free_loopback_port() {
  // Close-on-exec keeps a child process started meanwhile from inheriting the probe socket and
  // holding the port.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::string("couldn't open a socket: ") + std::strerror(errno));
  // Zeroing the address leaves the port at 0, which asks the system to choose one; getsockname
  // then reads back its choice.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The chain stops at the first call that fails, so errno belongs to that call.
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 128) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Saved before close, which may overwrite errno. The socket is closed on success too, so that
  // the server can bind the port.
  const int error = errno;
  ::close(fd);
  if (!bound) return fail(std::string("couldn't bind 127.0.0.1:0: ") + std::strerror(error));
  return static_cast<std::uint16_t>(ntohs(address.sin_port));
}

std::vector<Problem> check_sampling_drift(const json::Value& props, const ModelEntry& model,
                                          const std::optional<SamplingOverrides>& overrides) {
  if (!model.tuned) return {};
  // Stands in for a missing part of the reply. It is static because `settings` and `params` refer
  // to it without copying.
  static const json::Value kNull;
  // Each level is checked for being an object with the key before at() is used, so a reply of
  // another shape is compared as null.
  const json::Value* settings = props.is_object() && props.contains("default_generation_settings")
                                    ? &props.at("default_generation_settings")
                                    : &kNull;
  const json::Value& params = settings->is_object() && settings->contains("params") ? settings->at("params") : kNull;
  const EffectiveSampling s = effective_sampling(model, overrides);
  // These are the same seven settings that build_server_args passes, under the names used in the
  // reply: "--temp" comes back as "temperature". The order here is the order of the problems
  // returned.
  const std::pair<const char*, double> expected[] = {{"top_k", static_cast<double>(s.top_k)},
                                                     {"min_p", s.min_p},
                                                     {"repeat_penalty", s.repeat_penalty},
                                                     {"frequency_penalty", s.frequency_penalty},
                                                     {"temperature", s.precise.temperature},
                                                     {"top_p", s.precise.top_p},
                                                     {"presence_penalty", s.precise.presence_penalty}};
  std::vector<Problem> problems;
  for (const auto& [name, value] : expected)
    if (auto problem = sampling_drift_problem(params, name, value)) problems.push_back(std::move(*problem));
  return problems;
}

}  // namespace zqv::runtime::server
