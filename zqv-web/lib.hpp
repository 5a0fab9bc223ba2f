#pragma once
// The "--web" role: an MCP server with the search and fetch tools.

#include <filesystem>
#include <memory>

#include "zqv-core/base/result.hpp"

namespace zqv::secrets {
class CredentialStore;
}

namespace zqv::web {

// Runs the role on standard input and output in `app_folder` ("ZQV_APP_DIR",
// else the app data folder); the exit code: 0 at the end of input, 1 when
// there is no app folder or reading or writing fails.
int web_main(const Result<std::filesystem::path>& app_folder, std::shared_ptr<secrets::CredentialStore> store);

}  // namespace zqv::web
