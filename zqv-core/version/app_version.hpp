#pragma once
// The app's version, fixed when it is built: the one value that the build
// information, the User-Agent of every request and the updater use.

#include <string>
#include <string_view>

namespace zqv {

// The project's version (its CMakeLists.txt), as the build was configured.
std::string_view app_version();

// "Quorlin/<version>".
std::string user_agent_for(std::string_view version);
// The User-Agent of the app's own requests: user_agent_for(app_version()).
std::string app_user_agent();

}  // namespace zqv
