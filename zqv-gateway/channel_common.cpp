/*
 * Gives the chat channels their shared run-time pieces. StatusReporter remembers the last state
 * and detail to stay silent on a repeat, and prepare_image_on moves picture work to a pool when
 * there is one; the others map a MIME type or an error to a fixed name.
 */
#include "zqv-gateway/channel_common.hpp"

// GCC 12 misreads the coroutine frame's own operator delete after inlining.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-gateway/media.hpp"

namespace zqv::gateway {

Sleeper real_sleeper() {
  return [](std::chrono::nanoseconds wait) { return async::sleep_for(wait); };
}

async::Task<void> StatusReporter::report(wire::ChannelState state, std::optional<std::string> detail,
                                         std::optional<std::string> bot) {
  if (last_ && last_->first == state && last_->second == detail) co_return;
  // Recorded before the send can suspend, so a repeat that comes in meanwhile is dropped too, and
  // before detail is moved away.
  last_ = std::make_pair(state, detail);
  wire::FromGateway status = wire::Status{channel_, state, std::move(detail), std::move(bot)};
  co_await out_.send(std::move(status));  // a closed queue drops it
}

std::string_view image_extension(std::string_view mime) {
  if (mime == "image/jpeg") return "jpg";
  if (mime == "image/png") return "png";
  if (mime == "image/gif") return "gif";
  if (mime == "image/webp") return "webp";
  return "bin";
}

wire::Part unfetched_file_part(const ChatApiError& error) {
  return wire::UnsupportedPart{error.kind == ChatApiError::Kind::TooLarge ? "tooLarge" : "unavailable"};
}

async::Task<std::optional<wire::Media>> prepare_image_on(boost::asio::thread_pool* pool, std::string bytes) {
  // The closure owns the bytes, so they live as long as the work on the pool thread.
  auto prepare = [bytes = std::move(bytes)] { return prepare_inbound_image(bytes); };
  if (!pool) co_return prepare();
  co_return co_await async::run_blocking(*pool, std::move(prepare));
}

}  // namespace zqv::gateway
