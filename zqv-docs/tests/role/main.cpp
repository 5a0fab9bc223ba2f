#include <chrono>
#include <cstdlib>
#include <string_view>

#include "zqv-docs/lib.hpp"

// `--call-time-limit-ms N` shortens each call's time limit, for the test of
// a reader that stops answering.
int main(int argc, char** argv) {
  std::chrono::milliseconds limit = zqv::docs::kCallTimeLimit;
  if (argc == 3 && std::string_view(argv[1]) == "--call-time-limit-ms")
    limit = std::chrono::milliseconds(std::strtoll(argv[2], nullptr, 10));
  return zqv::docs::docs_main(limit);
}
