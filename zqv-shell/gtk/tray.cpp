#include "zqv-shell/tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>

#include <map>

#include "zqv-shell/detail/gtk/status_notifier_item.hpp"
#include "zqv-shell/detail/gtk/xembed_icon.hpp"

namespace zqv::shell {

// The icon is a StatusNotifierItem with its menu on the session bus while a
// host shows it, and an XEmbed icon with a GTK menu otherwise. Both menus
// are kept up to date, so a host that comes or goes finds the current one.
struct Tray::Impl {
  GdkPixbuf* picture = nullptr;
  std::string title, tooltip;
  std::shared_ptr<Activate> on_activate;
  std::shared_ptr<Click> on_click;
  std::unique_ptr<gtk::StatusNotifierItem> item;
  DbusmenuServer* menu_server = nullptr;
  DbusmenuMenuitem* menu_root = nullptr;
  std::map<std::string, DbusmenuMenuitem*, std::less<>> bus_items;
  std::unique_ptr<gtk::XembedIcon> xembed;
  GtkWidget* menu = nullptr;  // our reference to the XEmbed icon's menu
  std::map<std::string, GtkWidget*, std::less<>> menu_items;

  ~Impl() {
    item.reset();
    if (menu_server) g_object_unref(menu_server);
    if (menu_root) g_object_unref(menu_root);
    xembed.reset();
    if (menu) g_object_unref(menu);
    if (picture) g_object_unref(picture);
  }

  void shown_by_host(bool shown) {
    if (shown) {
      if (xembed) xembed->set_visible(false);
      return;
    }
    if (!xembed) {
      xembed = std::make_unique<gtk::XembedIcon>(picture, title, [click = on_click] { (*click)(); });
      xembed->set_tooltip(tooltip);
      xembed->set_menu(GTK_MENU(menu));
    }
    xembed->set_visible(true);
  }
};

namespace {

GdkPixbuf* decode_png(const std::string& bytes) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  ok = gdk_pixbuf_loader_close(loader, nullptr) && ok;
  GdkPixbuf* picture = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (picture) g_object_ref(picture);
  g_object_unref(loader);
  return picture;
}

// A menu label on the bus marks its mnemonic with "_"; ours have none.
std::string bus_label(std::string_view label) {
  std::string escaped;
  for (const char c : label) {
    if (c == '_') escaped += '_';
    escaped += c;
  }
  return escaped;
}

struct ItemData {
  std::string id;
  std::shared_ptr<Tray::Activate> on_activate;
};

ItemData* copy_item_data(gpointer data) { return new ItemData(*static_cast<ItemData*>(data)); }

void free_item_data(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

void activate_later(ItemData* later) {
  // Run after the menu's own event handling, so the callback may rebuild the menu.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* item = static_cast<ItemData*>(data);
        if (*item->on_activate) (*item->on_activate)(item->id);
        return G_SOURCE_REMOVE;
      },
      later, [](gpointer data) { delete static_cast<ItemData*>(data); });
}

void on_menu_item_activated(GtkMenuItem*, gpointer data) { activate_later(copy_item_data(data)); }

void on_bus_item_activated(DbusmenuMenuitem*, guint, gpointer data) { activate_later(copy_item_data(data)); }

GtkWidget* gtk_menu_of(const std::vector<TrayItem>& items, const std::shared_ptr<Tray::Activate>& on_activate,
                       std::map<std::string, GtkWidget*, std::less<>>& by_id) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const auto& item : items) {
    GtkWidget* widget;
    if (item.separator) {
      widget = gtk_separator_menu_item_new();
    } else {
      widget = gtk_menu_item_new_with_label(item.label.c_str());
      gtk_widget_set_sensitive(widget, item.enabled);
      g_signal_connect_data(widget, "activate", G_CALLBACK(on_menu_item_activated), new ItemData{item.id, on_activate},
                            free_item_data, GConnectFlags(0));
      by_id.emplace(item.id, widget);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  gtk_widget_show_all(menu);
  return menu;
}

DbusmenuMenuitem* bus_menu_of(const std::vector<TrayItem>& items, const std::shared_ptr<Tray::Activate>& on_activate,
                              std::map<std::string, DbusmenuMenuitem*, std::less<>>& by_id) {
  DbusmenuMenuitem* root = dbusmenu_menuitem_new();
  for (const auto& item : items) {
    DbusmenuMenuitem* entry = dbusmenu_menuitem_new();
    if (item.separator) {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
    } else {
      dbusmenu_menuitem_property_set(entry, DBUSMENU_MENUITEM_PROP_LABEL, bus_label(item.label).c_str());
      dbusmenu_menuitem_property_set_bool(entry, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      g_signal_connect_data(entry, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_bus_item_activated),
                            new ItemData{item.id, on_activate}, free_item_data, GConnectFlags(0));
      by_id.emplace(item.id, entry);
    }
    dbusmenu_menuitem_child_append(root, entry);
    g_object_unref(entry);  // the root holds it
  }
  return root;
}

}  // namespace

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

