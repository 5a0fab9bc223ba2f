// An XEmbed tray that takes the icon's window along when it ends, ended at
// the worst moment: GDK sends requests about the icon's windows after they
// are gone and meets the server's errors before it has read the window's
// DestroyNotify, as a busy app does. The icon must come through (the
// process lives: GDK's handler ends it over an error it didn't expect),
// every other error must still reach GDK's handler and its traps, and the
// icon must dock in the next tray. Run under smoke/run.sh:
//
//   zqv_shell_tray_ends path/to/zqv_fake_system_tray
//
// One line per check; the exit code is the number that failed.

#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>
#include <gdk/gdkx.h>
#include <gtk/gtkx.h>
#include <signal.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "zqv-shell/detail/gtk/xembed_icon.hpp"

namespace {

using Clock = std::chrono::steady_clock;

int failures = 0;

void check(bool ok, const std::string& name, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// Runs the main loop until `done`, or for `limit` at most; whether it was done.
bool loop_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void settle(std::chrono::milliseconds time) {
  loop_until([] { return false; }, time);
}

struct TempFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("zqv-tray-ends-" + std::to_string(::getpid()));
  TempFolder() { std::filesystem::create_directories(path); }
  ~TempFolder() { std::filesystem::remove_all(path); }
};

struct Tray {
  GPid pid = 0;
  std::filesystem::path log;
};

Tray start_tray(const char* program, const std::filesystem::path& log, bool save_set) {
  std::string log_text = log.string();
  char* argv[] = {const_cast<char*>(program), log_text.data(), const_cast<char*>("--without-save-set"), nullptr};
  if (save_set) argv[2] = nullptr;
  Tray tray{0, log};
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &tray.pid, &error)) {
    check(false, "the stand-in tray starts", error->message);
    g_error_free(error);
    std::exit(1);
  }
  return tray;
}

void end_tray(Tray& tray) {
  if (!tray.pid) return;
  ::kill(tray.pid, SIGKILL);
  ::waitpid(tray.pid, nullptr, 0);
  g_spawn_close_pid(tray.pid);
  tray.pid = 0;
}

// The windows docked in the tray, as it logged them.
std::vector<Window> docked(const Tray& tray) {
  std::ifstream in(tray.log);
  std::vector<Window> windows;
  for (std::string word; in >> word;) windows.push_back(std::stoul(word, nullptr, 16));
  return windows;
}

// Asked over a connection of its own, so that GDK reads nothing meanwhile.
struct Observer {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  ~Observer() { xcb_disconnect(connection); }

  bool exists(Window window) const {
    xcb_generic_error_t* error = nullptr;
    free(xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), &error));
    const bool gone = error != nullptr;
    free(error);
    return !gone;
  }

  // A window of this connection's own that is gone.
  Window gone_window() const {
    const xcb_window_t window = xcb_generate_id(connection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_destroy_window(connection, window);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));  // a round trip
    return window;
  }

  Window parent(Window window) const {
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    const Window parent = tree ? tree->parent : None;
    free(tree);
    return parent;
  }
};

GtkWidget* widget_of(GdkDisplay* display, Window window) {
  GdkWindow* gdk_window = gdk_x11_window_lookup_for_display(display, window);
  gpointer widget = nullptr;
  if (gdk_window) gdk_window_get_user_data(gdk_window, &widget);
  return widget ? GTK_WIDGET(widget) : nullptr;
}

// The error code GDK's trap caught for a request about `window`.
int trapped_error(GdkDisplay* display, Window window) {
  gdk_x11_display_error_trap_push(display);
  XSelectInput(GDK_DISPLAY_XDISPLAY(display), window, StructureNotifyMask);
  return gdk_x11_display_error_trap_pop(display);
}

