#!/usr/bin/env python3
"""End-to-end checks of how the app starts, and of how it ends with its
display, each with an app of its own in one private session:

- the README's run command (scripts/run) starts the app and its page loads;
- the executable started directly, without ZQV_CODEX_APP_SERVER, finds the
  agent the project's setup installed and reaches "Agent ready"; so does the
  command of its own autostart entry;
- a copy of the app away from its build folder, with no agent anywhere, says
  on the page what is missing and how to install it;
- a page whose web process is killed comes back; killed again within a
  minute, the window shows a message with a Reload button;
- the display going away ends the app within seconds, even with a worker
  waiting on an open dialog (on a display of the check's own);
- with an XEmbed system tray and no StatusNotifier host the tray icon docks
  once, a left click on it shows the window and a right click opens its menu;
  with a StatusNotifier host the item registers there instead, and the
  XEmbed icon docks once the host is gone;
- the app outlives its XEmbed tray, ended with TERM or KILL, and its icon
  docks in the tray that comes next;
- without a session bus, or with a bus of its own, a second start on the
  same data folder hands itself to the running app and ends;
- a start that can't run (too long to hand over, not answered, a folder in
  the way of the lock or the socket) says why in a message;
- the GGUF file chooser opens with its title, once cancelled and once
  answered with a file;
- none of these starts and dialogs printed a Gdk-CRITICAL.

Run by the CTest test desktop_start_e2e inside scripts/e2e-session:
    e2e_start.py path/to/quorlin ARTIFACTS
"""

import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from e2e_agent import visible_window_named
from e2e_driver import Driver, child_processes, close_with_alt_f4, end_process, expect, is_gone, report, screenshot_display, screenshot_page, wait_for
from e2e_tray_ends import end_trays

APP = os.path.realpath(sys.argv[1])
ARTIFACTS = os.path.realpath(sys.argv[2])
HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
BUILD = os.path.dirname(os.path.dirname(os.path.dirname(APP)))  # build/apps/desktop/quorlin
LOG = os.path.join(ARTIFACTS, "app.log")
SYSTEM_TRAY = os.environ.get("ZQV_E2E_SYSTEM_TRAY") or os.path.join(BUILD, "zqv-shell", "zqv_fake_system_tray")
WATCHER = os.path.join(BUILD, "zqv-shell", "zqv_fake_status_notifier_watcher")

_catalogs = {}


def text(key, lang="en"):
    """The interface text of a catalog key."""
    if lang not in _catalogs:
        with open(os.path.join(ROOT, "frontend", "locales", f"{lang}.json"), encoding="utf-8") as f:
            _catalogs[lang] = json.load(f)
    value = _catalogs[lang]
    for part in key.split("."):
        value = value[part]
    return value


def codex_version():
    with open(os.path.join(ROOT, "scripts", "peers", "package.json"), encoding="utf-8") as f:
        return json.load(f)["dependencies"]["@openai/codex"]


def clean_environment():
    """The session's environment as a sign-in would give it: none of the
    app's own variables, nothing pointing at the agent."""
    return {k: v for k, v in os.environ.items() if not k.startswith("ZQV_")}


def use_environment(env):
    os.environ.clear()
    os.environ.update(env)


def page_text(d):
    return d.script("return document.body ? document.body.innerText : '';") or ""


def log_text():
    with open(LOG, errors="replace") as f:
        return f.read()



class App:
    """The app started through WebKitWebDriver with a given environment."""

    def __init__(self, binary, env):
        use_environment(env)
        self.driver = Driver(binary, LOG)
        self.driver.start_app()

    def close(self):
        """Runs the clean-ups the check deferred, then ends the app."""
        for failure in self.driver.run_cleanups():
            print(f"clean-up failed: {failure}", flush=True)
        try:
            self.driver.close()
        except Exception:
            pass


# ---- checks -------------------------------------------------------------------

def check_run_command_starts_the_app():
    """scripts/run (what `make run` runs after setup) builds and starts the
    app, which ends once its page has loaded."""
    env = dict(clean_environment(), ZQV_EXIT_WHEN_LOADED="1", ZQV_BUILD_DIR=BUILD)
    started = subprocess.run([os.path.join(ROOT, "scripts", "run")], env=env, capture_output=True, text=True,
                             timeout=300, stdin=subprocess.DEVNULL)
    with open(LOG, "a") as f:
        f.write(started.stdout + started.stderr)
    expect(started.returncode == 0, f"scripts/run ended with {started.returncode}: {started.stderr[-2000:]}")
    expect("the window's page has loaded" in started.stderr, "the app never said its page had loaded")


