#pragma once
// A request body written while its request runs: the writer hands pieces
// over from its own thread as it makes them, the transfer sends them
// as the connection takes them. The pieces waiting to be sent are bounded,
// so a body is never held whole.

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace zqv::http {

class UploadStream {
 public:
  explicit UploadStream(std::size_t limit = 1 << 20) : limit_(limit) {}

  // ---- writer side ----
  // How many bytes `write` takes now: 0 while the waiting pieces fill the limit.
  std::size_t room() const;
  // Takes bytes within `room`; false once the transfer has ended.
  bool write(std::string_view bytes);
  // The body is complete after what was written.
  void finish();
  // Runs on the transfer's thread whenever bytes were sent, so a writer
  // waiting for room can look again.
  void on_room(std::function<void()> callback);
  bool transfer_ended() const;

  // ---- transfer side ----
  // Moves up to `max` waiting bytes to `out`. 0 with `ended` false: nothing
  // yet (the transfer pauses until the writer brings more).
  std::size_t take(char* out, std::size_t max, bool& ended);
  // Runs on the writer's thread when bytes or the end arrive after a take
  // found nothing, so the transfer can go on.
  void on_data(std::function<void()> callback);
  void end_transfer();

 private:
  mutable std::mutex mutex_;
  const std::size_t limit_;
  std::string waiting_;
  std::size_t sent_ = 0;  // bytes of waiting_ already taken
  bool finished_ = false;
  bool transfer_ended_ = false;
  bool starved_ = false;  // a take found nothing
  std::function<void()> on_room_;
  std::function<void()> on_data_;
};

}  // namespace zqv::http
