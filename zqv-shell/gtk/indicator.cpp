/*
 * Gives the tray indicator a GtkStatusIcon to fall back on where no StatusNotifier host runs. A
 * subclass of AppIndicator replaces the library's `fallback` and `unfallback` hooks: the first
 * builds an icon and connects the two objects' signals, the second undoes that. In between,
 * changes on the indicator update the icon, and clicks on the icon open the indicator's menu.
 */
#include "zqv-shell/detail/gtk/indicator.hpp"

#include <gtk/gtk.h>

// GtkStatusIcon is deprecated in GTK 3, yet it is what an XEmbed tray shows.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace zqv::shell::gtk {
namespace {

// The picture and visibility the indicator's status asks for.
void show_status(AppIndicator* indicator, GtkStatusIcon* icon) {
  const AppIndicatorStatus status = app_indicator_get_status(indicator);
  const gchar* picture = status == APP_INDICATOR_STATUS_ATTENTION ? app_indicator_get_attention_icon(indicator)
                                                                  : app_indicator_get_icon(indicator);
  // Hiding comes before the picture changes and showing comes after it, so an outdated picture
  // doesn't flash up in the tray.
  if (status == APP_INDICATOR_STATUS_PASSIVE) gtk_status_icon_set_visible(icon, FALSE);
  if (picture) {
    // A path that exists is loaded as a file; other text is looked up as a name in the icon theme.
    if (g_file_test(picture, G_FILE_TEST_EXISTS)) gtk_status_icon_set_from_file(icon, picture);
    else gtk_status_icon_set_from_icon_name(icon, picture);
  }
  if (status != APP_INDICATOR_STATUS_PASSIVE) gtk_status_icon_set_visible(icon, TRUE);
}

void on_new_icon(AppIndicator* indicator, gpointer icon) { show_status(indicator, GTK_STATUS_ICON(icon)); }

void on_new_status(AppIndicator* indicator, const gchar*, gpointer icon) {
  show_status(indicator, GTK_STATUS_ICON(icon));
}

// Either click shows the indicator's menu beside the icon, as on a
// StatusNotifier host.
void show_menu(GtkStatusIcon* icon, gpointer indicator, guint button, guint32 time) {
  if (GtkMenu* menu = app_indicator_get_menu(APP_INDICATOR(indicator)))
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

void on_activate(GtkStatusIcon* icon, gpointer indicator) {
  // "activate" carries neither button nor time, so the primary button and the current event's time
  // are passed.
  show_menu(icon, indicator, 1, gtk_get_current_event_time());
}

void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer indicator) {
  show_menu(icon, indicator, button, time);
}

GtkStatusIcon* make_status_icon(AppIndicator* indicator) {
  GtkStatusIcon* icon = gtk_status_icon_new();
  if (const gchar* title = app_indicator_get_title(indicator)) gtk_status_icon_set_title(icon, title);
  // Each object is the other's handler data with no reference held, which is why
  // `drop_status_icon` disconnects both directions.
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_STATUS, G_CALLBACK(on_new_status), icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ICON, G_CALLBACK(on_new_icon), icon);
  g_signal_connect(indicator, APP_INDICATOR_SIGNAL_NEW_ATTENTION_ICON, G_CALLBACK(on_new_icon), icon);
  g_signal_connect(icon, "activate", G_CALLBACK(on_activate), indicator);
  g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), indicator);
  // The signals report only later changes, so the present state is applied once here.
  show_status(indicator, icon);
  return icon;
}

// A StatusNotifier host appeared, or the indicator goes.
void drop_status_icon(AppIndicator* indicator, GtkStatusIcon* icon) {
  // Must come before the release: a later signal from the indicator would otherwise reach a freed
  // icon.
  g_signal_handlers_disconnect_by_data(indicator, icon);
  g_signal_handlers_disconnect_by_data(icon, indicator);
  gtk_status_icon_set_visible(icon, FALSE);
  g_object_unref(icon);
}

GType indicator_type() {
  // A type name can be registered only once per process, which the static ensures. The sizes are
  // the parent's because no fields are added.
  static const GType type = g_type_register_static_simple(
      APP_INDICATOR_TYPE, "ZqvAppIndicator", sizeof(AppIndicatorClass),
      [](gpointer klass, gpointer) {
        APP_INDICATOR_CLASS(klass)->fallback = make_status_icon;
        APP_INDICATOR_CLASS(klass)->unfallback = drop_status_icon;
      },
      sizeof(AppIndicator), nullptr, GTypeFlags(0));
  return type;
}

}  // namespace

AppIndicator* new_indicator(const char* id, const char* icon) {
  // `app_indicator_new` would create the library's plain type, without the two hooks.
  return APP_INDICATOR(
      g_object_new(indicator_type(), "id", id, "category", "ApplicationStatus", "icon-name", icon, nullptr));
}

}  // namespace zqv::shell::gtk

G_GNUC_END_IGNORE_DEPRECATIONS
