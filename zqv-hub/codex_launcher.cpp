#include "zqv-hub/codex_launcher.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/proc/child.hpp"
#include "zqv-core/proc/find_program.hpp"
#include "zqv-core/proc/lines.hpp"
#include "zqv-core/proc/tail.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-hub/detail/child_pipes.hpp"

namespace zqv::hub {
namespace {

using namespace std::chrono_literals;
using async::OneshotReceiver;
using async::OneshotSender;
using async::Task;

constexpr const char* kLog = "[codex] ";
// The agent's version this build works with (the one the project's setup installs).
constexpr const char* kCodexVersion = ZQV_CODEX_VERSION;
constexpr std::size_t kTailBytes = 4096;
// How long the process's end may wait for its stderr tail (a grandchild may
// keep the pipe open long after the app-server ended).
constexpr auto kTailWait = 2s;
// A stopped app-server gets this long to end by itself before it is killed.
constexpr auto kStopGrace = 2s;

std::string pid_text(std::optional<std::uint32_t> pid) { return pid ? "Some(" + std::to_string(*pid) + ")" : "None"; }

// Raw output of the child on our own stderr, as it comes.
void echo_to_stderr(std::string_view chunk) {
  const std::string shown = text::to_valid_utf8(chunk);
  const char* p = shown.data();
  std::size_t left = shown.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

Task<void> app_server_stderr_reader(proc::Pipe pipe, OneshotSender<std::string> tail) {
  std::string bytes = co_await proc::drain_tail(std::move(pipe), kTailBytes, &echo_to_stderr);
  std::move(tail).send(text::to_valid_utf8(bytes));
}

// The process watch: ends the process when the link asks (or lets go of it),
// then reports the end.
Task<void> app_server_stop(proc::Child child, std::optional<std::uint32_t> pid, OneshotReceiver<void> stop,
                           OneshotSender<void> exited, OneshotReceiver<std::string> tail,
                           OneshotSender<AppServerExit> exit) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::optional<std::int32_t> code;
  auto first = co_await (child.wait() || stop.receive());
  if (first.index() == 0) {
    const auto& status = std::get<0>(first);
    log::write(kLog, "app-server process {} ended on its own: {}", pid_text(pid),
               status ? status->describe() : status.error().message());
    if (status) code = status->code;
  } else {
    const char* reason = std::get<1>(first) ? "asked to" : "its link let go of it";
    log::write(kLog, "stopping app-server process {} ({})", pid_text(pid), reason);
    auto status = co_await child.stop(kStopGrace);
    if (status) code = status->code;
    log::write(kLog, "app-server process {} stopped: {}", pid_text(pid), exit_code_text(code));
  }
  std::move(exited).send();
  std::string tail_text;
  if (auto received = co_await async::with_timeout(tail.receive(), kTailWait); received && *received)
    tail_text = std::move(**received);
  std::move(exit).send(AppServerExit{code, std::move(tail_text)});
}

}  // namespace

AgentPlaces agent_places(std::optional<std::filesystem::path> resources,
                         std::optional<std::filesystem::path> setup_agent) {
  AgentPlaces places{std::nullopt, std::move(resources), std::move(setup_agent), {}};
  if (const char* named = std::getenv("ZQV_CODEX_APP_SERVER")) places.variable = named;
  if (const char* path = std::getenv("PATH")) places.search_path = path;
  return places;
}

Result<AgentCommand> find_app_server(const AgentPlaces& places) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto is_file = [&ec](const fs::path& path) { return !path.empty() && fs::is_regular_file(path, ec); };
  if (places.variable) {
    const fs::path named(*places.variable);
    if (is_file(named)) return AgentCommand{named, {}, {}};
    return fail(Error("codex-app-server not found at " + text::path_text(named) + " (named by ZQV_CODEX_APP_SERVER)",
                      std::make_shared<const Problem>("agentVariableMissing")));
  }
  std::vector<std::string> looked;
  if (places.resources) {
    const fs::path bundled = *places.resources / "codex" / "codex-app-server";
    if (is_file(bundled)) return AgentCommand{bundled, {}, {}};
    looked.push_back(text::path_text(bundled));
  }
  if (places.setup_agent) {
    if (is_file(*places.setup_agent)) return AgentCommand{*places.setup_agent, {}, {}};
    looked.push_back(text::path_text(*places.setup_agent));
  }
  // An empty list would make the lookup fall back to a default one.
  if (const auto folders = proc::split_search_path(places.search_path); !folders.empty()) {
    if (auto codex = proc::find_program("codex", folders)) {
      // No colour escapes in the log lines that end up in the stderr tail.
      return AgentCommand{*codex, {"app-server"}, {{"NO_COLOR", "1"}}};
    }
  }
  looked.push_back("codex on PATH");
  std::string message = "no Codex agent found (looked at ";
  for (std::size_t i = 0; i < looked.size(); ++i) message += (i ? ", " : "") + looked[i];
  message += ")";
  return fail(Error(std::move(message),
                    std::make_shared<const Problem>(Problem("agentMissing").with_str_param("version", kCodexVersion))));
}

std::optional<std::string> CodexLauncher::workspace_dir() {
  return text::path_text(config_->codex_env().working_folder);
}

Result<LaunchedAppServer> CodexLauncher::launch() {
  ZQV_TRY(AgentCommand agent, find_app_server(places_()));
  std::error_code ec;
  CodexEnv env = config_->codex_env();
  std::filesystem::create_directories(env.working_folder, ec);
  if (ec) return fail("couldn't create " + text::path_text(env.working_folder) + ": " + ec.message());

  env.vars.insert(env.vars.end(), agent.env.begin(), agent.env.end());
  proc::Command command{
      .program = std::filesystem::absolute(agent.program, ec).string(),
      .args = std::move(agent.args),
      .env = std::move(env.vars),
      .cwd = env.working_folder,
      .in = proc::Stdio::Pipe,
      .out = proc::Stdio::Pipe,
      .err = proc::Stdio::Pipe,
      .kill_on_drop = true,
      // Its tool servers, each in a process group of its own, end with it:
      // one still starting when the agent is killed would be left running.
      .own_session = true,
  };
  ZQV_TRY(proc::Child child, proc::spawn(command, executor_));
  ZQV_TRY(ChildPipes pipes, take_child_pipes(child));
  auto errors = child.take_stderr();
  if (!errors) return fail("no stderr");
  const std::optional<std::uint32_t> pid = static_cast<std::uint32_t>(child.id());

  auto [tail_tx, tail_rx] = async::make_oneshot<std::string>();
  auto [exit_tx, exit_rx] = async::make_oneshot<AppServerExit>();
  auto [exited_tx, exited_rx] = async::make_oneshot<void>();
  auto [stop_tx, stop_rx] = async::make_oneshot<void>();

  async::spawn(executor_, app_server_stderr_reader(std::move(*errors), std::move(tail_tx)), {kLog, "codex stderr"});
  log::write(kLog, "app-server process {} started", pid_text(pid));
  async::spawn(executor_,
               app_server_stop(std::move(child), pid, std::move(stop_rx), std::move(exited_tx), std::move(tail_rx),
                               std::move(exit_tx)),
               {kLog, "codex watch"});

  return LaunchedAppServer{
      .exited = std::move(exited_rx),
      .input = std::move(pipes.input),
      .output = std::move(pipes.output),
      .exit = std::move(exit_rx),
      .stop = std::move(stop_tx),
  };
}

}  // namespace zqv::hub
