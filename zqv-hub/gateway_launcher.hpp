#pragma once
// Starts the "--gateway" process: this executable again with the role
// argument, its standard input and output piped, its standard error the
// app's own, and a watch that kills it when asked (or when the hub lets go
// of it) and reports its end.

#include <filesystem>
#include <string>
#include <vector>

#include "zqv-hub/gateway_service.hpp"

namespace zqv::hub {

class ProcessGatewayLauncher final : public GatewayLauncher {
 public:
  ProcessGatewayLauncher(async::Executor executor, std::filesystem::path program, std::vector<std::string> args)
      : executor_(std::move(executor)), program_(std::move(program)), args_(std::move(args)) {}

  Result<LaunchedGateway> launch() override;

 private:
  async::Executor executor_;
  std::filesystem::path program_;
  std::vector<std::string> args_;
};

}  // namespace zqv::hub
