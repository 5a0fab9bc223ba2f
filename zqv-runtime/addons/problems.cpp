#include "zqv-runtime/addons/problems.hpp"

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addons/installed.hpp"

namespace zqv::runtime::addons {

Failure addon_unknown(std::string_view id) {
  return fail(Problem("addonUnknown").with_str_param("id", id).into_error());
}

Failure skills_full() { return fail(Problem("skillsFull").with_u64_param("max", kMaxAddonSkills).into_error()); }

}  // namespace zqv::runtime::addons
