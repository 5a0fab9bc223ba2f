#pragma once
// Work posted to the GTK main thread from any thread, run in posting order.
// Once closed (the app ended) posts are refused, so nothing runs against a
// torn-down toolkit and callers can answer waiters themselves.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace zqv::shell::gtk {

class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  // False when the queue is closed; fn is then destroyed on the calling thread.
  bool post(std::function<void()> fn);
  // Main thread: refuses further posts and drops what is pending.
  void close();
  bool closed();

 private:
  void drain();

  std::mutex mutex_;
  std::deque<std::function<void()>> pending_;
  bool scheduled_ = false;
  bool closed_ = false;
};

}  // namespace zqv::shell::gtk