def agent_answers(d):
    """A request of the page's own kind reaches the agent and its reply comes back."""
    source = """
      const done = arguments[arguments.length - 1];
      const id = 'e2e-ready-' + Date.now();
      const stop = window.zqv.listen('codex://line', (line) => {
        const message = JSON.parse(line);
        if (message.id === id) done(message);
      });
      window.zqv.invoke('codex_send', {line: JSON.stringify({id, method: 'thread/list', params: {limit: 1}})})
        .catch((e) => done({error: String(e)}));
      setTimeout(() => done({error: 'no reply'}), 10000);
    """
    reply = d.call("POST", "/execute/async", {"script": source, "args": []})
    return reply if "result" in reply else None


def check_started_directly_reaches_ready():
    """The executable alone, as the README names it, finds the agent and
    the conversation page reaches "Agent ready"; its autostart entry starts
    it the same way."""
    app = App(APP, clean_environment())
    try:
        d = app.driver
        wait_for("the agent's answer", lambda: agent_answers(d), timeout=90)
        screenshot_page(d, os.path.join(ARTIFACTS, "started-directly.png"))
        expect(d.invoke("login_item_set", {"on": True}) == ("ok", None), "login_item_set failed")
        entry = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", "ai.marrowby.quorlin.desktop")
        with open(entry) as f:
            exec_line = [line[5:] for line in f.read().splitlines() if line.startswith("Exec=")][0]
        expect(d.invoke("login_item_set", {"on": False}) == ("ok", None), "login_item_set off failed")
    finally:
        app.close()

    # The entry's command, in the sign-in's environment: its page attaches to an agent that starts.
    command = shlex.split(exec_line)
    expect(command[-1] == "--hidden" and os.path.realpath(command[-2]) == APP, f"the entry runs {exec_line!r}")
    before = len(log_text())
    with open(LOG, "a") as out:
        login = subprocess.Popen(command, env=clean_environment(), stdout=out, stderr=out, stdin=subprocess.DEVNULL)
    try:
        launched = wait_for("the agent started by the autostart entry's app",
                            lambda: "app-server #1 launched" in log_text()[before:]
                            or "could not be launched" in log_text()[before:], timeout=90)
        expect(launched and "could not be launched" not in log_text()[before:],
               "the app started at sign-in found no agent")
    finally:
        login.terminate()
        login.wait(timeout=30)


def path_without_codex():
    folders = [p for p in os.environ.get("PATH", "").split(":") if p and not os.path.exists(os.path.join(p, "codex"))]
    return ":".join(folders)


def check_missing_agent_is_named():
    """A copy of the app outside its build folder, with no agent anywhere:
    the page names what is missing and how to install it, without a path,
    and the conversation list doesn't wait for it."""
    folder = tempfile.mkdtemp(prefix="quorlin-copy-")
    try:
        source = os.path.dirname(APP)
        for name in ("quorlin", "libquorlin-window.so", "libquorlin-documents.so"):
            shutil.copy2(os.path.join(source, name), folder)
        copy = os.path.join(folder, "quorlin")
        app = App(copy, dict(clean_environment(), PATH=path_without_codex()))
        try:
            d = app.driver
            sentence = text("problem.agentMissing").replace("{version}", codex_version())
            alert = wait_for("the missing agent's sentence",
                             lambda: d.script("const a = document.querySelector('[role=alert]');"
                                              "return a ? a.innerText : null;"), timeout=60)
            expect(sentence in alert, f"the page says {alert!r}")
            # (The first-run screen may name the folder llama-server goes in: the agent's sentence names none.)
            expect(folder not in alert and "codex-app-server" not in page_text(d), "the page shows the agent's path")
            expect(text("chat.list.loading") not in page_text(d), "the conversation list waits for the agent")
            screenshot_page(d, os.path.join(ARTIFACTS, "agent-missing.png"))
        finally:
            app.close()
        expect("no Codex agent found (looked at " in log_text(), "the log doesn't say where the agent was looked for")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def page_back(d):
    def ready():
        return d.script("return document.readyState === 'complete' && !!window.zqv && "
                        "document.getElementById('root').children.length > 0;")
    wait_for("the page to come back", ready, timeout=60)
    wait_for("the page's text", lambda: text("app.nav.chat") in page_text(d), timeout=30)


