/*
 * Remembers the links of the latest drop for a limited time, so that a navigation soon afterwards
 * can be matched to it.
 */
#include "zqv-shell/detail/dropped_links.hpp"

#include <algorithm>

namespace zqv::shell {
namespace {

std::string_view without_final_slash(std::string_view uri) {
  // One slash at most goes: "a/" matches "a", but "a//" doesn't.
  if (uri.ends_with('/')) uri.remove_suffix(1);
  return uri;
}

}  // namespace

void DroppedLinks::dropped(std::vector<std::string> links, Clock::time_point at) {
  links_ = std::move(links);
  at_ = at;
}

bool DroppedLinks::take(std::string_view uri, Clock::time_point now) {
  if (now - at_ > kWithin) links_.clear();
  const auto same = [uri](const std::string& link) { return without_final_slash(link) == without_final_slash(uri); };
  const auto found = std::find_if(links_.begin(), links_.end(), same);
  if (found == links_.end()) return false;
  // Only one entry is used up, so a link listed twice can match twice.
  links_.erase(found);
  return true;
}

}  // namespace zqv::shell
