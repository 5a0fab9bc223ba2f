/*
 * Shows GTK dialogs and hands the user's choice back as an ordinary return value, whichever thread
 * asks. `ask` registers a waiter, has the dialog built on the main thread and waits on a shared
 * `Answer`, which the dialog's response handler fills. A worker sleeps on the condition variable
 * meanwhile; a main-thread caller runs a nested loop so that GTK keeps handling events. The first
 * answer counts, whether it comes from the user or from the waiter's cancel function.
 */
#include "zqv-shell/dialogs.hpp"

#include <condition_variable>
#include <optional>

#include "zqv-shell/detail/gtk/app_impl.hpp"

namespace zqv::shell {

namespace {

// One caller's wait for an answer given on the main thread.
template <class T>
struct Answer {
  std::mutex mutex;
  std::condition_variable ready;
  std::optional<T> value;
  GMainLoop* nested = nullptr;  // set while a main-thread caller waits

  void give(T v) {
    {
      std::lock_guard lock(mutex);
      // The user may respond after a cancel was already given, or the reverse; the later answer is
      // dropped.
      if (value) return;
      value = std::move(v);
    }
    ready.notify_all();
    if (nested) g_main_loop_quit(nested);
  }
};

// Starts a dialog on the main thread with `start(done)` and waits for `done`.
// Workers block on a condition; the main thread runs a nested loop.
template <class T>
T ask(App& app, std::function<void(std::function<void(T)>)> start, T cancelled) {
  App::Impl& impl = app.impl();
  // Shared because the callbacks can outlive this call: a dialog still open after a cancel answers
  // into it later.
  auto answer = std::make_shared<Answer<T>>();
  auto done = [answer](T value) { answer->give(std::move(value)); };
  // Registered before the dialog starts, so that a cancel finds something to call during the whole
  // wait. With a negative id no dialog is started.
  int waiter = impl.add_waiter([done, cancelled] { done(cancelled); });
  if (waiter < 0) return cancelled;

  if (impl.on_main_thread()) {
    answer->nested = g_main_loop_new(nullptr, FALSE);
    start(done);
    // `start` may have answered already. Quitting a loop that isn't running yet has no effect, so
    // entering it then would wait with nothing left to end it.
    if (!answer->value) g_main_loop_run(answer->nested);
    g_main_loop_unref(answer->nested);
    answer->nested = nullptr;
  } else {
    // A closed queue refuses the work, so no dialog would ever answer; the worker gives the
    // cancelled value itself.
    if (!impl.queue->post([start, done] { start(done); })) done(cancelled);
    std::unique_lock lock(answer->mutex);
    // The condition also covers an answer given before the wait began, whose notification is
    // already past.
    answer->ready.wait(lock, [&] { return answer->value.has_value(); });
  }
  impl.remove_waiter(waiter);
  std::lock_guard lock(answer->mutex);
  // The optional still counts as filled after the move, so a late `give` keeps returning early.
  return std::move(*answer->value);
}

GtkWindow* parent_window(App& app, const std::string& label) {
  Window::Impl* w = app.impl().find(label);
  return w ? w->window : nullptr;
}

GtkMessageType message_type(MessageDialogOptions::Kind kind) {
  switch (kind) {
    case MessageDialogOptions::Kind::warning: return GTK_MESSAGE_WARNING;
    case MessageDialogOptions::Kind::error: return GTK_MESSAGE_ERROR;
    case MessageDialogOptions::Kind::question: return GTK_MESSAGE_QUESTION;
    default: return GTK_MESSAGE_INFO;
  }
}

template <class Fn>
void connect_once(gpointer instance, const char* signal, GCallback callback, Fn fn) {
  // The copy of `fn` belongs to the connection: GLib deletes it along with the handler. A callback
  // uses it through `data` and must not free it.
  g_signal_connect_data(
      instance, signal, callback, new Fn(std::move(fn)),
      [](gpointer data, GClosure*) { delete static_cast<Fn*>(data); }, GConnectFlags(0));
}

}  // namespace

bool show_message_dialog(App& app, const MessageDialogOptions& options) {
  // `options` is copied because, after a cancel, the caller may have returned before the queued
  // function runs.
  auto start = [&app, options](std::function<void(bool)> done) {
    GtkWindow* parent = parent_window(app, options.parent);
    // An unknown parent label gives a null parent, and then the dialog isn't modal. The text is a
    // "%s" argument, so a percent sign in it is shown as it stands.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent, parent ? GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT) : GtkDialogFlags(0),
        message_type(options.kind), GTK_BUTTONS_NONE, "%s", options.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), options.title.c_str());
    if (options.cancel_label)
      gtk_dialog_add_button(GTK_DIALOG(dialog), options.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), options.ok_label.c_str(), GTK_RESPONSE_OK);
    using Done = std::function<void(bool)>;
    // Any response but OK gives false, including closing the window, which GTK reports as a delete
    // event.
    connect_once(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
                   (*static_cast<Done*>(data))(response == GTK_RESPONSE_OK);
                   gtk_widget_destroy(GTK_WIDGET(d));
                 }),
                 Done(std::move(done)));
    gtk_window_present(GTK_WINDOW(dialog));
  };
  return ask<bool>(app, start, false);
}

std::optional<std::string> show_file_dialog(App& app, const FileDialogOptions& options) {
  using Path = std::optional<std::string>;
  auto start = [&app, options](std::function<void(Path)> done) {
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    if (options.mode == FileDialogOptions::Mode::pick_folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    if (options.mode == FileDialogOptions::Mode::save_file) action = GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* native =
        gtk_file_chooser_native_new(options.title.c_str(), parent_window(app, options.parent), action,
                                    options.accept_label.empty() ? nullptr : options.accept_label.c_str(), nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
    // The result is a file system path, which a remote location may not have.
    gtk_file_chooser_set_local_only(chooser, TRUE);
    if (options.mode != FileDialogOptions::Mode::pick_folder) {
      for (const auto& f : options.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& pattern : f.patterns) gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
      }
    }
    if (!options.folder.empty()) gtk_file_chooser_set_current_folder(chooser, options.folder.c_str());
    if (options.mode == FileDialogOptions::Mode::save_file) {
      // GTK asks about an existing file before it accepts the name; nothing is written here.
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      if (!options.file_name.empty()) gtk_file_chooser_set_current_name(chooser, options.file_name.c_str());
    }
    using Done = std::function<void(Path)>;
    connect_once(native, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                   Path path;
                   if (response == GTK_RESPONSE_ACCEPT) {
                     // Null when the choice has no local path; the caller then gets the same empty
                     // result as for a cancel.
                     if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                       path = std::string(name);
                       g_free(name);
                     }
                   }
                   (*static_cast<Done*>(data))(std::move(path));
                   // The dialog goes once the event that answered it is through:
                   // freed here, the click's release still reached its widgets
                   // ("gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT'").
                   gtk_native_dialog_hide(d);
                   g_idle_add(
                       +[](gpointer dialog) -> gboolean {
                         g_object_unref(dialog);  // the reference taken when it was made
                         return G_SOURCE_REMOVE;
                       },
                       d);
                 }),
                 Done(std::move(done)));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  };
  return ask<Path>(app, start, std::nullopt);
}

std::string pictures_folder() {
  const gchar* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  // The folder may be unset (null) or configured but missing; the home folder is returned in both
  // cases. GLib owns both strings, so neither is freed.
  if (pictures && g_file_test(pictures, G_FILE_TEST_IS_DIR)) return pictures;
  return g_get_home_dir();
}

}  // namespace zqv::shell
