#include "zqv-shell/detail/gtk/xembed_icon.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <string>

#include "zqv-core/base/log.hpp"
#include "zqv-shell/detail/gtk/vanishing_windows.hpp"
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

constexpr long kEmbeddedNotify = 0;  // XEMBED_EMBEDDED_NOTIFY

Display* x_display_of(GtkWidget* widget) { return GDK_DISPLAY_XDISPLAY(gtk_widget_get_display(widget)); }

// Each window the plug gets, from the moment it has it.
void forgive_plug_window(GtkWidget* plug, gpointer = nullptr) {
  forgive_errors_about(x_display_of(plug), gdk_x11_window_get_xid(gtk_widget_get_window(plug)));
}

// The tray's selection, whose owner the icon asks to dock it.
Atom tray_selection(Display* display) {
  const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(display));
  return gdk_x11_get_xatom_by_name_for_display(gdk_x11_lookup_xdisplay(display), name.c_str());
}

// The windows of each tray the icon meets, as it hears of them: the one the
// icon is docked into, the tray's selection owner and its embedder.
void note_tray_windows(GtkWidget* plug, const XEvent& event) {
  if (!gtk_widget_get_realized(plug)) return;
  Display* display = event.xany.display;
  const Window plug_window = gdk_x11_window_get_xid(gtk_widget_get_window(plug));
  const auto forgive_tray_window = [display](Window window) {
    if (window != XDefaultRootWindow(display)) forgive_errors_about(display, window);
  };
  if (event.type == ReparentNotify && event.xreparent.window == plug_window) {
    forgive_tray_window(event.xreparent.parent);
  } else if (event.type == ClientMessage) {
    GdkDisplay* gdk_display = gdk_x11_lookup_xdisplay(display);
    const XClientMessageEvent& message = event.xclient;
    if (message.message_type == gdk_x11_get_xatom_by_name_for_display(gdk_display, "MANAGER") &&
        static_cast<Atom>(message.data.l[1]) == tray_selection(display)) {
      forgive_tray_window(static_cast<Window>(message.data.l[2]));
    } else if (message.window == plug_window &&
               message.message_type == gdk_x11_get_xatom_by_name_for_display(gdk_display, "_XEMBED") &&
               message.data.l[1] == kEmbeddedNotify) {
      forgive_tray_window(static_cast<Window>(message.data.l[3]));
    }
  }
}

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
    g_signal_connect_after(plug_, "realize", G_CALLBACK(forgive_plug_window), this);
    forgive_plug_window(plug_);
    // A tray that runs already: the owner GTK found when it made the icon.
    Display* display = x_display_of(plug_);
    forgive_errors_about(display, XGetSelectionOwner(display, tray_selection(display)));
    gdk_window_add_filter(nullptr, &XembedIcon::on_x_event, this);
  }
}

XembedIcon::~XembedIcon() {
  if (plug_) {
    gdk_window_remove_filter(nullptr, &XembedIcon::on_x_event, this);
    g_signal_handlers_disconnect_by_data(plug_, this);
  }
  if (remaking_) g_source_remove(remaking_);
  g_signal_handlers_disconnect_by_data(icon_, &on_click_);
  g_signal_handlers_disconnect_by_data(icon_, &menu_);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
}

// A tray that gives the window back reparents it to the root window, and GTK
// makes the plug's window again by itself. One that leaves it out of its
// save-set takes the window along when it ends, and GTK would leave the icon
// without one: it is made again here, once GDK has heard that it went. The
// errors about it and about what GDK made on it (which the X server freed
// with it) are dropped meanwhile, whenever they come: vanishing_windows.hpp.
GdkFilterReturn XembedIcon::on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto& self = *static_cast<XembedIcon*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  note_tray_windows(self.plug_, *event);
  if (event->type != DestroyNotify || self.remaking_ || !gtk_widget_get_realized(self.plug_))
    return GDK_FILTER_CONTINUE;
  GdkWindow* window = gtk_widget_get_window(self.plug_);
  // A window GDK destroyed itself is marked so before the server says it is gone.
  if (gdk_window_is_destroyed(window) || gdk_x11_window_get_xid(window) != event->xdestroywindow.window)
    return GDK_FILTER_CONTINUE;
  own_window_lost(event->xany.display, event->xany.serial);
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
  own_window_made_again(x_display_of(self.plug_));
  zqv::log::line(kShellLog,
                 "the system tray took the tray icon's window along when it ended: the icon waits for the next tray");
  return G_SOURCE_REMOVE;
}

void XembedIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }

void XembedIcon::set_tooltip(const std::string& tooltip) { gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str()); }

void XembedIcon::set_menu(GtkMenu* menu) { menu_ = menu; }

}  // namespace zqv::shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
