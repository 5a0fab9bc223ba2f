// The "--tools" role for tests: keys from ZQV_ADDONS_KEYS and a time limit
// of two seconds; ZQV_TEST_TOOL_ROOTS names a PEM file of test roots, which
// also lets https reach this machine (a test server on 127.0.0.1 under a
// name that resolves there). Otherwise the role as `quorlin --tools ITEM`
// runs it.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "zqv-core/base/log.hpp"
#include "zqv-tools/detail/host.hpp"

int main(int argc, char** argv) {
  if (argc < 3) {
    zqv::log::line("zqv-tools: ", "--tools needs an item");
    return 2;
  }
  zqv::tools::SandboxLimits limits;
  limits.time_seconds = 2;
  zqv::tools::SenderSettings sender;
  if (const char* roots = std::getenv("ZQV_TEST_TOOL_ROOTS")) {
    std::ifstream in(roots, std::ios::binary);
    sender.roots_pem.assign(std::istreambuf_iterator<char>(in), {});
    sender.https_public_only = false;
    zqv::log::line("zqv-tools: ", std::string("test roots from ") + roots + "; https may reach this machine");
  }
  return zqv::tools::serve_tool_role(argv[2], {}, true, limits, sender);
}