def kill_web_process(app_pid):
    pids = wait_for("the page's web process", lambda: child_processes(app_pid, "WebKitWebProcess"), timeout=20)
    for pid in pids:
        os.kill(pid, signal.SIGKILL)


def attached_again(since):
    """The page called the agent's relay again: it loaded and its script runs."""
    return wait_for("the page to attach to the agent again",
                    lambda: "client 1 attaches" in log_text()[since:], timeout=60)


def check_crashed_page_comes_back():
    """The page's web process killed: the page loads again and attaches to the
    back end, which kept its state; killed again within a minute: a message
    with a Reload button, which brings the page back. (The driver's session
    ends with the first web process, so the app is watched from outside.)"""
    app = App(APP, clean_environment())
    d = app.driver
    page_back(d)
    pid = d.app_pid()
    try:
        before = len(log_text())
        kill_web_process(pid)
        attached_again(before)
        expect("reloading the main window's page" in log_text()[before:], "the log doesn't tell of the reload")
        time.sleep(2)
        screenshot_display(os.path.join(ARTIFACTS, "page-reloaded.png"))

        before = len(log_text())
        kill_web_process(pid)
        title = text("app.crash.title")
        window = wait_for("the message of a page that keeps crashing", lambda: visible_window_named(title),
                          timeout=30)
        screenshot_display(os.path.join(ARTIFACTS, "page-crash-message.png"))
        # Its one button has the focus.
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=10)
        subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
        wait_for("the message to close", lambda: not visible_window_named(title), timeout=20)
        attached_again(before)
        time.sleep(2)
        screenshot_display(os.path.join(ARTIFACTS, "page-reloaded-again.png"))
    finally:
        app.close()
        if not is_gone(pid):
            os.kill(pid, signal.SIGKILL)
            wait_for("the app to end", lambda: is_gone(pid), timeout=10)


class PrivateDisplay:
    """An Xvfb of the check's own, so that its end leaves the session's display alone."""

    def __init__(self):
        read, write = os.pipe()
        self.process = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x900x24",
                                         "-nolisten", "tcp"], pass_fds=[write], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            self.name = ":" + f.readline().strip()

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)


def check_display_gone_ends_the_app():
    """With a worker waiting on an open confirmation, the display goes away:
    the app is gone within a few seconds, its agent with it."""
    display = PrivateDisplay()
    app = None
    pid = None
    try:
        app = App(APP, dict(clean_environment(), DISPLAY=display.name))
        d = app.driver
        page_back(d)
        pid = d.app_pid()
        d.script("window.zqv.invoke('runtime_call', {method: 'setModelsDir', params: {path: '/tmp'}, lang: 'en'});"
                 "return true;")
        wait_for("the confirmation", lambda: visible_window_named(text("confirm.modelsDir.title")), timeout=30)
        display.end()
        wait_for("the app to end", lambda: is_gone(pid), timeout=8)
    finally:
        display.end()
        if pid and not is_gone(pid):
            os.kill(pid, signal.SIGKILL)
        if app:
            app.close()


def visible_windows():
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                          capture_output=True, text=True).stdout.split()


def windows_named(title):
    return [w for w in visible_windows()
            if subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout.rstrip("\n")
            == title]


