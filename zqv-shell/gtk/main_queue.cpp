/*
 * Runs functions posted from any thread on the GLib main loop, in the order they were posted,
 * until the queue is closed.
 */
#include "zqv-shell/detail/gtk/main_queue.hpp"

#include <glib.h>

namespace zqv::shell::gtk {

bool MainQueue::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    pending_.push_back(std::move(fn));
    if (scheduled_) return true;
    scheduled_ = true;
  }
  // One idle source per batch; it holds the queue alive until it ran.
  auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<MainQueue>*>(data))->drain();
        return G_SOURCE_REMOVE;
      },
      self, [](gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); });
  return true;
}

void MainQueue::drain() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(pending_);
    scheduled_ = false;
  }
  // Run without the lock, so a function may post again; that work goes into a new batch.
  for (auto& fn : batch) fn();
}

bool MainQueue::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    // Destroyed only after the lock is released, since a function's captures may use this queue as
    // they go.
    dropped.swap(pending_);
  }
}

}  // namespace zqv::shell::gtk
