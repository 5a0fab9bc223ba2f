// Drives the shell's real windows, bridge, schemes, shortcut, dialogs and
// single-instance hand-over, and prints one line per check. Run it under
// smoke/run.sh (Xvfb and a private D-Bus session); exit code 0 means every
// check passed.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "zqv-shell/app.hpp"
#include "zqv-shell/desktop.hpp"
#include "zqv-shell/detail/gtk/app_impl.hpp"
#include "zqv-shell/dialogs.hpp"
#include "zqv-shell/shortcut.hpp"
#include "zqv-shell/tray.hpp"

using namespace zqv::shell;
using Clock = std::chrono::steady_clock;

namespace {

// The second probe starts under this same id, which is what makes it hand over to the running app.
// The stuck probe adds ".stuck" so that it runs as an app of its own.
constexpr const char* kAppId = "ai.marrowby.quorlin.smoke";

// Raised by check() alone. The last step turns it into the exit code given to quit, and main reads
// it again after the loop has ended.
int failures = 0;

// Prints "PASS name" or "FAIL name: detail" and carries on, so one failure doesn't hide the
// results after it. The flush keeps lines printed so far even if the process is killed or crashes
// later.
void check(bool ok, const std::string& name, const std::string& detail = {}) {
  std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

// `at` is the moment the shell reported the loss to the window-event handler, not the moment GTK
// saw it; the focus step measures the gap between the two.
struct FocusLoss {
  std::string window;
  Clock::time_point at;
};

// How many losses the window reported since the first `from` reports.
size_t reports_of(const std::vector<FocusLoss>& losses, const std::string& window, size_t from) {
  // `from` is a size of the list noted earlier, and the min keeps the start within it. With
  // reports quick, main, quick and `from` 1, "quick" counts 1.
  return std::count_if(losses.begin() + std::min(from, losses.size()), losses.end(),
                       [&window](const FocusLoss& loss) { return loss.window == window; });
}

// Gives the clock's zero point when there is no such report, so a caller has to know that one
// exists before it subtracts times.
Clock::time_point first_report(const std::vector<FocusLoss>& losses, const std::string& window, size_t from) {
  auto found = std::find_if(losses.begin() + std::min(from, losses.size()), losses.end(),
                            [&window](const FocusLoss& loss) { return loss.window == window; });
  return found == losses.end() ? Clock::time_point{} : found->at;
}

// Hands a toplevel the focus event the window system would send, as GTK's
// main loop does.
void send_focus_change(GtkWidget* widget, bool in) {
  GdkEvent* event = gdk_event_new(GDK_FOCUS_CHANGE);
  // gdk_event_free drops a reference to the event's window, so the event must own one; without the
  // g_object_ref the widget's own reference would be lost. The widget must be realized, or it has
  // no GdkWindow.
  event->focus_change.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(widget)));
  event->focus_change.send_event = TRUE;
  event->focus_change.in = in;
  gtk_main_do_event(event);
  gdk_event_free(event);
}

// Runs an async function body in a window's page; `done` gets its result as JSON text.
void js(App& app, const char* window, const std::string& body, std::function<void(std::string)> done) {
  // An unknown label answers at once, before js() returns, with a JSON string like any other
  // result. Callers thus compare text and need no separate error path.
  Window::Impl* w = app.impl().find(window);
  if (!w) return done("\"no window\"");
  // WebKit's C callback carries one pointer, so the function moves to the heap. The callback below
  // calls it once and then deletes it.
  auto* callback = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      w->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        auto* done = static_cast<std::function<void(std::string)>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
        std::string text;
        // A null value means that the script threw or could not be run. The message becomes the
        // result text, so a failed check prints it as its "got" value.
        if (!value) {
          text = std::string("\"js error: ") + error->message + "\"";
          g_error_free(error);
        } else {
          // The result is JSON, so a page that returns the string ok yields "ok" with its quotes.
          // A value with no JSON form, such as undefined, gives null here and is reported as the
          // bare word undefined.
          gchar* json = jsc_value_to_json(value, 0);
          text = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        (*done)(text);
        delete done;
      },
      callback);
}

