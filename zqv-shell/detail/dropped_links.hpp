#pragma once
// The links of the last drop on a window. WebKit loads a dropped link in the
// page's place when the page doesn't take the drop (a "zqvframe:" or "data:"
// address replaces the page and all its state), so the navigation that a
// drop brings is refused: a navigation to one of its links soon after it.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::shell {

class DroppedLinks {
 public:
  using Clock = std::chrono::steady_clock;
  // How long after the drop WebKit's navigation may come.
  static constexpr std::chrono::seconds kWithin{3};

  // The drop's links (the addresses of its URI list), as dropped at `at`.
  void dropped(std::vector<std::string> links, Clock::time_point at);
  // Whether `uri` is the drop's navigation; each link is taken once, and
  // none once kWithin has passed. An address and the same with a final
  // "/" (as WebKit writes an origin) are one.
  bool take(std::string_view uri, Clock::time_point now);

 private:
  std::vector<std::string> links_;
  Clock::time_point at_{};
};

}  // namespace zqv::shell
