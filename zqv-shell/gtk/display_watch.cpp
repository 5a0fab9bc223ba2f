#include "zqv-shell/detail/gtk/display_watch.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "zqv-core/base/log.hpp"
#include "zqv-shell/detail/log.hpp"

namespace zqv::shell::gtk {
namespace {

// Time for GTK to end the process the usual way first.
constexpr auto kGrace = std::chrono::seconds(2);

}  // namespace

void watch_display(const std::string& name) {
  xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    zqv::log::line(kShellLog, "couldn't watch the display " + name + ": the app ends with it only while it answers");
    return;
  }
  // xcb is safe to use from its own thread. The display sends this
  // connection nothing (it asks for no events), so the wait ends only when
  // the connection breaks.
  std::thread([connection, name] {
    while (xcb_generic_event_t* event = xcb_wait_for_event(connection)) std::free(event);
    zqv::log::line(kShellLog, "the display " + name + " went away: the app ends");
    std::this_thread::sleep_for(kGrace);
    zqv::log::line(kShellLog, "the app didn't end by itself; ending it now");
    // The children end with this process (their parent-death signal).
    ::_exit(1);
  }).detach();
}

}  // namespace zqv::shell::gtk
