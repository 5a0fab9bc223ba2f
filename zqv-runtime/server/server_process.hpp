#pragma once
// A running llama-server: spawning it with its key in the environment,
// keeping its last output lines, waiting until it answers "/health",
// reading "/props", and stopping it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/proc/child.hpp"
#include "zqv-runtime/server/output_lines.hpp"
#include "zqv-runtime/server/tool_run.hpp"

namespace zqv::http {
class Client;
}

namespace zqv::runtime::server {

struct ServerProcess {
  proc::Child child;
  std::string key;  // a secret: the server's LLAMA_API_KEY
  std::shared_ptr<OutputLines> output;
  std::uint16_t port = 0;

  // "http://127.0.0.1:<port>"
  std::string base_url() const;
};

// Starts `program` with `args` and LLAMA_API_KEY=`key` on top of `env`,
// input closed, both output streams drained into the output lines by tasks
// on `executor`. A missing program is "runtimeMissing" (program_problems.hpp);
// any other failure "serverExited".
Result<ServerProcess> spawn_llama_server(async::Executor executor, const std::filesystem::path& program,
                                         std::vector<std::string> args, EnvPairs env, std::string key,
                                         std::uint16_t port);

inline constexpr std::chrono::seconds kStopGrace{10};

// SIGTERM, then SIGKILL when the server is still there after 10 s; never fails.
async::Task<void> stop_server_process(ServerProcess process);

// "exit code: 3" ("0x..." when the code's top bit is set), or the signal
// that ended the process.
std::string exit_status_text(const proc::ExitStatus& status);

// Polls "/health" every 500 ms (2 s per request) until it answers 2xx.
// "serverExited" {status} once the process has ended ("runtimeTooOld"
// {program, argument, build} when it refused an argument, which also gets a
// log line), "serverTimeout" {seconds} after `limit`; all quote the last 12
// output lines.
async::Task<Result<void>> wait_for_health(ServerProcess& server, std::chrono::seconds limit, http::Client& client);

// GET "/props" with the server's key, 5 s; a status outside 2xx fails.
async::Task<Result<json::Value>> read_props(http::Client& client, const ServerProcess& server);
async::Task<Result<json::Value>> read_props_at(http::Client& client, std::string base_url, std::string key);

// Whether the server accepts images: never without a projector or "/props";
// otherwise "modalities"."vision" when it is a boolean, else true.
bool props_vision(bool has_projector, const json::Value* props);

// The argument of the last "invalid argument: <arg>" line: what a
// llama-server older than the app's arguments says before it exits.
std::optional<std::string> refused_argument(const std::vector<std::string>& lines);

// One of these lines shows llama-server couldn't bind its port.
bool mentions_port_conflict(const std::vector<std::string>& lines);

}  // namespace zqv::runtime::server
