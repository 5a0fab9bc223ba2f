// The iCalendar reader on any text: a tree or an error, never a crash, and
// never a tree with more blocks open at one time than it allows, folded
// lines or not (its components are freed one level inside the other).
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-mail/icalendar/ics.hpp"

using zqv::mail::calendar::IcsComponent;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const zqv::Result<IcsComponent> parsed = zqv::mail::calendar::parse_ics(text);
  if (!parsed) return 0;
  std::vector<std::pair<const IcsComponent*, std::size_t>> open{{&*parsed, 1}};
  while (!open.empty()) {
    const auto [component, depth] = open.back();
    open.pop_back();
    if (depth > zqv::mail::calendar::kMaxOpenBlocks) std::abort();
    for (const auto& property : component->properties) (void)zqv::mail::calendar::unescape_text(property.value);
    for (const IcsComponent& child : component->components) open.emplace_back(&child, depth + 1);
  }
  return 0;
}