Window window_of(GtkWidget* widget) {
  return gtk_widget_get_realized(widget) ? gdk_x11_window_get_xid(gtk_widget_get_window(widget)) : None;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: zqv_shell_tray_ends path/to/zqv_fake_system_tray\n", stderr);
    return 2;
  }
  gtk_init(nullptr, nullptr);
  GdkDisplay* display = gdk_display_get_default();
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const TempFolder temp;
  const std::filesystem::path& folder = temp.path;
  Observer observer;

  Tray tray = start_tray(argv[1], folder / "first", false);
  if (!loop_until([&] { return std::filesystem::exists(tray.log); })) check(false, "the stand-in tray started");

  GdkPixbuf* picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 24, 24);
  gdk_pixbuf_fill(picture, 0x3366ccff);
  auto icon = std::make_unique<zqv::shell::gtk::XembedIcon>(picture, "Tray ends", [] {});
  icon->set_visible(true);

  GtkWidget* plug = nullptr;
  const bool embedded = loop_until([&] {
    const std::vector<Window> windows = docked(tray);
    if (windows.empty()) return false;
    plug = widget_of(display, windows.front());
    return plug && gtk_plug_get_embedded(GTK_PLUG(plug));
  });
  check(embedded, "the icon docks in the first tray");
  if (!embedded) {
    end_tray(tray);
    return failures;
  }
  settle(std::chrono::milliseconds(300));
  const Window plug_window = window_of(plug);
  const Window tray_window = observer.parent(plug_window);
  // What GDK draws the window with, made on it while it is there: it goes with the window.
  Visual* visual = gdk_x11_visual_get_xvisual(gdk_window_get_visual(gtk_widget_get_window(plug)));
  const Picture picture_on_window =
      XRenderCreatePicture(xdisplay, plug_window, XRenderFindVisualFormat(xdisplay, visual), 0, nullptr);
  XSync(xdisplay, False);

  // The tray ends; GDK goes on as if the windows were there.
  end_tray(tray);
  const bool gone = loop_until([&] { return !observer.exists(plug_window); }, std::chrono::seconds(10));
  check(gone, "the tray took the icon's window along");
  // The first request meets the picture, the window only after it.
  const XRenderColor black{0, 0, 0, 0xffff};
  XRenderFillRectangle(xdisplay, PictOpSrc, picture_on_window, &black, 0, 0, 1, 1);
  GdkWindow* dead = gdk_x11_window_lookup_for_display(display, plug_window);
  gdk_window_set_events(dead, GdkEventMask(gdk_window_get_events(dead) | GDK_POINTER_MOTION_MASK));
  gdk_window_move_resize(dead, 0, 0, 24, 24);
  gdk_window_invalidate_rect(dead, nullptr, TRUE);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_process_updates(dead, TRUE);  // draws the icon on the window that is gone
  G_GNUC_END_IGNORE_DEPRECATIONS
  XSelectInput(xdisplay, tray_window, StructureNotifyMask | PropertyChangeMask);
  XSync(xdisplay, False);  // the errors arrive here, the DestroyNotify waits in the queue
  check(true, "errors about the icon's windows before their DestroyNotify pass");

  // Meanwhile an error about another program's window is GDK's, and its trap hears of it.
  check(trapped_error(display, observer.gone_window()) == BadWindow,
        "an error about another window reaches GDK's trap while the icon's window is gone");

  const bool remade = loop_until([&] {
    const Window now = window_of(plug);
    return now != None && now != plug_window;
  });
  check(remade, "the icon gets a window again");
  // And so, once the icon has a window again, is one about a window of the app's own.
  const Window own = XCreateSimpleWindow(xdisplay, DefaultRootWindow(xdisplay), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(xdisplay, own);
  check(trapped_error(display, own) == BadWindow, "an error about the app's other windows reaches GDK's trap");

  Tray next = start_tray(argv[1], folder / "next", true);
  const bool docked_again = loop_until([&] { return !docked(next).empty(); });
  check(docked_again, "the icon docks in the next tray");
  end_tray(next);

  icon.reset();
  g_object_unref(picture);
  return failures;
}
