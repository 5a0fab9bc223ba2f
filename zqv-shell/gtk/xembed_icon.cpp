#include "zqv-shell/detail/gtk/xembed_icon.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "zqv-core/base/log.hpp"
#include "zqv-shell/detail/log.hpp"

// GtkStatusIcon is deprecated in GTK 3, yet it is what an XEmbed tray shows.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace zqv::shell::gtk {
namespace {

gboolean on_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
  if (event->type == GDK_BUTTON_RELEASE && event->button == GDK_BUTTON_PRIMARY) {
    auto* click = static_cast<std::function<void()>*>(self);
    if (*click) (*click)();
  }
  return FALSE;
}

void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer menu_slot) {
  if (GtkMenu* menu = *static_cast<GtkMenu**>(menu_slot))
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

// The widget behind the status icon's window in the tray (GTK's tray icon,
// an XEmbed plug), found through that window.
GtkWidget* plug_of(GtkStatusIcon* icon) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
  const guint32 xid = gtk_status_icon_get_x11_window_id(icon);
  GdkWindow* window = xid ? gdk_x11_window_lookup_for_display(display, xid) : nullptr;
  gpointer widget = nullptr;
  if (window) gdk_window_get_user_data(window, &widget);
  return widget ? GTK_WIDGET(widget) : nullptr;
}

// Only ever sent for a window destroyed from outside: the plug stays, and
// its window is made again.
gboolean keep_plug(GtkWidget*, GdkEvent*, gpointer) { return TRUE; }

}  // namespace

XembedIcon::XembedIcon(GdkPixbuf* picture, const std::string& title, std::function<void()> on_click)
    : on_click_(std::move(on_click)) {
  // The title is set before the icon is first drawn: a rename later makes
  // GTK build the icon's window again while the tray docks the first one.
  icon_ = gtk_status_icon_new();
  gtk_status_icon_set_title(icon_, title.c_str());
  gtk_status_icon_set_tooltip_text(icon_, title.c_str());
  gtk_status_icon_set_from_pixbuf(icon_, picture);
  // The press of the left button is left to GTK ("activate", unused here).
  g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_release), &on_click_);
  g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup_menu), &menu_);

  plug_ = plug_of(icon_);
  if (plug_) {
    g_signal_connect(plug_, "destroy-event", G_CALLBACK(keep_plug), this);
    gdk_window_add_filter(nullptr, &XembedIcon::on_x_event, this);
  }
}

XembedIcon::~XembedIcon() {
  if (plug_) {
    gdk_window_remove_filter(nullptr, &XembedIcon::on_x_event, this);
    g_signal_handlers_disconnect_by_data(plug_, this);
  }
  if (remaking_) {
    g_source_remove(remaking_);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
  }
  g_signal_handlers_disconnect_by_data(icon_, &on_click_);
  g_signal_handlers_disconnect_by_data(icon_, &menu_);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
}

// A tray that gives the window back reparents it to the root window, and GTK
// makes the plug's window again by itself. One that leaves it out of its
// save-set takes the window along when it ends, and GDK hears of it only
// here, as the window's DestroyNotify, before GDK handles it: GDK then frees
// what it drew the window with, which the X server freed with the window, and
// GDK's own error handler would end the app over the server's answers. So
// from here until the window is made again errors are trapped and ignored.
GdkFilterReturn XembedIcon::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto& self = *static_cast<XembedIcon*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != DestroyNotify || self.remaking_ || !gtk_widget_get_realized(self.plug_))
    return GDK_FILTER_CONTINUE;
  GdkWindow* window = gtk_widget_get_window(self.plug_);
  // A window GDK destroyed itself is marked so before the server says it is gone.
  if (gdk_window_is_destroyed(window) || gdk_x11_window_get_xid(window) != event->xdestroywindow.window)
    return GDK_FILTER_CONTINUE;
  gdk_x11_display_error_trap_push(gdk_window_get_display(window));
  self.remaking_ = g_idle_add(&XembedIcon::remake_window, &self);
  return GDK_FILTER_CONTINUE;
}

gboolean XembedIcon::remake_window(gpointer data) {
  auto& self = *static_cast<XembedIcon*>(data);
  self.remaking_ = 0;
  // As GTK does for a window given back, so that the new one docks in the
  // next tray. A plug's map only tells the tray to show it.
  const bool shown = gtk_widget_get_mapped(self.plug_);
  gtk_widget_unrealize(self.plug_);
  gtk_widget_realize(self.plug_);
  if (shown) gtk_widget_map(self.plug_);
  gdk_x11_display_error_trap_pop_ignored(gtk_widget_get_display(self.plug_));
  zqv::log::line(kShellLog,
                 "the system tray took the tray icon's window along when it ended: the icon waits for the next tray");
  return G_SOURCE_REMOVE;
}

void XembedIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }

void XembedIcon::set_tooltip(const std::string& tooltip) { gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str()); }

void XembedIcon::set_menu(GtkMenu* menu) { menu_ = menu; }

}  // namespace zqv::shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
