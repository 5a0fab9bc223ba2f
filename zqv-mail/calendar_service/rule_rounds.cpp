/*
 * Helpers for expanding repeat rules under a time limit: they work out an object's first share of
 * the time and name the objects whose rules were stopped.
 */
#include "zqv-mail/calendar_service/detail/rule_rounds.hpp"

#include <algorithm>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-mail/icalendar/ics.hpp"

namespace zqv::mail::calendar {

// With 6 s left and 12 objects the even share is 500 ms, then clamped. Zero objects count as one,
// time already overrun gives least, and the inner max keeps the clamp's bounds in order when most
// is below least.
std::chrono::milliseconds first_share(std::chrono::steady_clock::duration left, std::size_t objects_left,
                                      std::chrono::milliseconds least, std::chrono::milliseconds most) {
  const auto even = std::chrono::duration_cast<std::chrono::milliseconds>(left) /
                    static_cast<std::int64_t>(std::max<std::size_t>(objects_left, 1));
  return std::clamp(even, least, std::max(least, most));
}

std::string object_name(std::string_view data, std::string_view href) {
  if (Result<IcsComponent> calendar = parse_ics(data))
    for (const IcsComponent& component : calendar->components)
      if (text::equal_ascii_ci(component.name, "VEVENT")) {
        if (std::optional<std::string> title = property_text(component, "SUMMARY")) {
          std::string clipped = text::one_line_clipped(*title, 100);
          if (!clipped.empty()) return clipped;
        }
        // Only the first VEVENT is asked for a title; without a usable one the href names the
        // object.
        break;
      }
  while (href.ends_with('/')) href.remove_suffix(1);
  // "/cal/a1.ics/" gives "a1.ics"; without a slash, rfind's npos plus one wraps to 0 and the whole
  // href is used.
  return text::one_line_clipped(href.substr(href.rfind('/') + 1), 100);
}

std::string stopped_rules_text(std::string_view reason, const std::vector<std::string>& names) {
  std::string listed;
  for (const std::string& name : names) listed += (listed.empty() ? "" : ", ") + name;
  return std::string(reason) + " (" + listed + ")";
}

}  // namespace zqv::mail::calendar
