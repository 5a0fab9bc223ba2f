// Compiled once per version: the library with the project's version, and an
// object of another version for a test variant of the app (see
// zqv-core/CMakeLists.txt). Both define exactly the same symbols.
#include "zqv-core/version/app_version.hpp"

#ifndef ZQV_APP_VERSION
#error "ZQV_APP_VERSION names the version this file is compiled for"
#endif

namespace zqv {

std::string_view app_version() { return ZQV_APP_VERSION; }

std::string user_agent_for(std::string_view version) { return "Quorlin/" + std::string(version); }

std::string app_user_agent() { return user_agent_for(app_version()); }

}  // namespace zqv
