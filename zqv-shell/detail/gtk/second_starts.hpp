#pragma once
// Later starts handed over through the data folder's socket, heard on the
// main loop: each connection is read as its bytes arrive, so that a slow or
// silent peer never holds the loop up, and is dropped when it stalls or
// sends what isn't a start. Main thread only.

#include <glib.h>

#include <filesystem>
#include <functional>
#include <list>
#include <memory>

#include "zqv-core/proc/unique_fd.hpp"
#include "zqv-shell/app.hpp"

namespace zqv::shell::gtk {

class SecondStarts {
 public:
  // Hears the starts arriving on `listener`, the socket of `folder`.
  SecondStarts(proc::UniqueFd listener, std::filesystem::path folder, std::function<void(const SecondStart&)> on_start);
  // Stops listening and removes the socket.
  ~SecondStarts();
  SecondStarts(const SecondStarts&) = delete;
  SecondStarts& operator=(const SecondStarts&) = delete;

  struct Connection;

 private:
  static gboolean on_waiting(gint fd, GIOCondition, gpointer self);
  static gboolean on_readable(gint fd, GIOCondition, gpointer connection);
  static gboolean on_stalled(gpointer connection);
  void drop(Connection& connection);

  proc::UniqueFd listener_;
  std::filesystem::path folder_;
  std::function<void(const SecondStart&)> on_start_;
  guint listening_ = 0;
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace zqv::shell::gtk
