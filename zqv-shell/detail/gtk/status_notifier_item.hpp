#pragma once
// The tray icon as a StatusNotifierItem of its own on the session bus, so
// that a host's click on the icon (its Activate call) reaches the app. The
// item registers with the desktop's StatusNotifierWatcher whenever one is
// there and tells, through `on_host`, whether a host shows it; without one
// the tray falls back to an XEmbed icon. Main thread only.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zqv::shell::gtk {

struct ItemLook {
  std::string id;     // the item's Id; also names its object path
  std::string title;  // the application's name
  std::string tooltip;
  GdkPixbuf* picture;  // borrowed for the constructor only
};

class StatusNotifierItem {
 public:
  using Activated = std::function<void()>;
  using HostChanged = std::function<void(bool shown_by_host)>;

  // Exports the item on `bus`; its menu is the DBusMenu object at `menu_path`.
  StatusNotifierItem(GDBusConnection* bus, const ItemLook& look, std::string menu_path, Activated on_activate,
                     HostChanged on_host);
  ~StatusNotifierItem();
  StatusNotifierItem(const StatusNotifierItem&) = delete;
  StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

  // False when the bus refused the object (another item holds the path).
  bool exported() const;
  const std::string& path() const;

  void set_label(std::string_view label);  // the text beside the icon
  void set_tooltip(std::string_view tooltip);
  void set_attention(bool on);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// "/StatusNotifierItem/<id>", the id's characters outside [A-Za-z0-9_] as "_".
std::string item_object_path(std::string_view id);

}  // namespace zqv::shell::gtk
