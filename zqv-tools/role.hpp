#pragma once
// The entry of the "--tools" role (see host.hpp).

#include <string>
#include <vector>

namespace zqv::tools {

// 0 when its input ended, 1 when the tool can't be started or the loop failed,
// 2 when the environment is incomplete.
int tool_role_main(const std::string& item, const std::vector<std::string>& keys, bool allow_env_keys);

}  // namespace zqv::tools