def window_width(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", window], capture_output=True, text=True).stdout
    sizes = [line.split()[-1] for line in out.splitlines() if "Geometry:" in line]
    return int(sizes[0].split("x")[0]) if sizes else 0


def main_window():
    """The visible main window: the app's one window at least 720 pixels wide."""
    return next((w for w in visible_windows() if window_width(w) >= 720), None)


def close_to_tray():
    close_with_alt_f4(main_window)


def click_tray_icon(button):
    subprocess.run(["xdotool", "mousemove", "12", "12", "click", str(button)], check=True, timeout=10)


def check_tray_without_status_notifier_host():
    """A desktop whose tray is an XEmbed one (zqv_fake_system_tray), with no
    StatusNotifier host: the icon docks once; a right click opens the menu
    beside it, whose first item ("Open") shows the window closed to the
    tray and whose "Quick ask" opens the quick-ask box; a left click shows
    the window without opening the menu."""
    folder = tempfile.mkdtemp(prefix="zqv-e2e-tray-")
    docked_log = os.path.join(folder, "docked")
    tray = subprocess.Popen([SYSTEM_TRAY, docked_log], stdin=subprocess.DEVNULL)
    app = None

    def docked():
        with open(docked_log) as f:
            return f.read().split()

    def menu_from_right_click():
        shown = len(visible_windows())
        click_tray_icon(3)
        wait_for("the tray menu", lambda: len(visible_windows()) > shown)

    try:
        wait_for("the system tray", lambda: os.path.exists(docked_log))
        app = App(APP, clean_environment())
        page_back(app.driver)
        wait_for("the tray icon to dock", docked, timeout=20)
        time.sleep(2)  # an icon made again would have docked by now
        expect(len(docked()) == 1, f"the tray icon docked {len(docked())} times")

        close_to_tray()
        menu_from_right_click()
        screenshot_display(os.path.join(ARTIFACTS, "tray-menu-xembed.png"))
        subprocess.run(["xdotool", "key", "Down", "Return"], check=True, timeout=10)
        wait_for("the main window from the menu's first item", main_window)

        close_to_tray()
        hidden = len(visible_windows())
        click_tray_icon(1)
        wait_for("the main window after a left click", main_window)
        time.sleep(1)  # a menu opened by the click would show by now
        expect(len(visible_windows()) == hidden + 1,
               f"a left click showed {len(visible_windows()) - hidden} windows, not only the main one")

        boxes = len(windows_named("Quorlin"))
        menu_from_right_click()
        # The menu's items: "Open Quorlin", "Quick ask...", ...
        subprocess.run(["xdotool", "key", "Down", "Down", "Return"], check=True, timeout=10)
        wait_for("the quick-ask box", lambda: len(windows_named("Quorlin")) > boxes, timeout=20)
    finally:
        if app:
            app.close()
        tray.terminate()
        tray.wait(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)


def check_tray_follows_status_notifier_host():
    """A desktop with a StatusNotifier host (zqv_fake_status_notifier_watcher)
    and an XEmbed tray as well: the item registers with the host's watcher
    and no XEmbed icon docks; once the watcher is gone the icon docks in the
    XEmbed tray, and a watcher that comes back has the item register again."""
    folder = tempfile.mkdtemp(prefix="zqv-e2e-host-")
    docked_log = os.path.join(folder, "docked")
    watcher_log = os.path.join(folder, "items")
    tray = subprocess.Popen([SYSTEM_TRAY, docked_log], stdin=subprocess.DEVNULL)
    watcher = None
    app = None

    def lines(path):
        with open(path) as f:
            return f.read().split("\n")[:-1]

    def start_watcher():
        process = subprocess.Popen([WATCHER, watcher_log], stdin=subprocess.DEVNULL)
        wait_for("the StatusNotifier watcher", lambda: os.path.exists(watcher_log))
        return process

    try:
        wait_for("the system tray", lambda: os.path.exists(docked_log))
        watcher = start_watcher()
        app = App(APP, clean_environment())
        page_back(app.driver)
        wait_for("the item to register", lambda: lines(watcher_log), timeout=20)
        expect(lines(watcher_log)[0].endswith(" /StatusNotifierItem/ai_marrowby_quorlin"),
               f"the watcher was told {lines(watcher_log)!r}")
        time.sleep(2)  # an XEmbed icon made at the start would have docked by now
        expect(lines(docked_log) == [], "the XEmbed icon docked while a host shows the item")

        watcher.terminate()
        watcher.wait(timeout=10)
        os.remove(watcher_log)
        wait_for("the XEmbed icon once the host is gone", lambda: lines(docked_log), timeout=20)
        watcher = start_watcher()
        wait_for("the item to register again", lambda: lines(watcher_log), timeout=20)
    finally:
        if app:
            app.close()
        for process in (watcher, tray):
            if process:
                process.terminate()
                process.wait(timeout=10)
        shutil.rmtree(folder, ignore_errors=True)


def docked_icons(docked_log):
    with open(docked_log) as f:
        return f.read().split()


def check_tray_icon_outlives_its_tray():
    """The XEmbed tray ends under the icon: ended with TERM and with KILL it
    gives the icon's window back, as a real tray does; one that leaves the
    window out of its save-set takes it along, here four times (three of them
    killed one to two seconds after the icon docked, e2e_tray_ends.py). Each
    time the app lives on and its icon docks in the tray that comes next,
    where a left click on it still shows the window."""
    folder = tempfile.mkdtemp(prefix="zqv-e2e-tray-gone-")
    app = App(APP, clean_environment())
    d = app.driver
    d.defer("the trays' folder", shutil.rmtree, folder, True)

    def start_tray(name, flags):
        docked_log = os.path.join(folder, name)
        tray = subprocess.Popen([SYSTEM_TRAY, docked_log, *flags], stdin=subprocess.DEVNULL)
        d.defer(f"the tray {name}", end_process, tray)
        wait_for("the system tray", lambda: os.path.exists(docked_log))
        with_icon = wait_for("the tray icon to dock", lambda: docked_icons(docked_log), timeout=30)
        expect(len(with_icon) == 1, f"the icon docked {len(with_icon)} times in the tray {name}")
        return tray

    try:
        page_back(d)
        pid = d.app_pid()
        end_trays(SYSTEM_TRAY, pid, LOG, 3)
        ends = [("gives the window back", [], signal.SIGTERM), ("gives the window back", [], signal.SIGKILL),
                ("takes the window along", ["--without-save-set"], signal.SIGKILL)]
        tray = start_tray("tray-0", ends[0][1])
        for number, (kind, _, ending) in enumerate(ends):
            tray.send_signal(ending)
            tray.wait(timeout=10)
            time.sleep(2)  # an X error would have ended the app by now
            expect(not is_gone(pid), f"the app ended with its tray, which {kind} ({ending.name})")
            following = ends[number + 1][1] if number + 1 < len(ends) else []
            tray = start_tray(f"tray-{number + 1}", following)
        close_to_tray()
        click_tray_icon(1)
        wait_for("the main window after a left click on the icon docked again", main_window)
        screenshot_display(os.path.join(ARTIFACTS, "tray-icon-docked-again.png"))
    finally:
        app.close()


def without_session_bus():
    return {k: v for k, v in clean_environment().items() if k != "DBUS_SESSION_BUS_ADDRESS"}


def start_again(command, env):
    """A start from the person's side: what it printed and how it ended."""
    started = subprocess.run(command, env=env, capture_output=True, text=True, timeout=90,
                             stdin=subprocess.DEVNULL)
    with open(LOG, "a") as f:
        f.write(started.stdout + started.stderr)
    return started


def check_one_copy_without_a_session_bus():
    """The app started without a session bus, then again on the same data
    folder: the second start ends at once and the first shows its window. A
    start with a session bus of its own does the same, one with --hidden
    leaves the window hidden, and a tool role still runs as a process of its
    own in the same data folder."""
    env = without_session_bus()
    app = App(APP, env)
    try:
        d = app.driver
        page_back(d)
        pid = d.app_pid()
        expect("no session bus: " in log_text(), "the app started with a session bus")
        went = "this start went to it"

        close_to_tray()
        hidden = start_again([APP, "--hidden"], env)
        expect(hidden.returncode == 0 and went in hidden.stderr,
               f"a start with --hidden ended with {hidden.returncode}: {hidden.stderr[-1000:]}")
        time.sleep(1)  # a window shown by it would be up by now
        expect(main_window() is None, "a start with --hidden showed the window")

        second = start_again([APP], env)
        expect(second.returncode == 0 and went in second.stderr,
               f"the second start ended with {second.returncode}: {second.stderr[-1000:]}")
        wait_for("the first copy's window, shown for the second start", main_window)

        close_to_tray()
        own_bus = start_again(["dbus-run-session", "--", APP], env)
        expect(own_bus.returncode == 0 and went in own_bus.stderr,
               f"a start with a bus of its own ended with {own_bus.returncode}: {own_bus.stderr[-1000:]}")
        wait_for("the first copy's window, shown for the start with its own bus", main_window)

        role = start_again([APP, "--schedule"], env)
        expect(role.returncode == 0 and went not in role.stderr,
               f"the schedule role ended with {role.returncode}: {role.stderr[-1000:]}")
        expect(not is_gone(pid), "the first copy ended")
        screenshot_display(os.path.join(ARTIFACTS, "second-start-without-bus.png"))
    finally:
        app.close()


def data_folder():
    return os.path.join(os.environ["HOME"], ".marrowby", "app")


def refused_start(command, env, lang, shot):
    """A start that ends without running the app, as a person sees it: its
    message, titled in `lang`, shown, photographed and closed. What it
    printed and how it ended."""
    started = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               stdin=subprocess.DEVNULL)
    try:
        window = wait_for("the start's message", lambda: visible_window_named(text("app.start.title", lang)),
                          timeout=90)
        time.sleep(0.5)  # drawn by now
        screenshot_display(os.path.join(ARTIFACTS, shot))
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, timeout=10)
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
        output, errors = started.communicate(timeout=30)
    finally:
        if started.poll() is None:
            started.kill()
            started.wait()
    with open(LOG, "a") as f:
        f.write(output + errors)
    return started.returncode, errors