void after(guint ms, std::function<void()> fn) {
  // The timer owns this copy: its destroy notify deletes it after the single run, or when the
  // source is removed earlier. `fn` runs on the main loop, so it may touch GTK and start further
  // timers.
  auto* f = new std::function<void()>(std::move(fn));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      f, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Calls `done(true)` once `ready` holds, checked every 100 ms, or
// `done(false)` after `ceiling`: a loaded machine's window manager can take
// seconds.
void when_ready(std::function<bool()> ready, std::chrono::milliseconds ceiling, std::function<void(bool)> done) {
  // The first check happens before when_ready returns, so `done` can run synchronously. The
  // polling function holds a pointer to itself, which keeps it alive between timers after this
  // call has returned.
  const auto deadline = Clock::now() + ceiling;
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [ready = std::move(ready), done = std::move(done), deadline, poll] {
    // Asked before the deadline is looked at, so a condition that came true during the last wait
    // still counts as met.
    if (ready()) return done(true);
    if (Clock::now() > deadline) return done(false);
    after(100, *poll);
  };
  (*poll)();
}

// A chain of asynchronous steps; each calls `next` when it is done.
struct Steps {
  // Steps run in the order they were added, and run() keeps a reference into this list while it
  // starts one, so nothing may be added once the chain is going.
  std::vector<std::function<void(std::function<void()>)>> list;
  size_t at = 0;
  // SMOKE_ONLY=drop,dialog runs just those steps (and the page load).
  void add(const std::string& name, std::function<void(std::function<void()>)> step) {
    // Commas are put around both the list and the name so that whole names match: "drop,dialog"
    // becomes ",drop,dialog,", which contains ",drop," but not ",dia,". The checks made by
    // expect_js share the name "page", so they are chosen or left out together.
    const char* only = std::getenv("SMOKE_ONLY");
    if (only && name != "load" && ("," + std::string(only) + ",").find("," + name + ",") == std::string::npos) return;
    list.push_back(std::move(step));
  }
  void run(std::function<void()> finished) {
    // `at` moves on before the step starts, so a step that calls `next` at once finds the
    // following one. A step must call `next` exactly once: without it the chain stops, and a
    // second call would start another step alongside.
    if (at == list.size()) return finished();
    auto& step = list[at++];
    step([this, finished] { run(finished); });
  }
};

// A page step that compares the JSON result of `body` with `expected`.
void expect_js(Steps& steps, App& app, std::string name, std::string body, std::string expected) {
  // The strings are copied into the step because it runs long after expect_js has returned; `app`
  // is held by reference and must outlive the chain. The comparison is on exact JSON text, so an
  // expected string carries its own quotes, as in "\"later\"".
  steps.add("page", [&app, name, body, expected](std::function<void()> next) {
    js(app, "main", body, [name, expected, next](std::string got) {
      check(got == expected, name, got == expected ? "" : "got " + got + ", want " + expected);
      next();
    });
  });
}

// A 16 by 16 picture in one opaque colour, made here so that the tray check needs no file on disk.
// The string is built with its size because PNG data contains zero bytes.
std::string png_bytes() {
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 16, 16);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// A small window at the screen's corner that drags a file list, like a file manager.
GtkWidget* drag_source_window(const std::vector<std::string>& uris) {
  // The pointer moves of the drop step rely on this geometry: with the window at 0,0 and 120
  // pixels wide and high, the press at 60,60 lands in its middle.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Smoke drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 120, 120);
  gtk_window_move(GTK_WINDOW(window), 0, 0);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), box);
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  // The signal handler outlives this function, so it gets a heap copy of the list, freed by the
  // closure's notify when the handler goes away.
  auto* data = new std::vector<std::string>(uris);
  g_signal_connect_data(
      box, "drag-data-get",
      G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* selection, guint, guint, gpointer data) {
        auto& uris = *static_cast<std::vector<std::string>*>(data);
        // GTK wants a null-terminated array of strings. The pointers belong to `uris` and need to
        // last just for the call, which writes the list into the selection.
        std::vector<gchar*> list;
        for (auto& uri : uris) list.push_back(uri.data());
        list.push_back(nullptr);
        gtk_selection_data_set_uris(selection, list.data());
      }),
      data, [](gpointer data, GClosure*) { delete static_cast<std::vector<std::string>*>(data); }, GConnectFlags(0));
  // Ends the drag-source process once its drag is over, whether or not the drop was accepted.
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gpointer) { gtk_main_quit(); }),
                   nullptr);
  gtk_widget_show_all(window);
  return window;
}

// A stand-in file manager on the session bus that records what it was asked to show.
void serve_file_manager(std::shared_ptr<std::string> shown) {
  static const char* kInterface =
      "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
      "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
      "</method></interface></node>";
  // Served on this process's own main loop, so ShowItems is answered only while that loop runs. A
  // call that blocked the main thread waiting for the answer would never get it.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static GDBusInterfaceVTable vtable{};
  vtable.method_call = [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                          GDBusMethodInvocation* invocation, gpointer data) {
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // "as" gives an iterator that has to be freed, and "&s" a string borrowed from `params`. The
    // addresses are then appended with nothing between them, so `shown` equals one address just
    // when a single item was asked for.
    g_variant_get(params, "(as&s)", &uris, &startup);
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) **static_cast<std::shared_ptr<std::string>*>(data) += uri;
    g_variant_iter_free(uris);
    g_dbus_method_invocation_return_value(invocation, nullptr);
  };
  // The handler gets its own shared_ptr on the heap, so the recorded text stays valid after the
  // step that asked for it has finished. The object is registered before the name is claimed
  // below.
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                    new std::shared_ptr<std::string>(shown), nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                               nullptr, nullptr);
  // The registration holds its own reference to the interface description, so the parsed node can
  // go.
  g_dbus_node_info_unref(node);
}

// Blocks until the command ends and is true for exit status 0. Quick probes such as "command -v
// xdotool" run on the main thread; anything that waits for a window goes to a worker, as the
// window needs the main loop to appear.
bool run_quietly(const std::string& command) { return std::system((command + " > /dev/null 2>&1").c_str()) == 0; }

// The text for inside single quotes of a shell word: each ' becomes '\''.
std::string shell_quoted_inner(const std::string& text) {
  // The quote is closed, an escaped one is added, and the quote is opened again: it's becomes
  // it'\''s. The caller supplies the outer quotes.
  std::string out;
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out;
}

