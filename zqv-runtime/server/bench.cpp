/*
 * Prepares the arguments for one llama-bench run, runs the tool under a time limit, and turns the
 * JSON it prints into a BenchResult. run_bench takes its argument list ready made, so
 * bench_command_args has to be called first; the parser relies on the "-o json" put there. Rows
 * are recognised by their token counts, not by position. The parser answers unusable output with
 * an empty optional, and run_bench turns that into a "benchFailed" error.
 */
#include "zqv-runtime/server/bench.hpp"

#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/server/output_lines.hpp"
#include "zqv-runtime/server/tool_run.hpp"

namespace zqv::runtime::server {
namespace {

// A non-negative integer, else none.
std::optional<std::uint64_t> count_of(const json::Value& row, const char* name) {
  const auto found = row.find(name);
  if (found == row.end()) return std::nullopt;
  if (found->is_number_unsigned()) return found->get<std::uint64_t>();
  // The sign is checked before the cast, because -1 would otherwise wrap to a huge count.
  if (found->is_number_integer() && found->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(found->get<std::int64_t>());
  return std::nullopt;
}

// A row whose `positive` count is above 0 and whose `other` count is 0 or not a count.
const json::Value* find_row(const json::Value& rows, const char* positive, const char* other) {
  for (const json::Value& row : rows) {
    if (!row.is_object()) continue;
    const auto wanted = count_of(row, positive);
    const auto rest = count_of(row, other);
    // A row that measured both at once is passed over, as its speed belongs to neither test: 512
    // prompt and 0 generated tokens is a prompt row, 512 and 128 is no match. The returned pointer
    // refers into `rows`, which must outlive it.
    if (wanted && *wanted > 0 && (!rest || *rest == 0)) return &row;
  }
  return nullptr;
}

std::optional<double> speed_of(const json::Value& row) {
  const auto found = row.find("avg_ts");
  if (found == row.end() || !found->is_number()) return std::nullopt;
  return found->get<double>();
}

Error bench_failed(std::string_view detail) { return Problem("benchFailed").with_detail(detail).into_error(); }

}  // namespace

std::vector<std::string> bench_command_args(const std::filesystem::path& model, KvPrecision kv,
                                            const std::optional<std::string>& device,
                                            const std::vector<std::string>& extra,
                                            std::optional<std::uint64_t> threads) {
  const std::string kv_text = kv == KvPrecision::f16 ? "f16" : "q8_0";
  std::vector<std::string> args = {"-m", model.string(), "-p",  "512", "-n",   "128",   "-r",   "2",
                                   "-o", "json",         "-fa", "on",  "-ctk", kv_text, "-ctv", kv_text};
  // Without a device, zero offloaded layers keep the model's layers on the CPU.
  if (device) args.insert(args.end(), {"-dev", *device});
  else args.insert(args.end(), {"-ngl", "0"});
  args.insert(args.end(), extra.begin(), extra.end());
  if (threads) args.insert(args.end(), {"-t", std::to_string(*threads)});
  return args;
}

std::optional<BenchResult> parse_bench_output(std::string_view output, std::string model,
                                              std::optional<std::string> device, std::uint64_t at) {
  Result<json::Value> rows = json::parse(output);
  if (!rows || !rows->is_array()) return std::nullopt;
  // The same search runs twice with the names swapped, so row order doesn't matter and one row
  // can't serve as both.
  const json::Value* prompt = find_row(*rows, "n_prompt", "n_gen");
  const json::Value* gen = find_row(*rows, "n_gen", "n_prompt");
  if (!prompt || !gen) return std::nullopt;
  const auto prompt_tps = speed_of(*prompt);
  const auto gen_tps = speed_of(*gen);
  if (!prompt_tps || !gen_tps) return std::nullopt;
  BenchResult result;
  result.at = at;
  result.model = std::move(model);
  result.device = std::move(device);
  // Dereferencing the count is sound here: find_row only returns a row whose count was read and is
  // above 0.
  result.prompt_tokens = static_cast<std::uint32_t>(*count_of(*prompt, "n_prompt"));
  result.prompt_tps = *prompt_tps;
  result.gen_tokens = static_cast<std::uint32_t>(*count_of(*gen, "n_gen"));
  result.gen_tps = *gen_tps;
  return result;
}

async::Task<Result<BenchResult>> run_bench(std::filesystem::path program, std::vector<std::string> args,
                                           std::string model, std::optional<std::string> device, std::uint64_t at,
                                           std::chrono::milliseconds limit) {
  EnvPairs no_env;
  ZQV_CO_TRY(auto output, co_await run_tool_within(std::move(program), std::move(args), std::move(no_env), limit));
  // A spawn error has already left through the macro above; an empty optional at this point means
  // the limit ran out.
  if (!output) co_return fail(bench_failed("timed out after 15 minutes"));
  const ToolOutput& run = *output;
  // After a failed exit the standard output isn't parsed, even if it holds complete rows.
  if (!run.status.success()) co_return fail(bench_failed(join_lines(last_lines(run.err, 8))));
  auto result = parse_bench_output(run.out, std::move(model), std::move(device), at);
  if (!result) co_return fail(bench_failed("unreadable llama-bench output"));
  co_return std::move(*result);
}

}  // namespace zqv::runtime::server
