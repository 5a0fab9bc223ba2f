/*
 * Carries body bytes between a tool's streams and the HTTP exchange, and runs the event loop while
 * the tool waits. A response body buffers one piece at a time and starts fetching the next when it
 * is asked with nothing buffered. Fetched data arrives only while the driver runs the loop.
 */
#include "zqv-tools/detail/http_streams.hpp"

#include <algorithm>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "zqv-core/async/select.hpp"

namespace zqv::tools {

using component::IoClock;
using component::StreamError;

std::variant<std::uint64_t, StreamError> RequestBodyOutput::check_write() {
  if (upload_->transfer_ended()) return StreamError{};
  return std::uint64_t{upload_->room()};
}

std::optional<StreamError> RequestBodyOutput::write(std::string_view bytes) {
  if (!upload_->write(bytes)) return StreamError{};
  return std::nullopt;
}

bool RequestBodyOutput::ready() { return upload_->transfer_ended() || upload_->room() > 0; }

bool ResponseBody::ready() {
  if (!piece_.empty() || ended_ || failure_) return true;
  fetch();
  return false;
}

// An empty string means nothing has arrived yet, while StreamError{} marks the end. A 10-byte
// piece read with max 4 gives 4, 4 and 2 bytes.
std::variant<std::string, StreamError> ResponseBody::read(std::uint64_t max) {
  if (!piece_.empty()) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max, piece_.size() - offset_));
    std::string out = piece_.substr(offset_, n);
    offset_ += n;
    if (offset_ == piece_.size()) piece_.clear(), offset_ = 0;
    return out;
  }
  if (failure_) return StreamError{false, *failure_};
  if (ended_) return StreamError{};
  fetch();
  return std::string();
}

void ResponseBody::fetch() {
  // Allows one pull at a time, since both ready() and read() call this repeatedly while waiting.
  if (fetching_) return;
  fetching_ = true;
  auto pull = [](std::shared_ptr<ResponseBody> self) -> async::Task<void> {
    std::optional<Result<std::optional<std::string>>> got;
    if (self->between_) {
      auto next = self->stream_.next();
      got = co_await async::with_timeout(std::move(next), *self->between_);
    } else {
      got = co_await self->stream_.next();
    }
    self->fetching_ = false;
    if (!got) {
      self->failure_ = "timed out waiting for data";
    } else if (!*got) {
      self->failure_ = got->error().full_text();
    } else if (!**got) {
      self->ended_ = true;
    } else {
      self->piece_ = std::move(***got);
    }
  };
  boost::asio::co_spawn(io_, pull(shared_from_this()), boost::asio::detached);
}

// Reaching the deadline also counts as success, so callers check their condition themselves.
Result<void> LoopDriver::wait(const std::function<bool()>& done, std::optional<IoClock::time_point> deadline) {
  while (!done()) {
    if (deadline && IoClock::now() >= *deadline) return {};
    // An io_context that ran out of work stays stopped, and run_one() would return 0 at once
    // without a restart.
    if (io_.stopped()) io_.restart();
    const std::size_t ran = deadline ? io_.run_one_until(*deadline) : io_.run_one();
    if (ran > 0 || done()) continue;
    // Nothing is under way, so only time can pass.
    if (!deadline) return fail("the tool waits for something that can't happen");
    std::this_thread::sleep_until(*deadline);
  }
  return {};
}

}  // namespace zqv::tools
