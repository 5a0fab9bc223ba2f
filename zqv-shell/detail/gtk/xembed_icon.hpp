#pragma once
// The tray icon on a desktop whose tray has no StatusNotifier host: an
// XEmbed status icon. A left click, on its release, is the icon's click; a
// right click opens the menu beside it. A tray that ends gives the icon's
// window back, and the icon docks in the next tray; one that takes the
// window along when it ends costs the icon its window, never the app its
// life, and the icon docks in the next tray all the same. Main thread only.

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace zqv::shell::gtk {

class XembedIcon {
 public:
  // Shown at once; `picture` is borrowed.
  XembedIcon(GdkPixbuf* picture, const std::string& title, std::function<void()> on_click);
  ~XembedIcon();
  XembedIcon(const XembedIcon&) = delete;
  XembedIcon& operator=(const XembedIcon&) = delete;

  void set_visible(bool visible);
  void set_tooltip(const std::string& tooltip);
  // The menu a right click opens; `menu` is borrowed and must outlive its use here.
  void set_menu(GtkMenu* menu);

 private:
  static GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
  static gboolean remake_window(gpointer self);

  GtkStatusIcon* icon_ = nullptr;
  GtkWidget* plug_ = nullptr;  // the status icon's own window in the tray
  GtkMenu* menu_ = nullptr;
  std::function<void()> on_click_;
  guint remaking_ = 0;  // the idle that makes the plug's window again
};

}  // namespace zqv::shell::gtk