def check_refused_start_says_why():
    """A start that can't run says why in a message, in the page's language:
    one too long to hand over (the running copy is fine), one the running
    copy doesn't answer (it is stopped; in Korean), and, with the app ended,
    one blocked by a folder where the data folder's lock belongs, and a
    second start blocked by a folder where the socket belongs, whose first
    start runs and keeps the folder to itself."""
    env = clean_environment()
    app = App(APP, env)
    d = app.driver
    lang_file = os.path.join(data_folder(), "ui-lang")
    d.defer("the saved language", lambda: os.path.exists(lang_file) and os.remove(lang_file))
    try:
        page_back(d)
        pid = d.app_pid()
        code, said = refused_start([APP, *(["y" * 120 * 1024] * 8)], env, "en", "start-too-long.png")
        expect(code == 1 and "too long to hand over" in said and "end that copy" not in said,
               f"the over-long start ended with {code}: {said[-600:]}")
        expect(not is_gone(pid), "the first copy ended")

        with open(lang_file, "w") as f:
            f.write("ko\n")
        os.kill(pid, signal.SIGSTOP)
        d.defer("the stopped first copy", os.kill, pid, signal.SIGCONT)
        code, said = refused_start([APP], env, "ko", "start-not-answered-ko.png")
        expect(code == 1 and "didn't take this start" in said, f"the start ended with {code}: {said[-600:]}")
        os.kill(pid, signal.SIGCONT)
    finally:
        app.close()

    lock = os.path.join(data_folder(), "instance.lock")
    os.remove(lock)
    os.mkdir(lock)
    try:
        code, said = refused_start([APP], env, "en", "start-lock-in-the-way.png")
        expect(code == 1 and lock in said, f"the start with a folder at the lock ended with {code}: {said[-600:]}")
    finally:
        os.rmdir(lock)

    socket_path = os.path.join(data_folder(), "instance.sock")
    os.mkdir(socket_path)
    try:
        with open(LOG, "a") as out:
            first = subprocess.Popen([APP], env=env, stdout=out, stderr=out, stdin=subprocess.DEVNULL)
        try:
            wait_for("the first start to keep the folder", lambda: "later starts can't reach this copy" in log_text(),
                     timeout=60)
            code, said = refused_start([APP], env, "en", "start-socket-in-the-way.png")
            expect(code == 1 and socket_path in said,
                   f"the start with a folder at the socket ended with {code}: {said[-600:]}")
            expect(first.poll() is None, "the first start ended")
        finally:
            end_process(first, timeout=30)
    finally:
        os.rmdir(socket_path)


