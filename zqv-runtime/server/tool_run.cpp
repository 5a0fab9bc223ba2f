/*
 * Runs a helper program to its end or to a time limit and turns its output into text, devices or
 * GPU rows. The calls are layered: run_tool_within starts the child and reports a timeout as an
 * empty optional, run_tool makes that an error, and run_tool_output also demands a successful
 * exit. list_devices and query_gpus build on run_tool and differ in how they fail: the first
 * passes errors on, the second answers with an empty list.
 */
#include "zqv-runtime/server/tool_run.hpp"

#include <exception>
#include <optional>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>

#include "zqv-core/async/select.hpp"
#include "zqv-core/proc/find_program.hpp"
#include "zqv-core/proc/tail.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::runtime::server {
namespace {

namespace asio = boost::asio;
using async::Task;

// Tool output is a few kilobytes; the bounds only stop a runaway program.
constexpr std::size_t kOutLimit = 16 << 20;
// drain_tail keeps the end of a stream, so what is lost beyond the limit is the beginning.
constexpr std::size_t kErrLimit = 64 << 10;

// The optional gives the task an empty value to complete with when it ends by an exception;
// collect reads it only after ruling that out.
Task<std::optional<Result<proc::ExitStatus>>> wait_for_end(proc::Child& child) { co_return co_await child.wait(); }

// Both streams drained together with the wait, so a chatty child never
// blocks on a full pipe.
Task<Result<ToolOutput>> collect(proc::Child& child, proc::Pipe out, proc::Pipe err) {
  auto executor = co_await asio::this_coro::executor;
  auto [order, out_error, out_text, err_error, err_text, wait_error, status] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, proc::drain_tail(std::move(out), kOutLimit), asio::deferred),
          asio::co_spawn(executor, proc::drain_tail(std::move(err), kErrLimit), asio::deferred),
          asio::co_spawn(executor, wait_for_end(child), asio::deferred))
          .async_wait(asio::experimental::wait_for_all(), asio::deferred);
  // Before any result is used: after an exception the matching value is empty, and `*status` below
  // would have nothing to read.
  for (const std::exception_ptr& error : {out_error, err_error, wait_error})
    if (error) std::rethrow_exception(error);
  if (!*status) co_return fail(std::move(*status).error());
  co_return ToolOutput{**status, text::to_valid_utf8(out_text), text::to_valid_utf8(err_text)};
}

// The child is killed when the limit passes, or when this is dropped.
Task<Result<std::optional<ToolOutput>>> collect_within(proc::Child child, std::chrono::milliseconds limit) {
  // Both streams must have been piped at the start, as run_tool_within does; otherwise there is
  // nothing to take.
  proc::Pipe out = *child.take_stdout();
  proc::Pipe err = *child.take_stderr();
  // collect holds the child by reference, so the child stays in this frame until the wait is over
  // and can still be killed afterwards.
  auto collected = co_await async::with_timeout(collect(child, std::move(out), std::move(err)), limit);
  if (collected) {
    if (!*collected) co_return fail(std::move(*collected).error());
    co_return std::optional<ToolOutput>(std::move(**collected));
  }
  (void)child.kill();
  // Success with nothing inside: the limit passed. The caller decides whether that is an error.
  co_return std::optional<ToolOutput>();
}

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

Task<Result<std::optional<ToolOutput>>> run_tool_within(std::filesystem::path program, std::vector<std::string> args,
                                                        EnvPairs env, std::chrono::milliseconds limit) {
  proc::Command command{.program = program.string(), .args = std::move(args), .env = std::move(env)};
  // A tool that reads its input sees the end at once instead of waiting for it.
  command.in = proc::Stdio::Null;
  command.out = command.err = proc::Stdio::Pipe;
  ZQV_CO_TRY(proc::Child spawned, proc::spawn(command, co_await asio::this_coro::executor));
  co_return co_await collect_within(std::move(spawned), limit);
}

Task<Result<ToolOutput>> run_tool(std::filesystem::path program, std::vector<std::string> args, EnvPairs env,
                                  std::chrono::milliseconds limit) {
  // Copied first, because the path is moved away before the message is needed.
  const std::string name = program.filename().string();
  ZQV_CO_TRY(auto output, co_await run_tool_within(std::move(program), std::move(args), std::move(env), limit));
  if (!output) co_return fail(name + " took longer than " + std::to_string(limit.count()) + " ms");
  co_return std::move(*output);
}

Task<Result<std::string>> run_tool_output(std::filesystem::path program, std::vector<std::string> args,
                                          std::chrono::milliseconds limit) {
  const std::string shown = program.string();
  EnvPairs no_env;
  ZQV_CO_TRY(ToolOutput output, co_await run_tool(std::move(program), std::move(args), std::move(no_env), limit));
  // On success the error output is dropped, even when it holds warnings.
  if (output.status.success()) co_return std::move(output.out);
  std::string tail;
  for (const std::string& line : last_lines(output.err, 5)) tail += (tail.empty() ? "" : "\n") + line;
  co_return fail(shown + " failed (" + output.status.describe() + "): " + tail);
}

std::vector<std::string> last_lines(std::string_view text, std::size_t n) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a further line feed `end` is npos and substr takes the rest, so an unfinished last
    // line counts too.
    lines.emplace_back(without_cr(text.substr(0, end)));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // Three lines with n = 2 lose the first one; with n at or above the count nothing is removed.
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

Task<Result<std::vector<Device>>> list_devices(std::filesystem::path llama_server, EnvPairs env,
                                               std::chrono::milliseconds limit) {
  std::vector<std::string> args = {"--list-devices"};
  ZQV_CO_TRY(auto output, co_await run_tool(std::move(llama_server), std::move(args), std::move(env), limit));
  // The line feed between the streams keeps the last line of one from running into the first line
  // of the other.
  co_return parse_device_list(output.out + "\n" + output.err);
}

Task<std::vector<GpuRow>> query_gpus(std::chrono::milliseconds limit, std::string program) {
  // A program that can't be found is answered without trying to start it.
  if (!proc::find_program(program)) co_return std::vector<GpuRow>{};
  std::vector<std::string> args = kGpuQueryArgs;
  auto output = co_await run_tool(program, std::move(args), EnvPairs{}, limit);
  // Timeout, failed start and non-zero exit all end here, so callers can't tell them from a
  // machine without cards.
  if (!output || !output->status.success()) co_return std::vector<GpuRow>{};
  co_return parse_gpu_query(output->out);
}

}  // namespace zqv::runtime::server