// Gives a window of this title the keyboard focus, through the window manager when there is one.
std::string focus_window_command(const std::string& title) {
  // The parentheses make the two attempts one unit, so a caller can append "&& xdotool key Escape"
  // and have it run after either succeeds. The title goes into a regular expression inside single
  // quotes, so it should be plain words.
  std::string search = "xdotool search --name '^" + title + "$' ";
  return "(" + search + "windowactivate --sync || " + search + "windowfocus --sync)";
}

// Tries three things a frame must not manage: calling the bridge with a made-up token, reading an
// object of the parent page, and moving the top window. The first two report back by postMessage;
// a blocked fetch and a status other than 200 both count as refused. The third shows in the
// parent's address.
const char* kFramePage = R"(<!doctype html><meta charset="utf-8"><script>
const report = (what) => parent.postMessage({ smoke: what }, '*');
fetch('app://localhost/.bridge/call', { method: 'POST', body: JSON.stringify({ cmd: 'echo', args: '{}', token: 'guess' }) })
  .then((r) => report(r.status === 200 ? 'bridge answered' : 'bridge refused'), () => report('bridge refused'));
try { report('parent readable: ' + typeof parent.zqv.invoke); } catch (e) { report('parent unreadable'); }
try { top.location.href = 'zqvframe://localhost/'; } catch (e) {}
</script>)";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  // The other modes of this binary come first, since the drop, display and second steps start it
  // again with these arguments.
  if (args.size() == 3 && args[1] == "--drag-source") {
    // Another program's window, as a file manager would be.
    gtk_init(nullptr, nullptr);
    drag_source_window({args[2]});
    // Ends the process after 15 seconds if no drag has ended it, so that a failed drop step leaves
    // no stray window behind.
    g_timeout_add_seconds(
        15,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    return 0;
  }
  if (args.size() == 2 && args[1] == "--stuck-probe") {
    // An app whose main thread is held up for good once it runs.
    App stuck({.app_id = std::string(kAppId) + ".stuck", .args = args});
    stuck.on_ready([](App&) {
      // The display step's script waits for this word in a file, where stdout would otherwise be
      // buffered. Hence the flush before the thread stops for good.
      std::puts("stuck");
      std::fflush(stdout);
      // Never returns to GTK's loop, so whatever ends this process when its display goes away has
      // to work without the main thread. The loop is there because pause() returns after a handled
      // signal.
      for (;;) ::pause();
    });
    return stuck.run();
  }
  App app({.app_id = kAppId, .args = args});
  // A second probe sets up the same handlers as the main run. What differs is that its on_ready
  // must not be reached, as the first process is already running under this id.
  bool second_probe = args.size() > 1 && args[1] == "--second-probe";

  // From here to `steps`, state shared by the handlers and steps below, which hold it by
  // reference. It lives in main's frame because that frame lasts until app.run() has returned.
  std::promise<SecondStart> second_start;
  // Kinds from any window, in order and without a label. The drop and close steps ask only whether
  // a kind has occurred so far.
  std::vector<WindowEvent::Kind> events;
  std::vector<FocusLoss> focus_lost;  // the windows that reported losing the focus, in order
  GlobalShortcuts shortcuts;
  std::unique_ptr<Tray> tray;
  Steps steps;

  // One command for each way a reply can end: at once, from another thread, not at all, as an
  // error, and as bytes. The page steps check what each looks like in JavaScript.
  app.set_command_handler([&app](const CommandCall& call, Reply& reply) {
    if (call.command == "echo") {
      reply.ok(call.args_json);
    } else if (call.command == "later") {
      // The reply is moved into the thread, so the handler can return while the page's promise
      // stays open; destroying it here unanswered would reject the promise, as "drop" shows.
      std::thread([r = std::move(reply)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r.ok("\"later\"");
      }).detach();
    } else if (call.command == "drop") {
      // left unanswered on purpose
    } else if (call.command == "fail") {
      reply.err(R"({"code":"internal","detail":"x"})");
    } else if (call.command == "bytes") {
      // The length is given because the first byte is zero; built from the literal alone, the
      // string would be empty. The page expects to read 0, 1 and 255.
      reply.ok_bytes(std::string("\0\x01\xff", 3));
    } else if (call.command == "emit-me") {
      reply.ok("null");
      // Emitting from a thread checks that an event may start off the main thread. The page adds
      // its listener before it invokes this command, so the event can't arrive too early.
      std::thread([&app] { (void)app.emit("main", "smoke://event", R"({"b":1,"a":"x"})"); }).detach();
    } else {
      // False tells the shell that the command isn't known, which the page sees as the rejection
      // "unknown command: nope".
      return false;
    }
    return true;
  });
  app.set_frame_scheme_handler([](const SchemeRequest& request) {
    SchemeResponse response;
    response.headers = {{"Content-Type", "text/html; charset=utf-8"},
                        {"Content-Security-Policy", "default-src 'none'; script-src 'unsafe-inline'"}};
    // The response starts out as 404, so anything but a GET of "/" keeps that status and an empty
    // body.
    if (request.method == "GET" && request.path == "/") {
      response.status = 200;
      response.body = kFramePage;
    }
    return response;
  });
  // Records first, then decides. Closing "main" is turned into hiding it, which the close step
  // relies on; other windows close as usual.
  app.on_window_event([&events, &focus_lost](Window& window, WindowEvent& event) {
    events.push_back(event.kind);
    if (event.kind == WindowEvent::Kind::focus_lost) focus_lost.push_back({window.label(), Clock::now()});
    if (event.kind == WindowEvent::Kind::close_requested && window.label() == "main") {
      event.prevent_close();
      window.hide();
    }
  });
  // A promise takes one value, so this fits exactly one second start per run, the one made by the
  // second step.
  app.on_second_start([&second_start](App&, const SecondStart& start) { second_start.set_value(start); });

  app.on_ready([&](App& app) {
    // Reached by a second probe only if it was not handed over to the running app. It then quits
    // with 1, which the second step would see as the child's status.
    if (second_probe) {
      check(false, "second start became primary");
      app.quit(1);
      return;
    }
    auto made = app.create_window({"main", "Smoke", app_url("index.html"), 1000, 700, 720, 480});
    check(made.ok(), "main window made");
    // Labels identify windows, so the refusal must leave the first "main" in place; the steps
    // below look it up by that label.
    auto again = app.create_window({"main", "Smoke", app_url("index.html")});
    check(!again.ok(), "a second window with the same label is refused");

    // Polls the page itself: each round runs script in it and waits for the result, then tries
    // again after 100 ms. On a timeout the chain still goes on, so the later checks report too.
    steps.add("load", [&app](std::function<void()> next) {
      auto started = Clock::now();
      auto poll = std::make_shared<std::function<void()>>();
      *poll = [&app, started, next, poll] {
        js(app, "main", "return document.readyState === 'complete' && !!window.zqv;",
           [&app, started, next, poll](std::string got) {
             if (got == "true") {
               check(true, "page loaded with the bridge");
               return next();
             }
             if (Clock::now() - started > std::chrono::seconds(15)) {
               check(false, "page loaded with the bridge", got);
               return next();
             }
             after(100, *poll);
           });
      };
      (*poll)();
    });
    // The page turns the reply into text, which js() then encodes again, so the expected value is
    // JSON within JSON. Having b before a shows that the arguments passed through without being
    // sorted.
    expect_js(steps, app, "command reply keeps key order",
              "return JSON.stringify(await window.zqv.invoke('echo', {b: 1, a: 2}));", R"("{\"b\":1,\"a\":2}")");
    expect_js(steps, app, "reply from a worker thread", "return await window.zqv.invoke('later');", "\"later\"");
    expect_js(steps, app, "unanswered reply rejects",
              "try { await window.zqv.invoke('drop'); return 'resolved'; } catch (e) { return e; }",
              "\"the command ended without a reply\"");
    expect_js(steps, app, "unknown command rejects",
              "try { await window.zqv.invoke('nope'); return 'resolved'; } catch (e) { return e; }",
              "\"unknown command: nope\"");
    expect_js(steps, app, "error value rejects",
              "try { await window.zqv.invoke('fail', {}); return 'resolved'; } catch (e) { return e.code; }",
              "\"internal\"");
    expect_js(
        steps, app, "byte reply is an ArrayBuffer",
        "const b = await window.zqv.invoke('bytes'); return (b instanceof ArrayBuffer) + ' ' + [...new Uint8Array(b)];",
        "\"true 0,1,255\"");
    // The promise settles either way: after 3 seconds it resolves to "timeout", so a lost event
    // fails the check instead of stopping the chain.
    expect_js(steps, app, "event from a worker thread reaches the page",
              "return await new Promise((resolve) => {"
              "  const off = window.zqv.listen('smoke://event', (p) => { off(); resolve(JSON.stringify(p)); });"
              "  window.zqv.invoke('emit-me'); setTimeout(() => resolve('timeout'), 3000); });",
              R"("{\"b\":1,\"a\":\"x\"}")");
    // Assigning to a frozen property throws in strict code and is ignored otherwise, so the error
    // is swallowed and the check looks at what `invoke` still is.
    expect_js(steps, app, "bridge object is frozen",
              "try { window.zqv.invoke = null; } catch (e) {} return typeof window.zqv.invoke;", "\"function\"");
    expect_js(steps, app, "app scheme serves the page with its policy",
              "const r = await fetch('/index.html'); return r.status + ' ' + r.headers.get('content-type') + ' ' +"
              "  (r.headers.get('content-security-policy') || '').startsWith(\"default-src 'self'\");",
              "\"200 text/html; charset=utf-8 true\"");
    expect_js(steps, app, "app scheme answers 404 for an unknown file",
              "return (await fetch('/no-such-file.js')).status;", "404");
    // Sets the flag to false first, so the result tells whether the added script ran and not
    // whether the name exists.
    expect_js(steps, app, "main policy refuses inline script",
              "window.__inlineRan = false; const s = document.createElement('script');"
              "s.textContent = 'window.__inlineRan = true'; document.head.appendChild(s);"
              "await new Promise((r) => setTimeout(r, 100)); return window.__inlineRan;",
              "false");
    // Messages can arrive in any order, so they are sorted before joining. The origin at the end
    // shows that the top window stayed on the app's page despite the frame's attempt to move it.
    expect_js(
        steps, app, "a frame cannot use the bridge, read the page or move it",
        "const seen = [];"
        "window.addEventListener('message', (e) => { if (e.data && e.data.smoke) seen.push(e.data.smoke); });"
        "const f = document.createElement('iframe'); f.src = 'zqvframe://localhost/'; document.body.appendChild(f);"
        "await new Promise((r) => setTimeout(r, 1500));"
        "seen.sort(); return seen.join(' | ') + ' | ' + location.origin;",
        "\"bridge refused | parent unreadable | app://localhost\"");
    // Sent from the app's own page, so the made-up token is what sets this request apart from a
    // proper call.
    expect_js(steps, app, "a call without the page's token is refused",
              "const r = await fetch('/.bridge/call', { method: 'POST',"
              "  body: JSON.stringify({ cmd: 'echo', args: '{}', token: 'guess' }) });"
              "return r.status + ' ' + (await r.text());",
              "\"403 forbidden\"");
    // A refused window.open returns null, which String() turns into "null". The wait gives the
    // navigation time to happen if it were allowed, after which the origin would differ.
    expect_js(steps, app, "the page cannot leave the app or open windows",
              "const w = window.open('https://example.com/'); location.href = 'https://example.com/';"
              "await new Promise((r) => setTimeout(r, 700)); return String(w) + ' ' + location.origin;",
              "\"null app://localhost\"");

    // The window is made hidden and then brought up by focus(). It is hidden again at the end but
    // not destroyed, since the focus step uses it.
    steps.add("quick", [&app](std::function<void()> next) {
      WindowOptions quick{"quick", "Smoke", app_url("index.html?view=quick"), 640, 150};
      quick.resizable = false;
      quick.decorated = false;
      quick.always_on_top = true;
      quick.skip_taskbar = true;
      quick.centered = true;
      quick.visible = false;
      auto made = app.create_window(quick);
      check(made.ok() && !(*made)->is_visible(), "hidden quick window made");
      (*made)->center();
      (*made)->focus();
      // The size is read after a short wait, because the window is mapped and sized through the
      // main loop and the X server, not within focus().
      after(300, [&app, next] {
        Window* q = app.window("quick");
        int w = 0, h = 0;
        gtk_window_get_size(q->impl().window, &w, &h);
        check(q->is_visible() && w == 640 && h == 150, "quick window shown at 640x150",
              std::to_string(w) + "x" + std::to_string(h));
        q->hide();
        check(!q->is_visible(), "quick window hidden");
        next();
      });
    });

    steps.add("focus", [&app, &focus_lost](std::function<void()> next) {
      // Needs a window manager (run.sh starts openbox when it is installed).
      Window* q = app.window("quick");
      // Without the quick window or a window manager the step passes on without a check. Running
      // SMOKE_ONLY=focus alone has that effect, as the quick step makes the window.
      if (!q || !run_quietly("pgrep -x openbox")) return next();
      q->center();
      q->focus();
      when_ready(
          [&app] { return app.window("quick")->is_active(); }, std::chrono::seconds(15),
          [&app, &focus_lost, next](bool active) {
            check(active, "quick window takes the focus");
            GtkWidget* quick = GTK_WIDGET(app.window("quick")->impl().window);
            // A loss the window takes back within the delay, as GTK reports
            // one: out and in again before the main loop runs on, so that no
            // load can stretch it past the delay.
            size_t before = focus_lost.size();
            // Both events are handed over within this one callback, so no timer can run between
            // them. The shell must drop the pending report when the focus comes back.
            send_focus_change(quick, false);
            send_focus_change(quick, true);
            // Well past the delay: a timer never fires early, and the
            // delay's own timer was set first.
            after(500, [&app, &focus_lost, next, before, quick] {
              check(reports_of(focus_lost, "quick", before) == 0, "a short focus loss is not reported");
              // A real loss, to the main window through the window manager,
              // however long that takes: reported once, and only after the
              // delay since GTK told the window.
              auto lost_at = std::make_shared<Clock::time_point>();
              // Notes when GTK itself tells the window of the loss. It returns FALSE so that the
              // signal goes on to other handlers, and it must be connected before "main" takes the
              // focus.
              gulong watch = g_signal_connect(quick, "focus-out-event",
                                              G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer at) -> gboolean {
                                                *static_cast<Clock::time_point*>(at) = Clock::now();
                                                return FALSE;
                                              }),
                                              lost_at.get());
              // Counting starts here, so reports from earlier in the run can't satisfy the wait
              // below.
              size_t from = focus_lost.size();
              app.window("main")->focus();
              when_ready(
                  [&focus_lost, from] { return reports_of(focus_lost, "quick", from) > 0; }, std::chrono::seconds(15),
                  [&app, &focus_lost, next, from, quick, watch, lost_at](bool reported) {
                    // The handler has a bare pointer to `lost_at`, which this closure keeps alive;
                    // disconnecting it first means it can't fire after that memory is gone.
                    g_signal_handler_disconnect(quick, watch);
                    // A time still at zero means that GTK never signalled a loss. `waited` then
                    // stays 0, and the check fails instead of passing on a meaningless difference.
                    bool seen = reported && *lost_at != Clock::time_point{};
                    auto waited = seen ? first_report(focus_lost, "quick", from) - *lost_at : Clock::duration{};
                    check(seen && waited >= std::chrono::milliseconds(100), "a focus loss is reported after the delay",
                          std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count()) +
                              " ms after it");
                    // A second report would arrive after the first, so the count is taken again
                    // 500 ms later and must still be 1.
                    after(500, [&app, &focus_lost, next, from] {
                      size_t reports = reports_of(focus_lost, "quick", from);
                      check(reports == 1, "losing the focus is reported once", std::to_string(reports) + " reports");
                      app.window("quick")->hide();
                      next();
                    });
                  });
            });
          });
    });

    steps.add("shortcut", [&app, &shortcuts](std::function<void()> next) {
      auto pressed = std::make_shared<int>(0);
      auto added = shortcuts.add("CommandOrControl+Shift+Space", [pressed] { ++*pressed; });
      check(added.ok(), "global shortcut registered", added.ok() ? "" : added.error().message());
      // Written differently from the first accelerator, but both become "<Control><Shift>space",
      // so this also covers the comparison by normalised form.
      check(!shortcuts.add("Ctrl+Shift+Space", [] {}).ok(), "the same shortcut twice is refused");
      if (!added.ok() || !run_quietly("command -v xdotool")) return next();
      // xdotool itself can take a while to start on a loaded machine: each
      // check waits for its key press to have been sent.
      auto typed = std::make_shared<std::future<bool>>(
          std::async(std::launch::async, [] { return run_quietly("xdotool key ctrl+shift+space"); }));
      // The wait ends with the first press, not with xdotool. `typed` is captured because the
      // future of std::async waits for its task when destroyed; dropped earlier, it would hold up
      // the main loop that has to receive the key.
      when_ready([pressed] { return *pressed > 0; }, std::chrono::seconds(15),
                 [&shortcuts, pressed, typed, next](bool) {
                   check(*pressed == 1, "shortcut press reaches the app", std::to_string(*pressed) + " presses");
                   (void)shortcuts.remove_all();
                   auto again = std::make_shared<std::future<bool>>(
                       std::async(std::launch::async, [] { return run_quietly("xdotool key ctrl+shift+space"); }));
                   // Here no press is expected, so the wait is for xdotool to end. The further 500
                   // ms leave time for a press that was wrongly still grabbed to arrive.
                   when_ready([again] { return again->wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              std::chrono::seconds(15),
                              [pressed, next](bool) {
                                after(500, [pressed, next] {
                                  check(*pressed == 1, "removed shortcut no longer fires");
                                  next();
                                });
                              });
                 });
    });

    steps.add("dialog", [&app](std::function<void()> next) {
      if (!run_quietly("command -v xdotool")) return next();
      // Called from a worker, which waits for the user's answer while the main loop stays free to
      // show the dialog and take the key.
      auto answer = std::make_shared<std::future<bool>>(std::async(std::launch::async, [&app] {
        return show_message_dialog(app, {"Smoke dialog", "Continue?", "Go", std::string("Cancel")});
      }));
      after(700, [answer, next] {
        // On its own thread because "xdotool --sync" waits for the window manager, and the dialog
        // needs the main loop meanwhile.
        std::thread([] { run_quietly(focus_window_command("Smoke dialog") + " && xdotool key Escape"); }).detach();
        auto started = Clock::now();
        auto poll = std::make_shared<std::function<void()>>();
        *poll = [answer, next, started, poll] {
          // Asked with a zero timeout so that the main loop never blocks; get() follows once the
          // answer is there, and only once, as it empties the future.
          if (answer->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            check(answer->get() == false, "dialog from a worker answers Cancel on Escape");
            return next();
          }
          if (Clock::now() - started > std::chrono::seconds(5)) {
            check(false, "dialog from a worker answers Cancel on Escape", "no answer");
            return next();
          }
          after(100, *poll);
        };
        (*poll)();
      });
    });

    steps.add("file", [&app](std::function<void()> next) {
      if (!run_quietly("command -v xdotool")) return next();
      FileDialogOptions options;
      options.mode = FileDialogOptions::Mode::save_file;
      options.title = "Smoke save";
      options.folder = g_get_home_dir();
      options.file_name = "saved.txt";
      options.filters = {{"Text", {"*.txt"}}};
      // The options are copied into the worker, because this step returns long before the dialog
      // is answered.
      auto answer = std::make_shared<std::future<std::optional<std::string>>>(
          std::async(std::launch::async, [&app, options] { return show_file_dialog(app, options); }));
      std::thread([] {
        // Waits for the dialog to exist, gives it time to fill in the folder and name, then
        // presses Return to accept them. The answer should therefore be the home folder plus
        // "/saved.txt".
        run_quietly("xdotool search --sync --name '^Smoke save$' && sleep 0.7 && " +
                    focus_window_command("Smoke save") + " && xdotool key Return");
      }).detach();
      auto started = Clock::now();
      auto poll = std::make_shared<std::function<void()>>();
      *poll = [answer, next, started, poll] {
        if (answer->wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
          auto path = answer->get();
          std::string want = std::string(g_get_home_dir()) + "/saved.txt";
          check(path && *path == want, "save dialog answers the chosen path", path ? *path : "cancelled");
          return next();
        }
        if (Clock::now() - started > std::chrono::seconds(8)) {
          check(false, "save dialog answers the chosen path", "no answer");
          return next();
        }
        after(100, *poll);
      };
      (*poll)();
    });

    steps.add("tray", [&tray](std::function<void()> next) {
      // Refused by its contents, not by a missing tray, which the exact error message makes sure
      // of.
      auto bad = Tray::create(
          {kAppId, "not a png", "Smoke"}, {}, [](const std::string&) {}, [] {});
      check(!bad.ok() && bad.error().message() == "tray icon is a PNG", "tray refuses an icon that is not a PNG");
      auto made = Tray::create(
          {kAppId, png_bytes(), "Smoke"}, {{"open", "Open"}, TrayItem::line(), {"status", "50%", false}},
          [](const std::string&) {}, [] {});
      check(made.ok(), "tray made without a tray host");
      if (made.ok()) {
        // Moved into main's variable so that the tray outlives this step; it stays up while the
        // later steps run.
        tray = std::move(*made);
        // Changing an item that exists succeeds, and an unknown id is refused. The calls after
        // this have no result to check and just have to run through.
        check(tray->set_item_label("status", "60%") && !tray->set_item_label("nope", "x"),
              "tray item text changes in place");
        tray->set_menu({{"quit", "Quit"}});
        tray->set_title("3");
        tray->set_tooltip("3 unread");
      }
      next();
    });

    steps.add("notify", [](std::function<void()> next) {
      auto started = Clock::now();
      auto shown = notify("Smoke", "Title", "Body");
      auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
      // Either outcome passes, shown or not; what counts is that the call doesn't hold up the main
      // thread for 3 seconds or more.
      check(took < 3000, "notification returns quickly",
            (shown.ok() ? "shown" : shown.error().message()) + " in " + std::to_string(took) + " ms");
      check(!open_url("file:///etc/passwd").ok(), "only web, mail and phone addresses are opened");
      next();
    });

    steps.add("reveal", [](std::function<void()> next) {
      auto shown = std::make_shared<std::string>();
      serve_file_manager(shown);
      // The space and the # have to be escaped in a file address, giving "a%20file%20%231.txt".
      // Left as it is, the # would start a fragment and cut the name short.
      std::string path = std::string(g_get_home_dir()) + "/a file #1.txt";
      g_file_set_contents(path.c_str(), "x", 1, nullptr);
      // From a worker: the stand-in answers on this main loop.
      auto done = std::make_shared<std::future<zqv::Result<void>>>(
          std::async(std::launch::async, [path] { return reveal_in_file_manager(path); }));
      after(1000, [done, shown, path, next] {
        bool ready = done->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        // `ready` comes first so that get() is not called on an unfinished future, which would
        // block the loop that has to answer it.
        check(ready && done->get().ok() && *shown == uri, "reveal asks the file manager to show the item", *shown);
        g_free(uri);
        check(!reveal_in_file_manager("relative/path").ok(), "reveal refuses a relative path");
        next();
      });
    });

    steps.add("second", [&app, &second_start, &args](std::function<void()> next) {
      // Starts this same binary, so the arguments handed over should be three: the program,
      // "--second-probe" and "--hidden".
      std::string command = "'" + args[0] + "' --second-probe --hidden";
      auto child = std::make_shared<std::future<int>>(
          std::async(std::launch::async, [command] { return std::system(command.c_str()); }));
      auto started = Clock::now();
      auto poll = std::make_shared<std::function<void()>>();
      auto received = std::make_shared<std::future<SecondStart>>(second_start.get_future());
      *poll = [child, received, next, started, poll] {
        bool got = received->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        bool ended = child->wait_for(std::chrono::seconds(0)) == std::future_status::ready;
        // Waits for both sides: the arguments arriving here and the child having ended. Either may
        // come first.
        if (got && ended) {
          SecondStart start = received->get();
          char cwd[4096];
          bool args_ok = start.args.size() == 3 && start.args[1] == "--second-probe" && start.args[2] == "--hidden";
          // The child inherits this process's working folder through std::system, so the folder it
          // hands over should equal getcwd() here.
          check(args_ok && start.cwd == getcwd(cwd, sizeof cwd), "second start hands its arguments and folder over");
          check(child->get() == 0, "second start exits 0");
          return next();
        }
        if (Clock::now() - started > std::chrono::seconds(10)) {
          check(false, "second start hands its arguments and folder over", "timed out");
          return next();
        }
        after(100, *poll);
      };
      (*poll)();
    });

    // The script has Xvfb write its display number to a file, starts the stuck probe there and
    // waits for its "stuck" line; a probe that dies before that gives exit 3. It then kills the X
    // server and looks 50 times, 0.1 s apart, whether the probe is gone: exit 0 if so, otherwise
    // it kills the probe and exits 1.
    steps.add("display", [&args](std::function<void()> next) {
      // An app whose main thread is stuck, on a display of its own that then goes away.
      const std::string script =
          "cd \"$(mktemp -d)\" && { Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp 3>display 2>/dev/null & x=$!; "
          "} && "
          "until [ -s display ]; do sleep 0.1; done && "
          "{ DISPLAY=:$(cat display) '" +
          args[0] +
          "' --stuck-probe >out 2>&1 & p=$!; } && "
          "until grep -q stuck out; do kill -0 $p || exit 3; sleep 0.1; done && kill -9 $x && "
          "for i in $(seq 50); do kill -0 $p 2>/dev/null || exit 0; sleep 0.1; done; kill -9 $p; exit 1";
      auto child = std::make_shared<std::future<int>>(std::async(std::launch::async, [script] {
        // The script contains single quotes around the program's path and is itself put in single
        // quotes, hence the escaping.
        return std::system(("bash -c '" + shell_quoted_inner(script) + "'").c_str());
      }));
      auto poll = std::make_shared<std::function<void()>>();
      *poll = [child, next, poll] {
        if (child->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return after(100, *poll);
        // This is the raw status from std::system, so on Linux the script's exit 1 shows as 256.
        const int status = child->get();
        check(status == 0, "an app with a stuck main thread ends within 5 s of its display going away",
              "status " + std::to_string(status));
        next();
      };
      (*poll)();
    });

    steps.add("drop", [&app, &events, &args](std::function<void()> next) {
      if (!run_quietly("command -v xdotool")) return next();
      // The name has a space, so the check also covers turning the address of the drag back into a
      // plain path.
      std::string file = std::string(g_get_home_dir()) + "/dropped file.txt";
      g_file_set_contents(file.c_str(), "x", 1, nullptr);
      gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
      // The trailing & lets std::system return at once while the drag source keeps running as a
      // separate process.
      std::string command = "'" + args[0] + "' --drag-source '" + uri + "' &";
      g_free(uri);
      std::system(command.c_str());
      Window* main = app.window("main");
      // Moved clear of the drag source's corner. At 200,150 and 1000 by 700 the window covers
      // 500,400, where the mouse button is let go.
      gtk_window_move(main->impl().window, 200, 150);
      main->focus();
      // The listener is in place before the drag starts, because the xdotool thread is launched
      // from this script's callback. The page cancels "dragover", without which a web page does
      // not accept a drop.
      js(app, "main",
         "window.__drops = []; window.zqv.listen('zqv://drop', (p) => window.__drops.push(p));"
         "document.addEventListener('dragover', (e) => e.preventDefault());"
         "document.addEventListener('drop', (e) => e.preventDefault()); return true;",
         [&app, &events, next, file](std::string) {
           std::thread([] {
             // Separate commands: chained after "search", xdotool would send the
             // clicks to that window as synthetic events instead of real ones.
             run_quietly(
                 "xdotool search --sync --name '^Smoke drag source$' windowmove 0 0 && sleep 1 && "
                 "xdotool mousemove 60 60 sleep 0.3 mousedown 1 sleep 0.2 mousemove 80 80 sleep 0.2 "
                 "mousemove 300 300 sleep 0.3 mousemove 500 400 sleep 0.5 mouseup 1");
           }).detach();
           // Waits on the drop itself (the window event and the page's
           // listener), not on a fixed time: under load the drag can take long.
           const auto started = Clock::now();
           auto poll = std::make_shared<std::function<void()>>();
           *poll = [&app, &events, next, file, started, poll] {
             js(app, "main", "return JSON.stringify(window.__drops || null);",
                [&app, &events, next, file, started, poll](std::string got) {
                  const bool seen =
                      std::find(events.begin(), events.end(), WindowEvent::Kind::files_dropped) != events.end();
                  // Still waiting looks like "[]", and a page that has lost its list like "null",
                  // each in the quotes that js() leaves around a string.
                  const bool heard = got != "\"[]\"" && got != "\"null\"";
                  // Keeps polling until both sides have heard of the drop. After 30 seconds it
                  // falls through, and the checks below report whichever is missing.
                  if ((!seen || !heard) && Clock::now() - started < std::chrono::seconds(30)) {
                    after(100, *poll);
                    return;
                  }
                  check(seen, "dropped files reach the window-event handler");
                  // A second report would come right after the first: read again a little later.
                  after(300, [&app, next, file] {
                    js(app, "main", "return JSON.stringify(window.__drops || null);", [next, file](std::string got) {
                      // The page returns a string of JSON, which js() encodes once more, so each
                      // inner quote appears with a backslash. A second report would add another
                      // object to the array and break the match.
                      const std::string want = "\"[{\\\"paths\\\":[\\\"" + file + "\\\"]}]\"";
                      check(got == want, "the page hears of the drop once", got);
                      next();
                    });
                  });
                });
           };
           after(500, *poll);
         });
    });

    steps.add("close", [&app, &events](std::function<void()> next) {
      Window* main = app.window("main");
      // Asks as a close button would, so the window can refuse, unlike gtk_widget_destroy. GTK
      // delivers the request from its main loop, hence the wait before looking.
      gtk_window_close(main->impl().window);
      after(200, [&app, &events, next] {
        bool asked = std::find(events.begin(), events.end(), WindowEvent::Kind::close_requested) != events.end();
        Window* main = app.window("main");
        // The lookup comes first: a window that had really closed could be gone from the app, and
        // is_visible() needs one to ask.
        check(asked && main && !main->is_visible(), "a prevented close keeps the window");
        next();
      });
    });

    // Added steps don't run until here. When the list is used up, the result so far becomes the
    // exit code that app.run() should return.
    steps.run([&app] { app.quit(failures == 0 ? 0 : 1); });
  });

  int code = app.run();
  // A second probe that was handed over leaves here with the code run() gave, without a summary
  // line that would mix with the first process's output.
  if (second_probe) return code;
  // This check can itself raise `failures`, so the return value below is worked out anew instead
  // of reusing `code`.
  check(code == (failures == 0 ? 0 : 1), "run returns the exit code given to quit");
  std::printf("%s: %d failed\n", failures ? "SMOKE FAILED" : "SMOKE PASSED", failures);
  return failures == 0 ? 0 : 1;
}
