#include "zqv-shell/detail/gtk/vanishing_windows.hpp"

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

// Last: it defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace zqv::shell::gtk {
namespace {

using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);

// The core errors a request about a window that is gone, or about what was
// made on it, can get; and the Render extension's for its pictures.
constexpr std::array<int, 5> kCoreErrors = {BadWindow, BadPixmap, BadMatch, BadDrawable, BadGC};
constexpr int kRenderBadPicture = 1;

// A tray adds a window or two each time one starts: this many keeps every
// window the icon could still send a request about.
constexpr std::size_t kRemembered = 64;

// Read by the hook wherever Xlib runs it, written on the main thread.
std::array<std::atomic<Window>, kRemembered> forgiven{};
std::atomic<std::size_t> next_slot{0};
// The app's own window given last, and a connection of ours that asks the
// server whether it is still there.
std::atomic<Window> newest_own{None};
std::atomic<xcb_connection_t*> asker{nullptr};
// The serials of the requests that met an own window that went: from
// `lost_from` (0: none went) until `lost_until` (0: not made again yet).
std::atomic<unsigned long> lost_from{0};
std::atomic<unsigned long> lost_until{0};

struct HookedDisplay {
  std::atomic<Display*> display{nullptr};  // set once `previous` holds the hooks it replaced
  std::array<WireToError, 256> previous{};
};
// GDK opens one display; a few more would still be hooked.
std::array<HookedDisplay, 4> hooked{};
std::mutex hooking;

bool is_forgiven(Window window) {
  return window != None && std::any_of(forgiven.begin(), forgiven.end(),
                                       [window](const std::atomic<Window>& w) { return w.load() == window; });
}

// A resource this connection made: its id lies in the connection's range.
bool is_own(Display* display, XID id) { return id != None && (id & ~display->resource_mask) == display->resource_base; }

void mark_lost(unsigned long first_failed) {
  const unsigned long from = lost_from.load();
  if (from != 0 && lost_until.load() == 0) {
    if (first_failed < from) lost_from.store(first_failed);
    return;
  }
  lost_until.store(0);
  lost_from.store(first_failed);
}

bool met_a_lost_window(unsigned long serial) {
  const unsigned long from = lost_from.load();
  const unsigned long until = lost_until.load();
  return from != 0 && serial >= from && (until == 0 || serial < until);
}

// A request of ours may meet what was made on the icon's window before it
// meets the window itself: asked over our own connection (the display's is
// locked here), the window says whether it is still there.
bool newest_own_window_gone() {
  xcb_connection_t* connection = asker.load();
  const Window window = newest_own.load();
  if (!connection || window == None) return false;
  xcb_generic_error_t* error = nullptr;
  std::free(xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), &error));
  const bool gone = error && error->error_code == BadWindow;
  std::free(error);
  return gone;
}

bool forgivable(Display* display, const XErrorEvent& error) {
  if (is_forgiven(error.resourceid)) {
    if (is_own(display, error.resourceid)) mark_lost(error.serial);
    return true;
  }
  if (!is_own(display, error.resourceid)) return false;
  if (met_a_lost_window(error.serial)) return true;
  if (lost_from.load() != 0 && lost_until.load() == 0) return false;
  if (!newest_own_window_gone()) return false;
  mark_lost(error.serial);
  return true;
}

// Xlib calls it with the display locked, so it calls nothing of Xlib's but
// the hook it took the place of.
Bool report_unless_forgiven(Display* display, XErrorEvent* error, xError* wire) {
  if (forgivable(display, *error)) return False;
  for (const HookedDisplay& h : hooked) {
    if (h.display.load() != display) continue;
    WireToError previous = h.previous[static_cast<unsigned char>(error->error_code)];
    return previous ? previous(display, error, wire) : True;
  }
  return True;
}

void hook(Display* display) {
  std::lock_guard lock(hooking);
  for (const HookedDisplay& h : hooked)
    if (h.display.load() == display) return;
  auto free_slot = std::find_if(hooked.begin(), hooked.end(), [](const HookedDisplay& h) { return !h.display.load(); });
  if (free_slot == hooked.end()) return;
  std::vector<int> codes(kCoreErrors.begin(), kCoreErrors.end());
  int render = 0, first_event = 0, first_error = 0;
  if (XQueryExtension(display, "RENDER", &render, &first_event, &first_error))
    codes.push_back(first_error + kRenderBadPicture);
  for (const int code : codes) free_slot->previous[code] = XESetWireToError(display, code, &report_unless_forgiven);
  free_slot->display.store(display);
  if (!asker.load()) {
    xcb_connection_t* connection = xcb_connect(DisplayString(display), nullptr);
    if (xcb_connection_has_error(connection)) xcb_disconnect(connection);
    else asker.store(connection);
  }
}

}  // namespace

void forgive_errors_about(Display* display, Window window) {
  if (!display || window == None) return;
  if (is_own(display, window)) newest_own.store(window);
  if (is_forgiven(window)) return;
  // Remembered before the hook goes in, so that no error about it slips past.
  forgiven[next_slot.fetch_add(1) % kRemembered].store(window);
  hook(display);
}

void own_window_lost(Display*, unsigned long last_served) { mark_lost(last_served + 1); }

void own_window_made_again(Display* display) {
  if (lost_from.load() != 0 && lost_until.load() == 0) lost_until.store(XNextRequest(display));
}

}  // namespace zqv::shell::gtk
