#include "zqv-shell/detail/gtk/second_starts.hpp"

#include <glib-unix.h>

#include "zqv-core/base/log.hpp"
#include "zqv-shell/detail/handover.hpp"
#include "zqv-shell/detail/instance_guard.hpp"
#include "zqv-shell/detail/log.hpp"

namespace zqv::shell::gtk {
namespace {

// A later start sends its few hundred bytes at once; one that is still
// sending after this is dropped.
constexpr guint kStallSeconds = 10;
// Connections taken in one turn of the main loop at most: a flood of them
// leaves the rest of the app its turns in between.
constexpr int kTakenPerTurn = 64;
// How long the listener rests after it couldn't take a connection (the
// process out of descriptors), rather than being called again at once.
constexpr guint kRestSeconds = 1;

}  // namespace

struct SecondStarts::Connection {
  SecondStarts* owner = nullptr;
  proc::UniqueFd fd;
  HandoverReading reading;
  guint readable = 0;
  guint stalled = 0;
};

SecondStarts::SecondStarts(proc::UniqueFd listener, std::filesystem::path folder,
                           std::function<void(const SecondStart&)> on_start)
    : listener_(std::move(listener)), folder_(std::move(folder)), on_start_(std::move(on_start)) {
  listen();
}

SecondStarts::~SecondStarts() {
  if (listening_) g_source_remove(listening_);
  if (pause_) g_source_remove(pause_);
  while (!connections_.empty()) drop(*connections_.front());
  listener_.reset();
  remove_instance_socket(folder_);
}

void SecondStarts::listen() { listening_ = g_unix_fd_add(listener_.get(), G_IO_IN, &SecondStarts::on_waiting, this); }

gboolean SecondStarts::listen_again(gpointer data) {
  auto& self = *static_cast<SecondStarts*>(data);
  self.pause_ = 0;
  self.listen();
  return G_SOURCE_REMOVE;
}

gboolean SecondStarts::on_waiting(gint fd, GIOCondition, gpointer data) {
  auto& self = *static_cast<SecondStarts*>(data);
  for (int taken = 0; taken < kTakenPerTurn; ++taken) {
    Result<std::optional<Waiting>> accepted = accept_handover(fd);
    if (!accepted) {
      zqv::log::line(kShellLog, accepted.error().message());
      self.listening_ = 0;  // ended by the return below
      self.pause_ = g_timeout_add_seconds(kRestSeconds, &SecondStarts::listen_again, &self);
      return G_SOURCE_REMOVE;
    }
    if (!*accepted) return G_SOURCE_CONTINUE;
    if (!(*accepted)->refused.empty()) {
      zqv::log::line(kShellLog, (*accepted)->refused);
      continue;
    }
    self.take(std::move((*accepted)->connection));
  }
  return G_SOURCE_CONTINUE;
}

void SecondStarts::take(proc::UniqueFd fd) {
  auto connection = std::make_unique<Connection>();
  connection->owner = this;
  connection->fd = std::move(fd);
  if (read(*connection)) return;
  if (connections_.size() >= kMostWaiting) {
    if (!pushing_out_)
      zqv::log::line(kShellLog, "more than " + std::to_string(kMostWaiting) +
                                    " hand-overs wait at once: the ones waiting longest are dropped");
    pushing_out_ = true;
    drop(*connections_.front());
  }
  connection->readable = g_unix_fd_add(connection->fd.get(), G_IO_IN, &SecondStarts::on_readable, connection.get());
  connection->stalled = g_timeout_add_seconds(kStallSeconds, &SecondStarts::on_stalled, connection.get());
  connections_.push_back(std::move(connection));
}

bool SecondStarts::read(Connection& connection) {
  const int fd = connection.fd.get();
  switch (connection.reading.read_from(fd)) {
    case HandoverReading::Step::more: return false;
    case HandoverReading::Step::complete: {
      // A connection closed without a word (a probe, a start that gave up) is no hand-over.
      if (connection.reading.message().empty()) return true;
      Result<SecondStart> start = decode_handover(connection.reading.message());
      if (start) {
        zqv::log::line(kShellLog, "another start of the app handed itself over");
        on_start_(*start);
        answer_taken(fd);
      } else {
        zqv::log::line(kShellLog, "ignored a hand-over: " + start.error().message());
      }
      return true;
    }
    case HandoverReading::Step::too_long:
      zqv::log::line(kShellLog, "ignored a hand-over longer than " + std::to_string(kHandoverLimit) + " bytes");
      return true;
    case HandoverReading::Step::failed: return true;
  }
  return true;
}

gboolean SecondStarts::on_readable(gint, GIOCondition, gpointer data) {
  auto& connection = *static_cast<Connection*>(data);
  SecondStarts& self = *connection.owner;
  if (!self.read(connection)) return G_SOURCE_CONTINUE;
  connection.readable = 0;  // ended by the return below
  self.drop(connection);
  return G_SOURCE_REMOVE;
}

gboolean SecondStarts::on_stalled(gpointer data) {
  auto& connection = *static_cast<Connection*>(data);
  zqv::log::line(kShellLog, "dropped a hand-over that stalled");
  connection.stalled = 0;  // ended by the return below
  connection.owner->drop(connection);
  return G_SOURCE_REMOVE;
}

void SecondStarts::drop(Connection& connection) {
  if (connection.readable) g_source_remove(connection.readable);
  if (connection.stalled) g_source_remove(connection.stalled);
  connections_.remove_if([&connection](const std::unique_ptr<Connection>& c) { return c.get() == &connection; });
  if (connections_.size() < kMostWaiting / 2) pushing_out_ = false;
}

}  // namespace zqv::shell::gtk
