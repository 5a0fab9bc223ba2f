#pragma once
// The launcher of the real Codex app-server: finds the program, starts it with
// the agent's environment in the agent's working folder, and gives each
// process two helpers: a reader that echoes its stderr and keeps the last
// 4 KiB, and a watch that ends the process when asked and reports its end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zqv-hub/launcher.hpp"

namespace zqv::hub {

// What the app-server gets from the runtime's settings.
struct CodexEnv {
  // Set on top of the app's own environment (a name already present is replaced).
  std::vector<std::pair<std::string, std::string>> vars;
  // The app-server runs in this folder; it is made when missing.
  std::filesystem::path working_folder;
};

// The runtime manager's side of the launch: it rewrites the agent's
// configuration and raises the generation when the app-server must start anew.
class AgentConfigSource {
 public:
  virtual ~AgentConfigSource() = default;
  virtual std::uint64_t config_generation() = 0;
  virtual CodexEnv codex_env() = 0;
};

// How the agent is started: its program, the words before any of ours and
// variables set for it.
struct AgentCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;

  bool operator==(const AgentCommand&) const = default;
};

// Where the agent may be, in the order the places are tried.
struct AgentPlaces {
  // "ZQV_CODEX_APP_SERVER" when set, even empty: then only this program.
  std::optional<std::string> variable;
  // "codex/codex-app-server" in the app's resources folder.
  std::optional<std::filesystem::path> resources;
  // The agent the project's setup installed beside the sources, for a build
  // run from its own build folder.
  std::optional<std::filesystem::path> setup_agent;
  // The PATH list: a "codex" found there is run as "codex app-server".
  std::string search_path;
};

// The places with "ZQV_CODEX_APP_SERVER" and PATH read from our environment.
AgentPlaces agent_places(std::optional<std::filesystem::path> resources,
                         std::optional<std::filesystem::path> setup_agent);

// The agent to start. Fails with the problem "agentMissing" when no place
// holds it; the error's message names the places looked at.
Result<AgentCommand> find_app_server(const AgentPlaces& places);

class CodexLauncher final : public AppServerLauncher {
 public:
  // `places` is asked at every launch, so an agent installed meanwhile is found.
  CodexLauncher(async::Executor executor, std::function<AgentPlaces()> places,
                std::shared_ptr<AgentConfigSource> config)
      : executor_(std::move(executor)), places_(std::move(places)), config_(std::move(config)) {}

  std::uint64_t config_generation() override { return config_->config_generation(); }
  // Fails as `find_app_server` does when there is no agent; otherwise with
  // the system's error.
  Result<LaunchedAppServer> launch() override;
  std::optional<std::string> workspace_dir() override;

 private:
  async::Executor executor_;
  std::function<AgentPlaces()> places_;
  std::shared_ptr<AgentConfigSource> config_;
};

}  // namespace zqv::hub
