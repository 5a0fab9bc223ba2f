// The hub form's repository name: within its length bound the one-pass
// check takes exactly the names the pattern below matches (std::regex
// recurses per character, so it is asked only of names that short), and it
// refuses every name past the bound.
#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string_view>

#include "zqv-runtime/manager/model_settings/detail/hub_repo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const bool taken = zqv::runtime::is_hub_repo(name);
  if (name.size() > zqv::runtime::kMaxHubRepoBytes) {
    if (taken) std::abort();
    return 0;
  }
  static const std::regex form("^[A-Za-z0-9][\\w.-]*/[\\w.-]+$");
  if (taken != std::regex_match(name.begin(), name.end(), form)) std::abort();
  return 0;
}
