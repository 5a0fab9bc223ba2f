// zqv_shim_host: the Responses shim on its own, for the integration tests and
// the benchmark, which drive it with real clients and the agent.
//
//   zqv_shim_host --port-file F [--log-dir D]
//                 [--local URL [--slots N] [--context N] [--served NAME]]
//                 [--route DIALECT URL NAME UPSTREAM_MODEL [--route-key-env VAR]]...
//
// DIALECT is chat, messages or responses, or own: a server of one's own,
// asked in chat completions when it has no Responses API. Keys never come on the command
// line, which every local user can read in the process list: the shim key
// is $ZQV_LOCAL_API_KEY, and a route's key the variable --route-key-env
// names. Serves until SIGTERM or SIGINT.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "codex-responses-shim/server/routes.hpp"
#include "codex-responses-shim/server/shim.hpp"
#include "zqv-core/async/runtime.hpp"

namespace {

using namespace zqv;

std::optional<shim::Dialect> dialect_named(std::string_view name) {
  if (name == "chat") return shim::Dialect::chat;
  if (name == "messages") return shim::Dialect::messages;
  if (name == "responses") return shim::Dialect::responses;
  return std::nullopt;
}

int usage(std::string_view problem) {
  std::cerr << "zqv_shim_host: " << problem << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  std::filesystem::path port_file;
  shim::ShimConfig config;
  if (const char* key = std::getenv("ZQV_LOCAL_API_KEY")) config.shim_key = key;
  std::string served = "local-model";
  std::uint32_t slots = 1;
  std::uint32_t context = 32768;
  std::vector<shim::ShimRoute> routes;

  for (std::size_t i = 0; i < args.size(); ++i) {
    auto next = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return std::string(args[++i]);
    };
    const std::string_view arg = args[i];
    std::optional<std::string> value;
    if (arg == "--route") {
      auto dialect = next(), url = next(), name = next(), model = next();
      const bool own = dialect && *dialect == "own";
      if (!model || (!own && !dialect_named(*dialect))) return usage("--route takes DIALECT URL NAME UPSTREAM_MODEL");
      shim::ShimRoute route;
      route.base_url = *url;
      route.models = {shim::RouteModel{std::nullopt, *name, *model}};
      route.dialect = own ? shim::Dialect::responses : *dialect_named(*dialect);
      route.chat_fallback = own;
      route.context_tokens = context;
      route.slots = 1;
      routes.push_back(std::move(route));
      continue;
    }
    if (!(value = next())) return usage(std::string(arg) + " needs a value");
    if (arg == "--port-file") {
      port_file = *value;
    } else if (arg == "--key" || arg == "--route-key") {
      return usage(std::string(arg) +
                   " is refused: a key on the command line is visible to every local user; set "
                   "ZQV_LOCAL_API_KEY, or name a variable with --route-key-env");
    } else if (arg == "--log-dir") {
      config.log_dir = *value;
    } else if (arg == "--local") {
      config.local_upstream.base_url = *value;
    } else if (arg == "--slots") {
      slots = static_cast<std::uint32_t>(std::stoul(*value));
    } else if (arg == "--context") {
      context = static_cast<std::uint32_t>(std::stoul(*value));
    } else if (arg == "--served") {
      served = *value;
    } else if (arg == "--route-key-env" && !routes.empty()) {
      const char* key = std::getenv(value->c_str());
      if (key == nullptr || *key == '\0') return usage("--route-key-env names the unset variable " + *value);
      routes.back().key = key;
    } else {
      return usage("unknown argument " + std::string(arg));
    }
  }
  if (port_file.empty()) return usage("--port-file is required");
  if (!config.local_upstream.base_url.empty()) {
    const std::string url = config.local_upstream.base_url;
    config.local_upstream = shim::local_server_route(0, {}, slots, context, shim::sampling_preset_routes(served, {}));
    config.local_upstream.base_url = url;
    config.local_upstream.key.reset();
  }

  // Signals are taken by sigwait below, not by handlers.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  async::Runtime runtime;
  auto started = shim::start_shim(runtime.executor(), std::move(config));
  if (!started) return usage(started.error().full_text());
  started->state->set_routes(std::move(routes));
  {
    std::ofstream out(port_file.string() + ".tmp");
    out << started->port;
  }
  std::filesystem::rename(port_file.string() + ".tmp", port_file);

  int signal = 0;
  sigwait(&stop_signals, &signal);
  started->stop.stop();
  return 0;
}
