#pragma once
// Later starts handed over through the data folder's socket, heard on the
// main loop: each connection is read as its bytes arrive, so that a slow or
// silent peer never holds the loop up, and is dropped when it stalls or
// sends what isn't a start. A start sends its bytes at once and is mostly
// read whole as it is taken; at most kMostWaiting connections wait for more,
// a new one pushing out the one waiting longest, so that a flood of
// connections costs the app neither its descriptors nor the starts that
// come meanwhile. Main thread only.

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
  static constexpr std::size_t kMostWaiting = 32;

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
  static gboolean listen_again(gpointer self);
  void listen();
  void take(proc::UniqueFd fd);
  // Reads what has arrived; true once the connection is done with.
  bool read(Connection& connection);
  void drop(Connection& connection);

  proc::UniqueFd listener_;
  std::filesystem::path folder_;
  std::function<void(const SecondStart&)> on_start_;
  guint listening_ = 0;
  guint pause_ = 0;           // the listener rests after it failed to take a connection
  bool pushing_out_ = false;  // said once until the connections waiting are fewer again
  std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace zqv::shell::gtk
