#pragma once
// The launcher of the real Codex app-server: finds the program, starts it with
// the agent's environment in the agent's working folder, and gives each
// process two helpers: a reader that echoes its stderr and keeps the last
// 4 KiB, and a watch that ends the process when asked and reports its end.

#include <cstdint>
#include <filesystem>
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

// The program to run: "ZQV_CODEX_APP_SERVER" when it is set (`env_value`,
// even when empty), else "codex/codex-app-server" in the resources folder,
// else the empty path.
std::filesystem::path app_server_program(const char* env_value,
                                         const std::optional<std::filesystem::path>& resources);

class CodexLauncher final : public AppServerLauncher {
 public:
  CodexLauncher(async::Executor executor, std::optional<std::filesystem::path> resources,
                std::shared_ptr<AgentConfigSource> config)
      : executor_(std::move(executor)), resources_(std::move(resources)), config_(std::move(config)) {}

  std::uint64_t config_generation() override { return config_->config_generation(); }
  // Fails with "codex-app-server not found at <path>" when the program is
  // not an existing file; otherwise with the system's error.
  Result<LaunchedAppServer> launch() override;
  std::optional<std::string> workspace_dir() override;

 private:
  async::Executor executor_;
  std::optional<std::filesystem::path> resources_;
  std::shared_ptr<AgentConfigSource> config_;
};

}  // namespace zqv::hub
