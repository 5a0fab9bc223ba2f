#pragma once
// The tray icon on a desktop whose tray has no StatusNotifier host: an
// XEmbed status icon. A left click, on its release, is the icon's click; a
// right click opens the menu beside it. Main thread only.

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
  GtkStatusIcon* icon_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::function<void()> on_click_;
};

}  // namespace zqv::shell::gtk
