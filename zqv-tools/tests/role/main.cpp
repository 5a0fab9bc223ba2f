// The "--tools" role for tests: keys from ZQV_ADDONS_KEYS and a time limit
// of two seconds; otherwise the role as `quorlin --tools ITEM` runs it.
#include <string>

#include "zqv-core/base/log.hpp"
#include "zqv-tools/host.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    zqv::log::line("zqv-tools: ", "--tools needs an item");
    return 2;
  }
  zqv::tools::SandboxLimits limits;
  limits.time_seconds = 2;
  return zqv::tools::serve_tool_role(argv[2], {}, true, limits);
}
