// The hub form's repository name: within its length bound the one-pass
// check takes exactly the names the pattern below matches (RE2, whose match
// is linear and recurses on nothing), and it refuses every name past the
// bound.
#include <re2/re2.h>

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zqv-runtime/manager/model_settings/detail/hub_repo.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  const bool taken = zqv::runtime::is_hub_repo(name);
  if (name.size() > zqv::runtime::kMaxHubRepoBytes) {
    if (taken) std::abort();
    return 0;
  }
  // Bytes, not UTF-8: a name is ASCII, and any other byte is one the form refuses.
  static const RE2 form("[A-Za-z0-9][\\w.-]*/[\\w.-]+", RE2::Latin1);
  if (taken != RE2::FullMatch(name, form)) std::abort();
  return 0;
}
