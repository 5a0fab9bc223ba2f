#pragma once
// X errors about windows another program may destroy under the app at any
// moment: the tray icon's own window, which a tray that ends takes along,
// and the tray's windows it was docked into. The server answers a request
// about such a window with an error, which can reach GDK before the
// window's DestroyNotify does, whenever the app sent the request in
// between; GDK's handler ends the app over any error it didn't trap.
//
// An error that names one of the windows given here is dropped as Xlib
// takes it off the connection, before any handler sees it: Xlib's hook per
// error code (XESetWireToError), not the process's error handler, so GDK's
// handler and its error traps stay as they are for every other error.
//
// What the app made on its own window that went (the pixmaps, pictures and
// graphics contexts GDK and cairo draw it with) fails with it, and so does
// every request about those: from the first sign that such a window is gone
// (an error about it, or its DestroyNotify) until it is made again, errors
// about the app's own resources are dropped too.

#include <X11/Xlib.h>

namespace zqv::shell::gtk {

// From now on an error about `window` on `display` is never reported. The
// last few dozen windows given are remembered. Any thread.
void forgive_errors_about(Display* display, Window window);

// One of the app's own windows given above is gone: the server destroyed it
// after the request of serial `last_served` (its DestroyNotify's). Main thread.
void own_window_lost(Display* display, unsigned long last_served);
// It has been made again: requests from now on are reported as usual. Main thread.
void own_window_made_again(Display* display);

}  // namespace zqv::shell::gtk
