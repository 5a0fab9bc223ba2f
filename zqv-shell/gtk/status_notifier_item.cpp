#include "zqv-shell/detail/gtk/status_notifier_item.hpp"

#include <vector>

namespace zqv::shell::gtk {
namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <property name="XAyatanaLabel" type="s" access="read"/>
    <property name="XAyatanaLabelGuide" type="s" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
    <signal name="XAyatanaNewLabel"><arg name="label" type="s"/><arg name="guide" type="s"/></signal>
  </interface>
</node>)xml";

GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node->interfaces[0];
}

// The picture as the item's pixmaps want it: ARGB32 in network byte order.
GVariant* pixmap_of(GdkPixbuf* picture) {
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(picture, FALSE, 0, 0, 0);
  const int width = gdk_pixbuf_get_width(rgba);
  const int height = gdk_pixbuf_get_height(rgba);
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  std::vector<guchar> argb;
  argb.reserve(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * 4;
      argb.insert(argb.end(), {p[3], p[0], p[1], p[2]});
    }
  }
  g_object_unref(rgba);
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
  g_variant_builder_add(&builder, "(ii@ay)", width, height,
                        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1));
  return g_variant_ref_sink(g_variant_builder_end(&builder));
}

}  // namespace

std::string item_object_path(std::string_view id) {
  std::string path = "/StatusNotifierItem/";
  for (const char c : id) path += g_ascii_isalnum(c) || c == '_' ? c : '_';
  return path;
}

struct StatusNotifierItem::State : std::enable_shared_from_this<State> {
  GDBusConnection* bus = nullptr;
  std::string id, title, tooltip, label, path, menu_path;
  bool attention = false;
  GVariant* pixmap = nullptr;
  Activated on_activate;
  HostChanged on_host;
  guint registration = 0;
  guint watch = 0;
  std::vector<guint> subscriptions;

  ~State() {
    for (const guint id : subscriptions) g_dbus_connection_signal_unsubscribe(bus, id);
    if (watch) g_bus_unwatch_name(watch);
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (pixmap) g_variant_unref(pixmap);
    g_object_unref(bus);
  }

  // A heap handle for GLib's callbacks, dropped with their registration.
  gpointer handle() { return new std::weak_ptr<State>(weak_from_this()); }
  static void drop(gpointer handle) { delete static_cast<std::weak_ptr<State>*>(handle); }
  static std::shared_ptr<State> from(gpointer handle) { return static_cast<std::weak_ptr<State>*>(handle)->lock(); }

  void emit(const char* signal, GVariant* parameters = nullptr) {
    g_dbus_connection_emit_signal(bus, nullptr, path.c_str(), kItemInterface, signal, parameters, nullptr);
  }

  GVariant* property(std::string_view name) const {
    if (name == "Category") return g_variant_new_string("ApplicationStatus");
    if (name == "Id") return g_variant_new_string(id.c_str());
    if (name == "Title") return g_variant_new_string(title.c_str());
    if (name == "Status") return g_variant_new_string(attention ? "NeedsAttention" : "Active");
    if (name == "WindowId") return g_variant_new_int32(0);
    if (name == "IconPixmap" || name == "AttentionIconPixmap") return g_variant_ref(pixmap);
    if (name == "ToolTip")
      return g_variant_new("(s@a(iiay)ss)", "", g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           tooltip.c_str(), "");
    // A click is the app's to answer (Activate), the menu opens on a right click.
    if (name == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (name == "Menu") return g_variant_new_object_path(menu_path.c_str());
    if (name == "XAyatanaLabel" || name == "XAyatanaLabelGuide") return g_variant_new_string(label.c_str());
    return g_variant_new_string("");  // IconName, AttentionIconName, IconThemePath: the pixmaps stand instead
  }

  // Whether a host shows the item: asked of the watcher after registering
  // and again whenever its hosts change.
  void ask_for_host() {
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer handle) {
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          bool shown = false;
          if (reply) {
            GVariant* value = nullptr;
            g_variant_get(reply, "(v)", &value);
            shown = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(reply);
          }
          if (auto self = from(handle)) self->on_host(shown);
          drop(handle);
        },
        handle());
  }

  void register_with_watcher() {
    g_dbus_connection_call(
        bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem", g_variant_new("(s)", path.c_str()),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer handle) {
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          if (auto self = from(handle)) {
            if (reply) self->ask_for_host();
            else self->on_host(false);
          }
          if (reply) g_variant_unref(reply);
          drop(handle);
        },
        handle());
  }

  void follow_watcher() {
    watch = g_bus_watch_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer handle) {
          if (auto self = from(handle)) self->register_with_watcher();
        },
        [](GDBusConnection*, const gchar*, gpointer handle) {
          if (auto self = from(handle)) self->on_host(false);
        },
        handle(), drop);
    for (const char* signal : {"StatusNotifierHostRegistered", "StatusNotifierHostUnregistered"}) {
      subscriptions.push_back(g_dbus_connection_signal_subscribe(
          bus, kWatcherName, kWatcherName, signal, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer handle) {
            if (auto self = from(handle)) self->ask_for_host();
          },
          handle(), drop));
    }
  }
};

namespace {

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
               GDBusMethodInvocation* invocation, gpointer handle) {
  g_dbus_method_invocation_return_value(invocation, nullptr);
  // The host's left click; a middle click, a scroll and a request to show
  // the menu ourselves (hosts read the menu from the bus) do nothing.
  if (g_strcmp0(method, "Activate") != 0) return;
  if (auto self = StatusNotifierItem::State::from(handle))
    if (self->on_activate) self->on_activate();
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer handle) {
  auto self = StatusNotifierItem::State::from(handle);
  return self ? self->property(name) : nullptr;
}

const GDBusInterfaceVTable kItemVTable = {on_method, on_get_property, nullptr, {}};

}  // namespace

StatusNotifierItem::StatusNotifierItem(GDBusConnection* bus, const ItemLook& look, std::string menu_path,
                                       Activated on_activate, HostChanged on_host)
    : state_(std::make_shared<State>()) {
  State& s = *state_;
  s.bus = G_DBUS_CONNECTION(g_object_ref(bus));
  s.id = look.id;
  s.title = look.title;
  s.tooltip = look.tooltip;
  s.path = item_object_path(look.id);
  s.menu_path = std::move(menu_path);
  s.pixmap = pixmap_of(look.picture);
  s.on_activate = std::move(on_activate);
  s.on_host = std::move(on_host);
  s.registration = g_dbus_connection_register_object(s.bus, s.path.c_str(), item_interface(), &kItemVTable, s.handle(),
                                                     State::drop, nullptr);
  if (s.registration) s.follow_watcher();
}

StatusNotifierItem::~StatusNotifierItem() = default;

bool StatusNotifierItem::exported() const { return state_->registration != 0; }

const std::string& StatusNotifierItem::path() const { return state_->path; }

void StatusNotifierItem::set_label(std::string_view label) {
  if (state_->label == label) return;
  state_->label = std::string(label);
  state_->emit("XAyatanaNewLabel", g_variant_new("(ss)", state_->label.c_str(), state_->label.c_str()));
}

void StatusNotifierItem::set_tooltip(std::string_view tooltip) {
  if (state_->tooltip == tooltip) return;
  state_->tooltip = std::string(tooltip);
  state_->emit("NewToolTip");
}

void StatusNotifierItem::set_attention(bool on) {
  if (state_->attention == on) return;
  state_->attention = on;
  state_->emit("NewStatus", g_variant_new("(s)", on ? "NeedsAttention" : "Active"));
}

}  // namespace zqv::shell::gtk
