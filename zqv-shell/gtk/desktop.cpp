/*
 * Hands work to the user's desktop: notifications through libnotify, links through their default
 * application and files through the file manager. Failures come back as a Result carrying a
 * message, usually GLib's own. Revealing a file tries the file manager's D-Bus request first and
 * falls back to opening the parent folder. Both kinds of notification hold one mutex from
 * libnotify's start until the show call has returned.
 */
#include "zqv-shell/desktop.hpp"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <mutex>

#include "zqv-shell/bridge.hpp"

namespace zqv::shell {

namespace {

// Takes ownership of `error`: the text is copied out before the free, and the caller must not use
// the pointer again.
std::string take_message(GError* error) {
  std::string message = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return message;
}

// The file manager's own "show this item" request, over D-Bus.
Result<void> show_items(const std::string& uri) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) return fail(take_message(error));
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri.c_str());
  // Blocks the calling thread for up to 5000 ms. `g_variant_new` consumes the builder, so only the
  // reply is left to release.
  GVariant* result = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  g_object_unref(bus);
  if (!result) return fail(take_message(error));
  g_variant_unref(result);
  return {};
}

Result<void> launch_uri(const std::string& uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return fail(take_message(error));
  return {};
}

Result<std::string> file_uri(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return fail(take_message(error));
  std::string text = uri;
  g_free(uri);
  return text;
}

// Covers the check and the start of libnotify together: two threads could otherwise both find it
// not started.
std::mutex notify_mutex;

// Made under `notify_mutex`; null when the service can't be started.
NotifyNotification* new_notification(std::string_view app_name, std::string_view title, std::string_view body) {
  // `app_name` counts only in the call that starts libnotify; while it stays started, later names
  // are ignored.
  if (!notify_is_initted() && !notify_init(std::string(app_name).c_str())) return nullptr;
  return notify_notification_new(std::string(title).c_str(), std::string(body).c_str(), nullptr);
}

using Click = std::function<void()>;

void on_default_action(NotifyNotification*, char*, gpointer data) {
  // An empty function is skipped, since calling one would throw. Nothing is freed here: the
  // notification owns the function.
  if (auto* click = static_cast<Click*>(data); *click) (*click)();
}

}  // namespace

Result<void> notify(std::string_view app_name, std::string_view title, std::string_view body) {
  std::lock_guard lock(notify_mutex);
  NotifyNotification* note = new_notification(app_name, title, body);
  if (!note) return fail("the notification service could not be started");
  GError* error = nullptr;
  bool shown = notify_notification_show(note, &error);
  g_object_unref(note);
  if (!shown) return fail(take_message(error));
  return {};
}

Result<void> notify_clickable(std::string_view app_name, std::string_view title, std::string_view body,
                              std::function<void()> on_click) {
  std::lock_guard lock(notify_mutex);
  NotifyNotification* note = new_notification(app_name, title, body);
  if (!note) return fail("the notification service could not be started");
  // "default" is the action for a click on the notification itself. The heap copy of `on_click` is
  // deleted by the last argument when the notification lets go of the action.
  notify_notification_add_action(note, "default", std::string(title).c_str(), on_default_action,
                                 new Click(std::move(on_click)),
                                 [](gpointer data) { delete static_cast<Click*>(data); });
  // The click arrives while the notification is shown: it is kept until closed.
  g_signal_connect(note, "closed", G_CALLBACK(+[](NotifyNotification* closed, gpointer) { g_object_unref(closed); }),
                   nullptr);
  GError* error = nullptr;
  if (!notify_notification_show(note, &error)) {
    // A notification that wasn't shown gets no "closed" signal, so its reference is dropped here,
    // which frees the click function too.
    g_object_unref(note);
    return fail(take_message(error));
  }
  return {};
}

Result<void> open_url(std::string_view url) {
  // Checked first because `launch_uri` passes whatever scheme it gets to the default application.
  if (!is_external_link(url)) return fail("only http, https, mailto and tel addresses can be opened");
  return launch_uri(std::string(url));
}

Result<void> reveal_in_file_manager(const std::string& path) {
  if (!g_path_is_absolute(path.c_str())) return fail("the path to reveal must be absolute: " + path);
  ZQV_TRY(std::string uri, file_uri(path));
  // A failure here isn't reported. The fallback opens the folder without selecting the item:
  // "/home/u/a.png" opens "/home/u".
  if (show_items(uri)) return {};
  gchar* parent = g_path_get_dirname(path.c_str());
  std::string folder = parent;
  g_free(parent);
  ZQV_TRY(std::string folder_uri, file_uri(folder));
  return launch_uri(folder_uri);
}

}  // namespace zqv::shell
