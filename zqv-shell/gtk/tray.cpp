#include "zqv-shell/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <map>

#include "zqv-shell/detail/gtk/indicator.hpp"

namespace zqv::shell {

struct Tray::Impl {
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // our reference to the menu shown now
  std::map<std::string, GtkWidget*, std::less<>> items;
  std::shared_ptr<Activate> on_activate;

  ~Impl() {
    if (indicator) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);
    }
    if (menu) g_object_unref(menu);
  }
};

namespace {

bool decodes_as_png(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return false;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok && gdk_pixbuf_loader_get_pixbuf(loader);
  g_object_unref(loader);
  return ok;
}

// The indicator takes its icon by file name, so the embedded image is written
// to the user's private runtime folder first.
Result<std::string> write_icon(const std::string& id, const std::string& png) {
  gchar* dir = g_build_filename(g_get_user_runtime_dir(), id.c_str(), nullptr);
  std::string folder = dir;
  g_free(dir);
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return fail("can't create the folder " + folder);
  std::string path = folder + "/tray-icon.png";
  GError* error = nullptr;
  if (!g_file_set_contents(path.c_str(), png.data(), static_cast<gssize>(png.size()), &error)) {
    std::string message = error->message;
    g_error_free(error);
    return fail("can't write the tray icon: " + message);
  }
  return path;
}

struct ItemData {
  std::string id;
  std::shared_ptr<Tray::Activate> on_activate;
};

void on_item_activated(GtkMenuItem*, gpointer data) {
  // Run after the menu's own event handling, so the callback may rebuild the menu.
  auto* later = new ItemData(*static_cast<ItemData*>(data));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* item = static_cast<ItemData*>(data);
        if (*item->on_activate) (*item->on_activate)(item->id);
        return G_SOURCE_REMOVE;
      },
      later, [](gpointer data) { delete static_cast<ItemData*>(data); });
}

}  // namespace

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options, const std::vector<TrayItem>& items,
                                           Activate on_activate) {
  if (!decodes_as_png(options.icon_png)) return fail("tray icon is a PNG");
  ZQV_TRY(std::string icon, write_icon(options.id, options.icon_png));
  auto impl = std::make_unique<Impl>();
  impl->on_activate = std::make_shared<Activate>(std::move(on_activate));
  impl->indicator = gtk::new_indicator(options.id.c_str(), icon.c_str());
  // The same picture: hosts that mark an icon needing attention do it their own way.
  app_indicator_set_attention_icon_full(impl->indicator, icon.c_str(), options.tooltip.c_str());
  app_indicator_set_title(impl->indicator, options.tooltip.c_str());
  std::unique_ptr<Tray> tray(new Tray(std::move(impl)));
  tray->set_menu(items);
  app_indicator_set_status(tray->impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
  return tray;
}

void Tray::set_menu(const std::vector<TrayItem>& items) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  std::map<std::string, GtkWidget*, std::less<>> by_id;
  for (const auto& item : items) {
    GtkWidget* widget;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      g_signal_connect_data(
          widget, "activate", G_CALLBACK(on_item_activated), new ItemData{item.id, impl_->on_activate},
          [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
      by_id.emplace(item.id, widget);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  app_indicator_set_menu(impl_->indicator, GTK_MENU(menu));
  if (impl_->menu) g_object_unref(impl_->menu);
  impl_->menu = menu;
  impl_->items = std::move(by_id);
}

bool Tray::set_item_label(std::string_view id, std::string_view label) {
  auto it = impl_->items.find(id);
  if (it == impl_->items.end()) return false;
  gtk_menu_item_set_label(GTK_MENU_ITEM(it->second), std::string(label).c_str());
  return true;
}

void Tray::set_title(std::string_view title) {
  std::string text(title);
  app_indicator_set_label(impl_->indicator, text.c_str(), text.c_str());
}

void Tray::set_tooltip(std::string_view tooltip) {
  app_indicator_set_title(impl_->indicator, std::string(tooltip).c_str());
}

void Tray::set_attention(bool on) {
  app_indicator_set_status(impl_->indicator, on ? APP_INDICATOR_STATUS_ATTENTION : APP_INDICATOR_STATUS_ACTIVE);
}

}  // namespace zqv::shell