def window_picture(window):
    """The window's pixels as they are on the display."""
    return subprocess.run(["import", "-window", window, "rgb:-"], capture_output=True, timeout=30).stdout


def settled_picture(window):
    """The window's pixels once two pictures in a row are the same."""
    pictures = [window_picture(window)]

    def settled():
        pictures.append(window_picture(window))
        return pictures[-1] == pictures[-2]
    wait_for("the window to settle", settled, timeout=30, interval=0.2)
    return pictures[-1]


def check_file_chooser_answered():
    """The GGUF file chooser, titled in the page's language, answered twice:
    cancelled with Escape (no model added) and given a file by its path (a
    file that is not a GGUF model is refused with its problem)."""
    folder = tempfile.mkdtemp(prefix="chooser-")
    not_a_model = os.path.join(folder, "notes.gguf")
    with open(not_a_model, "w") as f:
        f.write("not a model\n")
    app = App(APP, clean_environment())
    try:
        d = app.driver
        title = text("picker.modelFile")
        for answer in ("cancel", "file"):
            d.script("window.__e2ePicked = null;"
                     "window.zqv.invoke('pick_model_file').then(v => { window.__e2ePicked = ['ok', v]; },"
                     " e => { window.__e2ePicked = ['err', e]; }); return true;")
            window = wait_for("the file chooser", lambda: visible_window_named(title), timeout=30)
            screenshot_display(os.path.join(ARTIFACTS, f"file-chooser-{answer}.png"))
            subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, timeout=10)
            if answer == "cancel":
                subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
            else:
                # A typed "/" opens the chooser's location field with the path. The
                # field takes the focus on the key's press and is made when it is
                # next drawn: the key is held until it shows, as a person's key is.
                # A release sent at once reached the field unmade (GTK's own
                # "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT'"), and on
                # a busy machine the rest of the path went to the file list.
                before = settled_picture(window)
                subprocess.run(["xdotool", "keydown", "slash"], check=True, timeout=10)
                try:
                    wait_for("the location field", lambda: window_picture(window) != before, timeout=30)
                finally:
                    subprocess.run(["xdotool", "keyup", "slash"], check=True, timeout=10)
                subprocess.run(["xdotool", "type", "--delay", "20", not_a_model[1:]], check=True, timeout=30)

            def answered():
                # Return opens the typed path, once the field holds it.
                if answer == "file" and visible_window_named(title):
                    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
                return d.script("return window.__e2ePicked")
            picked = wait_for("the chooser's answer", answered, timeout=30, interval=1.0)
            expected = ["ok", None] if answer == "cancel" else "notGguf"
            got = picked if answer == "cancel" else (picked[1] or {}).get("code")
            expect(got == expected, f"the chooser answered {picked!r} when {answer}led")
            wait_for("the chooser to close", lambda: not visible_window_named(title))
        # The dialog's end is where the assertion was printed: give it its turn of the loop.
        expect(d.script("return 1 + 1") == 2, "the page stopped answering after the chooser")
    finally:
        app.close()
        shutil.rmtree(folder, ignore_errors=True)


