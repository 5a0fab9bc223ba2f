/*
 * Runs llama-fit-params and turns what it prints into a memory plan or a placement. Measuring
 * takes one run, whose error output is searched for a cause when its figures can't be used.
 * Probing takes two runs over the same base arguments, and the words printed by the first become
 * arguments of the second. Each failure leaves at the step where it occurs, so later steps can
 * rely on the earlier results.
 */
#include "zqv-runtime/server/placement_probe.hpp"

#include "zqv-core/base/log.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/server/detail/fit_table.hpp"
#include "zqv-runtime/server/output_lines.hpp"
#include "zqv-runtime/server/program_problems.hpp"
#include "zqv-runtime/server/server_process.hpp"
#include "zqv-runtime/server/tool_run.hpp"

namespace zqv::runtime::server {

async::Task<Result<MemoryPlan>> measure_model(std::filesystem::path program, std::filesystem::path model,
                                              MeasureShape shape, std::optional<Device> device,
                                              std::uint64_t ram_total_mib, std::chrono::milliseconds limit) {
  if (program_absent(program)) co_return fail(runtime_missing(program, "no such file").into_error());
  // Only the id goes on the command line; the whole device is needed again below, where the plan
  // is worked out from it.
  const std::optional<std::string> device_id = device ? std::optional<std::string>(device->id) : std::nullopt;
  auto args = fit_measure_args(fit_params_base_args(model, shape.slots, shape.ctx_per_slot, shape.kv, device_id));
  auto run = co_await run_tool_within(program, std::move(args), EnvPairs{}, limit);
  if (!run) co_return fail(runtime_missing(program, run.error().full_text()).into_error());
  // Two layers: the outer result fails when the program couldn't be run, the inner one is empty
  // when the limit passed first.
  if (!*run) {
    co_return fail(Problem("placementFailed").with_detail(program.filename().string() + " took too long").into_error());
  }
  const std::vector<std::string> said = last_lines((*run)->err, 12);
  // Comes before the figures are read, so a refused argument is reported as an old build and not
  // as a failed measurement.
  if (std::optional<std::string> argument = refused_argument(said)) {
    co_return fail(runtime_too_old(program, *argument, join_lines(said)).into_error());
  }
  auto plan = plan_from_measurement((*run)->out, device ? &*device : nullptr, shape.margin_mib, ram_total_mib);
  if (!plan) {
    // What the tool said stays in the log; the person gets its cause.
    log::write("[runtime] ", "llama-fit-params could not measure {}: {}", text::path_text(model),
               said.empty() ? std::string("no output") : text::one_line_clipped(join_lines(said), 800));
    // A damaged file is the more exact cause, so it is looked for before falling back to the
    // general problem with the quoted lines.
    if (std::optional<Problem> damaged = damaged_model(said)) co_return fail(damaged->into_error());
    co_return fail(Problem("placementFailed")
                       .with_detail(said.empty() ? "llama-fit-params could not measure the model" : join_lines(said))
                       .into_error());
  }
  co_return std::move(*plan);
}

async::Task<Result<Placement>> probe_placement(std::filesystem::path program, std::filesystem::path model,
                                               PlacementKey key, std::uint64_t weights_mib,
                                               std::chrono::milliseconds limit) {
  const auto base = fit_params_base_args(model, key.slots, key.ctx_per_slot, key.kv, key.device);
  // A copy, because the second run needs the base again without the fit target.
  auto asking = base;
  asking.insert(asking.end(), {"--fit-target", std::to_string(key.margin_mib)});
  ZQV_CO_TRY(auto proposal, co_await run_tool_output(program, std::move(asking), limit));
  Result<std::vector<std::string>> words = placement_args_from_output(proposal);
  if (!words) {
    co_return fail(Problem("placementFailed").with_detail(words.error().message()).into_error());
  }
  // The words are copied in here, not moved, since the finished placement takes them over at the
  // end. They follow the same model, context and device arguments as in the first run, so the
  // figures describe the placement that was proposed.
  auto measuring = base;
  measuring.insert(measuring.end(), words->begin(), words->end());
  ZQV_CO_TRY(auto placed, co_await run_tool_output(program, fit_measure_args(std::move(measuring)), limit));
  co_return placement_from_probe(std::move(words).value(), placed, key.device, weights_mib);
}

}  // namespace zqv::runtime::server
