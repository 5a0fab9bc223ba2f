#include "zqv-runtime/manager/model_settings/detail/hub_repo.hpp"

#include <algorithm>

#include "zqv-core/text/ascii.hpp"

namespace zqv::runtime {
namespace {

bool is_name_char(char c) { return text::is_ascii_alnum(c) || c == '_' || c == '.' || c == '-'; }

}  // namespace

// One pass over the bytes, after the length: a pasted name of any size costs
// no more than its reading.
bool is_hub_repo(std::string_view name) {
  if (name.size() > kMaxHubRepoBytes) return false;
  const std::size_t slash = name.find('/');
  if (slash == 0 || slash == std::string_view::npos || slash + 1 == name.size()) return false;
  if (!text::is_ascii_alnum(name.front())) return false;
  const std::string_view owner = name.substr(0, slash);
  const std::string_view repository = name.substr(slash + 1);
  return std::all_of(owner.begin(), owner.end(), is_name_char) &&
         std::all_of(repository.begin(), repository.end(), is_name_char);
}

}  // namespace zqv::runtime
