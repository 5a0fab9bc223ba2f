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
  listening_ = g_unix_fd_add(listener_.get(), G_IO_IN, &SecondStarts::on_waiting, this);
}

SecondStarts::~SecondStarts() {
  g_source_remove(listening_);
  while (!connections_.empty()) drop(*connections_.front());
  listener_.reset();
  remove_instance_socket(folder_);
}

gboolean SecondStarts::on_waiting(gint fd, GIOCondition, gpointer data) {
  auto& self = *static_cast<SecondStarts*>(data);
  for (;;) {
    Result<std::optional<proc::UniqueFd>> accepted = accept_handover(fd);
    if (!accepted) {
      // The next connection, if any, calls again.
      zqv::log::line(kShellLog, accepted.error().message());
      return G_SOURCE_CONTINUE;
    }
    if (!*accepted) return G_SOURCE_CONTINUE;
    auto connection = std::make_unique<Connection>();
    connection->owner = &self;
    connection->fd = std::move(**accepted);
    connection->readable = g_unix_fd_add(connection->fd.get(), G_IO_IN, &SecondStarts::on_readable, connection.get());
    connection->stalled = g_timeout_add_seconds(kStallSeconds, &SecondStarts::on_stalled, connection.get());
    self.connections_.push_back(std::move(connection));
  }
}

gboolean SecondStarts::on_readable(gint fd, GIOCondition, gpointer data) {
  auto& connection = *static_cast<Connection*>(data);
  SecondStarts& self = *connection.owner;
  switch (connection.reading.read_from(fd)) {
    case HandoverReading::Step::more: return G_SOURCE_CONTINUE;
    case HandoverReading::Step::complete: {
      Result<SecondStart> start = decode_handover(connection.reading.message());
      if (start) {
        zqv::log::line(kShellLog, "another start of the app handed itself over");
        self.on_start_(*start);
        answer_taken(fd);
      } else {
        zqv::log::line(kShellLog, "ignored a hand-over: " + start.error().message());
      }
      break;
    }
    case HandoverReading::Step::too_long:
      zqv::log::line(kShellLog, "ignored a hand-over longer than " + std::to_string(kHandoverLimit) + " bytes");
      break;
    case HandoverReading::Step::failed: break;
  }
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
}

}  // namespace zqv::shell::gtk
