/*
 * Passes body bytes from writer to transfer through one string, with a count of the bytes at its
 * front already taken. All state is guarded by one mutex. Callbacks are copied under the lock but
 * run after it is released, so they can call back into the stream without deadlock.
 */
#include "zqv-core/http/upload.hpp"

#include <algorithm>
#include <cstring>

namespace zqv::http {

std::size_t UploadStream::room() const {
  std::lock_guard lock(mutex_);
  if (finished_ || transfer_ended_) return 0;
  const std::size_t held = waiting_.size() - sent_;
  // The limit is not enforced by write, so held may exceed it; the test keeps the unsigned
  // subtraction from wrapping.
  return held >= limit_ ? 0 : limit_ - held;
}

bool UploadStream::write(std::string_view bytes) {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (transfer_ended_ || finished_) return false;
    if (sent_ > 0) {
      waiting_.erase(0, sent_);
      sent_ = 0;
    }
    waiting_.append(bytes);
    // Clearing the flag gives one wake-up per empty take; an empty write leaves it set.
    if (starved_ && !bytes.empty()) {
      starved_ = false;
      wake = on_data_;
    }
  }
  if (wake) wake();
  return true;
}

void UploadStream::finish() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    if (starved_) {
      starved_ = false;
      wake = on_data_;
    }
  }
  if (wake) wake();
}

void UploadStream::on_room(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  on_room_ = std::move(callback);
}

void UploadStream::on_data(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  on_data_ = std::move(callback);
}

bool UploadStream::transfer_ended() const {
  std::lock_guard lock(mutex_);
  return transfer_ended_;
}

std::size_t UploadStream::take(char* out, std::size_t max, bool& ended) {
  std::function<void()> wake;
  std::size_t n = 0;
  {
    std::lock_guard lock(mutex_);
    n = std::min(max, waiting_.size() - sent_);
    if (n > 0) std::memcpy(out, waiting_.data() + sent_, n);
    sent_ += n;
    // The end shows only once nothing is left, so bytes written before finish still go out first.
    ended = n == 0 && finished_;
    starved_ = n == 0 && !finished_;
    if (n > 0) wake = on_room_;
  }
  if (wake) wake();
  return n;
}

void UploadStream::end_transfer() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    transfer_ended_ = true;
    wake = on_room_;
  }
  if (wake) wake();
}

}  // namespace zqv::http
