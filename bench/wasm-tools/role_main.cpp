// The "--tools" role with its usual limits, trusting the keys in
// ZQV_ADDONS_KEYS: what the benchmark drives, since it signs its own tool.
#include "zqv-core/base/log.hpp"
#include "zqv-tools/detail/host.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    zqv::log::line("zqv-tools: ", "--tools needs an item");
    return 2;
  }
  return zqv::tools::serve_tool_role(argv[2], {}, true, zqv::tools::SandboxLimits{});
}
