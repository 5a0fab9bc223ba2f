#pragma once
// What a window does when its page's web process ends unexpectedly: reload
// the page, unless it already ended once within the last minute; then it
// shows a plain message with a Reload button instead, so a page that keeps
// crashing doesn't reload in a loop.

#include <chrono>
#include <optional>
#include <string>

namespace zqv::shell {

enum class PageCrashAction { reload, ask };

class PageCrashes {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kWindow{60};

  // Notes a crash at `now` and says what to do about it.
  PageCrashAction crashed(Clock::time_point now);

 private:
  std::optional<Clock::time_point> last_;
};

// The message's texts, in the interface language of the moment.
struct PageCrashTexts {
  std::string title = "The window stopped working";
  std::string body = "The window's page ended unexpectedly twice within a minute. Nothing you saved is lost.";
  std::string reload = "Reload";
};

}  // namespace zqv::shell
