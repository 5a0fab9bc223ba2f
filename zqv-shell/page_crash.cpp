/*
 * Measures each crash against the one before: at 0, 50 and 100 seconds, reload, ask, ask.
 */
#include "zqv-shell/page_crash.hpp"

namespace zqv::shell {

PageCrashAction PageCrashes::crashed(Clock::time_point now) {
  const bool again = last_ && now - *last_ < kWindow;
  last_ = now;
  return again ? PageCrashAction::ask : PageCrashAction::reload;
}

}  // namespace zqv::shell
