#include "zqv-shell/detail/gtk/xembed_icon.hpp"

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
}

XembedIcon::~XembedIcon() {
  g_signal_handlers_disconnect_by_data(icon_, &on_click_);
  g_signal_handlers_disconnect_by_data(icon_, &menu_);
  gtk_status_icon_set_visible(icon_, FALSE);
  g_object_unref(icon_);
}

void XembedIcon::set_visible(bool visible) { gtk_status_icon_set_visible(icon_, visible); }

void XembedIcon::set_tooltip(const std::string& tooltip) { gtk_status_icon_set_tooltip_text(icon_, tooltip.c_str()); }

void XembedIcon::set_menu(GtkMenu* menu) { menu_ = menu; }

}  // namespace zqv::shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