def check_no_start_printed_a_gdk_critical():
    """Every app the checks above started (the run command, directly, at
    sign-in, without an agent, with a crashing page, with an XEmbed tray,
    with its tray ending, without a session bus, with a file chooser) wrote
    no GLib or GTK assertion (a "...-CRITICAL **" line) to its output."""
    found = [line for line in log_text().splitlines() if "-CRITICAL **" in line]
    expect(not found, "the app printed: " + " | ".join(found[:3]))


CHECKS = [check_run_command_starts_the_app, check_started_directly_reaches_ready, check_missing_agent_is_named,
          check_crashed_page_comes_back, check_display_gone_ends_the_app, check_tray_without_status_notifier_host,
          check_tray_follows_status_notifier_host, check_tray_icon_outlives_its_tray,
          check_one_copy_without_a_session_bus, check_refused_start_says_why, check_file_chooser_answered,
          check_no_start_printed_a_gdk_critical]


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    open(LOG, "wb").close()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    passed = failed = 0
    session = dict(os.environ)
    only = [n for n in os.environ.get("ZQV_E2E_ONLY", "").split(",") if n]
    try:
        for check in CHECKS:
            if only and check.__name__.removeprefix("check_") not in only:
                continue
            use_environment(session)
            name = check.__name__.removeprefix("check_")
            started = time.monotonic()
            try:
                check()
                print(f"ok    {name} ({time.monotonic() - started:.1f} s)", flush=True)
                passed += 1
            except Exception as error:
                print(f"FAIL  {name}: {error}", flush=True)
                failed += 1
    finally:
        end_process(wm)
    return report(passed, failed, ARTIFACTS)


if __name__ == "__main__":
    sys.exit(main())
