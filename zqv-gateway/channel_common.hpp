#pragma once
// What every chat channel does alike: report its state without repeats,
// retry a call the service rate-limited, name the images it uploads, stand
// in for a file it couldn't fetch, and re-encode received pictures off the
// service thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/asio/thread_pool.hpp>

#include "zqv-gateway/chat_error.hpp"
#include "zqv-gateway/process/process.hpp"

namespace zqv::gateway {

// How a channel waits; tests hand in a clock of their own.
using Sleeper = std::function<async::Task<void>(std::chrono::nanoseconds)>;
Sleeper real_sleeper();

// Sends a status unless its state and detail repeat the last one sent. The
// bot name takes no part in the comparison.
class StatusReporter {
 public:
  StatusReporter(std::string channel, FromGatewaySender out) : channel_(std::move(channel)), out_(std::move(out)) {}
  async::Task<void> report(wire::ChannelState state, std::optional<std::string> detail, std::optional<std::string> bot);

 private:
  std::string channel_;
  FromGatewaySender out_;
  std::optional<std::pair<wire::ChannelState, std::optional<std::string>>> last_;
};

inline constexpr std::uint64_t kLongestHonouredWait = 30;  // seconds
inline constexpr int kRateLimitWaits = 2;

// Runs `call` again when the service asks to wait at most 30 seconds, at
// most twice; every other outcome is returned at once. `sleep` must outlive
// the call.
template <class Call>
auto with_rate_limit_retry(Call call, const Sleeper& sleep) -> decltype(call()) {
  for (int waits = 0;; ++waits) {
    auto outcome = co_await call();
    const ChatApiError* error = nullptr;
    if constexpr (std::is_same_v<std::decay_t<decltype(outcome)>, Done>) {
      if (outcome) error = &*outcome;
    } else {
      error = std::get_if<ChatApiError>(&outcome);
    }
    if (!error || error->kind != ChatApiError::Kind::Refused || !error->retry_after ||
        *error->retry_after > kLongestHonouredWait || waits >= kRateLimitWaits) {
      co_return outcome;
    }
    co_await sleep(std::chrono::seconds(*error->retry_after));
  }
}

// "jpg", "png", "gif", "webp" for the four image types (exact), else "bin".
std::string_view image_extension(std::string_view mime);

// The part in place of a file that couldn't be fetched.
wire::Part unfetched_file_part(const ChatApiError& error);

// `prepare_inbound_image` on `pool` (in place when there is none), so that
// the channel's thread goes on serving the connection meanwhile.
async::Task<std::optional<wire::Media>> prepare_image_on(boost::asio::thread_pool* pool, std::string bytes);

}  // namespace zqv::gateway
