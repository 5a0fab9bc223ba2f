#include "zqv-runtime/server/server_process.hpp"

#include <fmt/format.h>

#include <boost/asio/this_coro.hpp>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/proc/lines.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/server/launch_args.hpp"
#include "zqv-runtime/server/program_problems.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime::server {
namespace {

using namespace std::chrono_literals;
constexpr std::size_t kQuotedLines = 12;
// Long enough for any real log line; a longer one is cut, never blocks the pipe.
constexpr std::size_t kMaxLine = 64 * 1024;

// Reads until the pipe ends. Bytes that aren't UTF-8 are replaced rather
// than ending the reader: a reader that stopped would let the pipe fill up
// and block the server.
async::Task<void> pump_server_output(proc::Pipe pipe, std::shared_ptr<OutputLines> lines) {
  proc::LineReader reader(std::move(pipe), proc::LineLimits{kMaxLine, proc::LongLines::Cut});
  for (;;) {
    auto line = co_await reader.next();
    if (!line || !*line) break;
    lines->push(text::to_valid_utf8(**line));
  }
  lines->stream_ended();
}

// A process that has ended may still have output in its pipes: waits
// (bounded, as a child it left behind can hold them open) until both
// readers have reached their end.
async::Task<void> drain_output(const ServerProcess& server) {
  for (int waited = 0; waited < 100 && server.output->ended_streams() < 2; ++waited) co_await async::sleep_for(20ms);
}

std::string quoted_output(const ServerProcess& server) { return join_lines(server.output->recent(kQuotedLines)); }

// An argument this llama-server doesn't know means its build is older than
// the one the app is written for; anything else is a failed load.
Error server_exited(const ServerProcess& server, const proc::ExitStatus& status) {
  const std::vector<std::string> last = server.output->recent(kQuotedLines);
  log::write("[runtime] ", "llama-server exited before it was ready ({}): {}", exit_status_text(status),
             last.empty() ? std::string("no output") : text::one_line_clipped(last.back(), 400));
  if (std::optional<std::string> argument = refused_argument(last)) {
    return runtime_too_old("llama-server", *argument, join_lines(last)).into_error();
  }
  if (std::optional<Problem> damaged = damaged_model(last)) return damaged->into_error();
  const std::string code = status.code ? std::to_string(*status.code) : status.describe();
  return Problem("serverExited").with_string_param("status", code).with_detail(join_lines(last)).into_error();
}

}  // namespace

std::string ServerProcess::base_url() const { return "http://127.0.0.1:" + std::to_string(port); }

Result<ServerProcess> spawn_llama_server(async::Executor executor, const std::filesystem::path& program,
                                         std::vector<std::string> args, EnvPairs env, std::string key,
                                         std::uint16_t port) {
  if (program_absent(program)) return fail(runtime_missing(program, "no such file").into_error());
  proc::Command command{.program = program.string(), .args = std::move(args), .env = std::move(env)};
  command.env.emplace_back("LLAMA_API_KEY", key);
  command.in = proc::Stdio::Null;
  command.out = command.err = proc::Stdio::Pipe;
  Result<proc::Child> spawned = proc::spawn(command, executor);
  if (!spawned) return fail(Problem("serverExited").with_detail(spawned.error().full_text()).into_error());

  ServerProcess server{std::move(spawned).value(), std::move(key), std::make_shared<OutputLines>(), port};
  async::spawn(executor, pump_server_output(*server.child.take_stdout(), server.output),
               {"[runtime] ", "llama-server output"});
  async::spawn(executor, pump_server_output(*server.child.take_stderr(), server.output),
               {"[runtime] ", "llama-server output"});
  return server;
}

async::Task<void> stop_server_process(ServerProcess process) {
  // Asked first (SIGTERM), so the server ends in its own order; killed
  // (SIGKILL) after 10 s, so one that doesn't listen can't hold up a restart
  // or the app's exit. SIGKILL can't be refused, but a process stuck in the
  // kernel could outlast it: the wait is bounded all the same.
  (void)co_await async::with_timeout(process.child.stop(kStopGrace), kStopGrace + 5s);
}

std::string exit_status_text(const proc::ExitStatus& status) {
  if (!status.code) return status.describe();
  const auto code = static_cast<std::uint32_t>(*status.code);
  if (code & 0x80000000u) return fmt::format("exit code: 0x{:x}", code);
  return fmt::format("exit code: {}", code);
}

async::Task<Result<void>> wait_for_health(ServerProcess& server, std::chrono::seconds limit, http::Client& client) {
  const auto deadline = async::Clock::now() + limit;
  for (;;) {
    if (auto ended = server.child.try_wait(); ended && *ended) {
      co_await drain_output(server);
      co_return fail(server_exited(server, **ended));
    }
    http::Request request;
    request.url = server.base_url() + "/health";
    request.timeouts.connect = 2s;
    request.timeouts.overall = 2s;
    Result<http::Response> reply = co_await client.fetch(std::move(request));
    if (reply && reply->status >= 200 && reply->status <= 299) co_return ok();
    if (async::Clock::now() > deadline) {
      co_return fail(Problem("serverTimeout")
                         .with_u64_param("seconds", static_cast<std::uint64_t>(limit.count()))
                         .with_detail(quoted_output(server))
                         .into_error());
    }
    co_await async::sleep_for(500ms);
  }
}

async::Task<Result<json::Value>> read_props(http::Client& client, const ServerProcess& server) {
  return read_props_at(client, server.base_url(), server.key);
}

async::Task<Result<json::Value>> read_props_at(http::Client& client, std::string base_url, std::string key) {
  http::Request request;
  request.url = base_url + "/props";
  request.headers.set("Authorization", "Bearer " + key, true);
  request.timeouts.connect = 5s;
  request.timeouts.overall = 5s;
  ZQV_CO_TRY(http::Response reply, co_await client.fetch(std::move(request)));
  if (reply.status < 200 || reply.status > 299) co_return fail(fmt::format("/props answered {}", reply.status));
  Result<json::Value> props = json::parse(reply.body);
  if (!props) co_return fail(std::move(props).error().context("/props isn't JSON"));
  co_return std::move(props).value();
}

bool props_vision(bool has_projector, const json::Value* props) {
  if (!has_projector || props == nullptr) return false;
  if (!props->is_object()) return true;
  const auto modalities = props->find("modalities");
  if (modalities == props->end() || !modalities->is_object()) return true;
  const auto vision = modalities->find("vision");
  if (vision == modalities->end() || !vision->is_boolean()) return true;
  return vision->get<bool>();
}

std::optional<std::string> refused_argument(const std::vector<std::string>& lines) {
  constexpr std::string_view marker = "invalid argument: ";
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    const std::size_t at = line->find(marker);
    if (at == std::string::npos) continue;
    std::string_view rest = text::trim(std::string_view(*line).substr(at + marker.size()));
    rest = rest.substr(0, rest.find_first_of(" \t"));
    if (!rest.empty()) return std::string(rest);
  }
  return std::nullopt;
}

bool mentions_port_conflict(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.find("bind") != std::string::npos || line.find("in use") != std::string::npos) return true;
  }
  return false;
}

}  // namespace zqv::runtime::server
