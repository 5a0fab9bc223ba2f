#pragma once
// The app indicator behind the tray icon, with a status icon of its own for
// desktops whose tray has no StatusNotifier host (an XEmbed system tray).
//
// The library's own status icon is renamed right after it is made; GTK then
// makes the icon's window again while the tray is still docking the first
// one, and prints a Gdk-CRITICAL (gdk_window_thaw_toplevel_updates) at every
// start. This one keeps its first window.

#include <libayatana-appindicator/app-indicator.h>

namespace zqv::shell::gtk {

// Like app_indicator_new for an application-status indicator; `icon` is a file.
AppIndicator* new_indicator(const char* id, const char* icon);

}  // namespace zqv::shell::gtk
