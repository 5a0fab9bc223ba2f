// A stand-in notification server for the end-to-end tests: it owns
// org.freedesktop.Notifications on the session bus, appends every
// notification it is sent to a file as one JSON line {"id", "app", "title",
// "body", "actions"}, and clicks one when told:
//
//   zqv_fake_notifications LOG_FILE
//   busctl --user call org.freedesktop.Notifications /org/freedesktop/Notifications
//          org.freedesktop.Notifications Click us ID default
//
// The log file is made (empty) once the name is owned.

#include <gio/gio.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "zqv-core/json/value.hpp"

namespace {

// The object path that main registers on and that every signal is sent from. Clients match signals
// by path and interface, so both sides of an exchange have to use this one value.
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// GDBus checks a call's method name and argument types against this text before it reaches
// on_call, so the format strings there must match it. Change an argument here and the
// g_variant_get for that method has to change too.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="Click"><arg type="u" direction="in"/><arg type="s" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// State shared by main and on_call; calls arrive on the main loop, so it needs no lock. `last_id`
// counts up before use, which makes the first notification 1 and leaves 0 unused.
struct Server {
  std::string log_path;
  guint32 last_id = 0;
  GMainLoop* loop = nullptr;
};

// With no destination named, the signal is broadcast to each client that subscribed. A floating
// `args` is consumed by the call, so callers pass a fresh g_variant_new and free nothing.
void emit(GDBusConnection* bus, const char* signal, GVariant* args) {
  g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, signal, args, nullptr);
}

// Each branch must answer `call` exactly once, since the answer also gives up the invocation; a
// branch without one would leave the caller waiting until its timeout.
void on_call(GDBusConnection* bus, const char*, const char*, const char*, const char* method, GVariant* args,
             GDBusMethodInvocation* call, gpointer data) {
  auto& server = *static_cast<Server*>(data);
  const std::string name = method;
  if (name == "GetCapabilities") {
    const char* caps[] = {"actions", "body"};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "fake", "zqv", "1", "1.2"));
  } else if (name == "Notify") {
    const char *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
    guint32 replaces = 0;
    gint32 timeout = 0;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    // The "&s" strings are borrowed from `args` and must not be freed, while "as" hands out an
    // iterator and "@a{sv}" a new reference, both released below.
    g_variant_get(args, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints, &timeout);
    zqv::json::Value entry = {{"id", ++server.last_id},
                              {"app", app},
                              {"title", title},
                              {"body", body},
                              {"actions", zqv::json::Value::array()}};
    const char* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) entry["actions"].push_back(action);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    // The temporary stream closes at the end of this statement, so the line is in the file before
    // the reply goes out. A caller that has its id can already read the entry.
    std::ofstream(server.log_path, std::ios::app) << zqv::json::to_compact(entry) << "\n";
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", server.last_id));
  } else if (name == "CloseNotification") {
    guint32 id = 0;
    g_variant_get(args, "(u)", &id);
    // Sent before the reply, so the caller sees the signal first. The reason is 3 here and 2 after
    // a click, which lets a client tell its own request from a user's dismissal.
    emit(bus, "NotificationClosed", g_variant_new("(uu)", id, 3u));
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (name == "Click") {
    guint32 id = 0;
    const char* action = nullptr;
    g_variant_get(args, "(u&s)", &id, &action);
    // As a real server does: the action, then the notification's end (2: dismissed by the user).
    emit(bus, "ActionInvoked", g_variant_new("(us)", id, action));
    emit(bus, "NotificationClosed", g_variant_new("(uu)", id, 2u));
    g_dbus_method_invocation_return_value(call, nullptr);
  } else {
    g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zqv_fake_notifications LOG_FILE\n", stderr);
    return 2;
  }
  Server server{argv[1], 0, g_main_loop_new(nullptr, FALSE)};
  GError* error = nullptr;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
  // Skipped when the XML did not parse, so the one check below covers both failures with the first
  // error still in place.
  GDBusConnection* bus = node ? g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error) : nullptr;
  if (!bus) {
    std::fprintf(stderr, "zqv_fake_notifications: %s\n", error ? error->message : "no session bus");
    return 1;
  }
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  // Registered before the name is requested, so that whoever sees the name owned also finds the
  // object behind it.
  g_dbus_connection_register_object(bus, kPath, node->interfaces[0], &vtable, &server, nullptr, &error);
  GVariant* owned =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", kInterface, 4u /* do not queue */),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
  guint32 reply = 0;
  if (owned) g_variant_get(owned, "(u)", &reply);
  // 1 is the bus's answer for having become the name's owner. `reply` stays 0 when the call itself
  // failed, which ends the program the same way.
  if (reply != 1) {
    std::fprintf(stderr, "zqv_fake_notifications: the name %s is taken\n", kInterface);
    return 1;
  }
  // Append mode creates a missing file and keeps the lines of an existing one. Its appearance
  // tells a waiting script that notifications can be sent.
  std::ofstream(server.log_path, std::ios::app).flush();
  g_main_loop_run(server.loop);
  return 0;
}