Result<std::unique_ptr<Tray>> Tray::create(TrayOptions options, const std::vector<TrayItem>& items,
                                           Activate on_activate, Click on_click) {
  GdkPixbuf* picture = decode_png(options.icon_png);
  if (!picture) return fail("tray icon is a PNG");
  auto impl = std::make_unique<Impl>();
  impl->picture = picture;
  impl->title = options.tooltip;
  impl->tooltip = options.tooltip;
  impl->on_activate = std::make_shared<Activate>(std::move(on_activate));
  impl->on_click = std::make_shared<Click>([click = std::move(on_click)] {
    if (click) click();
  });
  std::unique_ptr<Tray> tray(new Tray(std::move(impl)));
  Impl& self = *tray->impl_;
  tray->set_menu(items);
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    const std::string menu_path = gtk::item_object_path(options.id) + "/Menu";
    self.item = std::make_unique<gtk::StatusNotifierItem>(
        bus, gtk::ItemLook{options.id, options.tooltip, options.tooltip, picture}, menu_path,
        [click = self.on_click] { (*click)(); }, [&self](bool shown) { self.shown_by_host(shown); });
    g_object_unref(bus);
    if (self.item->exported()) {
      self.menu_server = dbusmenu_server_new(menu_path.c_str());
      dbusmenu_server_set_root(self.menu_server, self.menu_root);
    } else {
      self.item.reset();
    }
  }
  // Without the bus no host can show the item: the XEmbed icon at once.
  if (!self.item) self.shown_by_host(false);
  return tray;
}

void Tray::set_menu(const std::vector<TrayItem>& items) {
  Impl& self = *impl_;
  std::map<std::string, GtkWidget*, std::less<>> menu_items;
  GtkWidget* menu = gtk_menu_of(items, self.on_activate, menu_items);
  if (self.xembed) self.xembed->set_menu(GTK_MENU(menu));
  if (self.menu) g_object_unref(self.menu);
  self.menu = menu;
  self.menu_items = std::move(menu_items);

  std::map<std::string, DbusmenuMenuitem*, std::less<>> bus_items;
  DbusmenuMenuitem* root = bus_menu_of(items, self.on_activate, bus_items);
  if (self.menu_server) dbusmenu_server_set_root(self.menu_server, root);
  if (self.menu_root) g_object_unref(self.menu_root);
  self.menu_root = root;
  self.bus_items = std::move(bus_items);
}

bool Tray::set_item_label(std::string_view id, std::string_view label) {
  auto widget = impl_->menu_items.find(id);
  if (widget == impl_->menu_items.end()) return false;
  const std::string text(label);
  gtk_menu_item_set_label(GTK_MENU_ITEM(widget->second), text.c_str());
  if (auto entry = impl_->bus_items.find(id); entry != impl_->bus_items.end())
    dbusmenu_menuitem_property_set(entry->second, DBUSMENU_MENUITEM_PROP_LABEL, bus_label(text).c_str());
  return true;
}

void Tray::set_title(std::string_view title) {
  if (impl_->item) impl_->item->set_label(title);
}

void Tray::set_tooltip(std::string_view tooltip) {
  impl_->tooltip = std::string(tooltip);
  if (impl_->item) impl_->item->set_tooltip(tooltip);
  if (impl_->xembed) impl_->xembed->set_tooltip(impl_->tooltip);
}

void Tray::set_attention(bool on) {
  if (impl_->item) impl_->item->set_attention(on);
}

}  // namespace zqv::shell
