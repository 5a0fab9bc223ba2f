#!/usr/bin/env python3
"""Driving the desktop app through WebKitWebDriver: the W3C calls the
end-to-end checks and the start-up benchmark need. Standard library only."""

import json
import os
import socket
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures"))
from loopback import free_ports, start_on_free_ports, wait_until_serving  # noqa: E402


class Failed(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failed(message)


def wait_for(what, probe, timeout=60.0, interval=0.1):
    """Polls probe() until it returns a true value; returns that value. The
    default wait is long enough for a machine loaded many times over: a wait
    only takes that long when something is wrong."""
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            last = probe()
            if last:
                return last
        except (Failed, urllib.error.URLError, OSError) as error:
            last = error
        time.sleep(interval)
    raise Failed(f"timed out waiting for {what} (last: {last!r})")


def process_stats():
    """(pid, program, the fields of /proc/<pid>/stat after the program's
    name) of every process still there when read."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        yield int(entry), stat[stat.index("(") + 1:stat.rindex(")")], stat.rsplit(")", 1)[1].split()


def child_processes(pid, name):
    """The pids of `pid`'s children whose program is `name` (as /proc keeps
    it: its first 15 characters)."""
    return [child for child, comm, fields in process_stats() if int(fields[1]) == pid and comm == name[:15]]


def end_process(process, timeout=10):
    """Ends a child process: asked first, killed when it doesn't end within
    `timeout` seconds."""
    if process.poll() is None:
        process.terminate()
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def is_gone(pid):
    """Whether process `pid` has ended (or is a zombie waiting for its parent)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


class LoopbackFixture:
    """A fake service from scripts/fixtures on a free loopback port. It is
    given a port file (and, with `log`, a request log) in a folder of its
    own, which goes when it stops."""

    def __init__(self, what, script, *args, log=False):
        self.folder = tempfile.mkdtemp(prefix="zqv-e2e-fixture-")
        port_file = os.path.join(self.folder, "port")
        self.log_path = os.path.join(self.folder, "requests.log") if log else None
        argv = [sys.executable, script, *args, port_file] + ([self.log_path] if log else [])
        self.process = subprocess.Popen(argv, stdin=subprocess.DEVNULL)

        def port():
            expect(self.process.poll() is None, f"{what} ended with {self.process.returncode}")
            if os.path.exists(port_file):
                with open(port_file) as f:
                    words = f.read().split()
                    return words[0] if words else None
            return None

        self.origin = f"http://127.0.0.1:{wait_for(what, port)}"

    def logged_requests(self):
        """The requests the fake wrote to its log, one JSON object a line."""
        if not self.log_path or not os.path.exists(self.log_path):
            return []
        with open(self.log_path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)


def free_port():
    return free_ports(1)[0]


class HeldPort:
    """A loopback port bound without listening: connections to it are
    refused, and nothing else is given it while it is held (one picked and
    let go could be serving another test by then). A server of the checks'
    own that binds with SO_REUSEADDR, as the fixtures do, can still listen
    on it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def close(self):
        self.sock.close()


class Driver:
    """A WebKitWebDriver process and the W3C calls the checks need."""

    def __init__(self, app, log_path, target=None):
        """With `target` ("127.0.0.1:PORT") the driver attaches to an app that
        already runs with --automation and WEBKIT_INSPECTOR_SERVER at that
        address, instead of starting one."""
        self.app = app
        self.target = target
        self.log = open(log_path, "ab")
        self.session = None
        self.cleanups = []
        # run_check starts the app again after a failed check.
        self.fresh_start_after_failure = False
        attach = [f"--target={target}"] if target else []

        def ready():
            try:
                return self.request("GET", "/status").get("ready")
            except (Failed, ValueError, AttributeError):
                return False  # not the driver's answer: someone else's server

        def start(ports):
            # The driver ends at once when another test took its port first.
            self.port = ports[0]
            self.process = subprocess.Popen(
                ["WebKitWebDriver", f"--port={self.port}", *attach], stdout=self.log, stderr=self.log,
                stdin=subprocess.DEVNULL)
            return wait_until_serving(self.process, ready, limit=60)

        start_on_free_ports(1, start)

    def request(self, method, path, body=None, timeout=30):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as response:
                return json.loads(response.read() or b"{}").get("value")
        except urllib.error.HTTPError as error:
            detail = error.read().decode(errors="replace")
            raise Failed(f"{method} {path}: HTTP {error.code} {detail}") from None

    def start_app(self):
        options = {"binary": self.app, "args": ["--automation"]}
        caps = {"capabilities": {"alwaysMatch": {} if self.target else {"webkitgtk:browserOptions": options}}}
        self.session = self.request("POST", "/session", caps, timeout=60)["sessionId"]
        wait_for("the page and its bridge",
                 lambda: self.script("return document.readyState === 'complete' && !!window.zqv"))

    def end_app(self):
        pid = self.app_pid()
        try:
            self.request("DELETE", f"/session/{self.session}")
        except Failed:
            pass  # the driver ends the app even when it answers "no such window"
        self.session = None
        if pid:
            wait_for("the app to exit", lambda: not os.path.exists(f"/proc/{pid}") or is_zombie(pid))

    def call(self, method, path, body=None):
        return self.request(method, f"/session/{self.session}{path}", body)

    def defer(self, what, undo, *args):
        """Registers the clean-up of something the running check made (a task,
        a notice, an account, a setting): `run_check` calls `undo(*args)` once
        the check has ended, passed or failed, last registered first, so that
        no later check inherits it."""
        self.cleanups.append((what, undo, args))

    def run_cleanups(self):
        """Runs the deferred clean-ups; the ones that failed, as texts."""
        failures = []
        while self.cleanups:
            what, undo, args = self.cleanups.pop()
            try:
                undo(*args)
            except Exception as error:
                failures.append(f"{what}: {error}")
        return failures

    def script(self, source, *args):
        return self.call("POST", "/execute/sync", {"script": source, "args": list(args)})

    def find(self, xpath):
        """The elements an XPath expression selects, as W3C element references."""
        return self.call("POST", "/elements", {"using": "xpath", "value": xpath})

    def click(self, element):
        self.call("POST", f"/element/{element_id(element)}/click", {})

    def press(self, element):
        """Clicks the element once it can take the click: enabled, in the
        middle of the view (clear of the bars at its edges) and no longer
        moving. The click goes to a place on the screen; while the page still
        lays out, as it may for long on a busy machine, that place can hold
        something else by the time the click arrives."""
        last = [None]

        def settled():
            box = self.script("const e = arguments[0];"
                              "e.scrollIntoView({block: 'center'});"
                              "const r = e.getBoundingClientRect();"
                              "return e.disabled ? null : [r.x, r.y, r.width, r.height];", element)
            steady = box is not None and box == last[0]
            last[0] = box
            return steady

        wait_for("the element to be enabled and at rest", settled, interval=0.2)
        self.click(element)

    def type(self, element, text):
        """Types into the element with real key events, as a person would."""
        self.call("POST", f"/element/{element_id(element)}/value", {"text": text})

    def replace_text(self, element, text):
        """Puts `text` in place of the field's value and waits until the page
        holds exactly it. A bare clear can go unseen by the page's own state
        when the machine is busy; select-all and delete are real key events."""
        def holds_text():
            return self.call("GET", f"/element/{element_id(element)}/property/value") == text

        for _ in range(3):
            self.call("POST", f"/element/{element_id(element)}/clear", {})
            self.type(element, "\ue009a\ue000\ue003")  # Ctrl+A, release, Backspace
            self.type(element, text)
            try:
                wait_for("the field to hold the typed text", holds_text, timeout=5)
                return
            except Failed:
                pass
        raise Failed(f"the field never held {text!r}")

    def paste_text(self, element, text):
        """Puts `text` in the field as one input, as a paste does: for a text
        far too long to type key by key."""
        self.script("const [field, value] = arguments;"
                    "Object.getOwnPropertyDescriptor(Object.getPrototypeOf(field), 'value').set.call(field, value);"
                    "field.dispatchEvent(new Event('input', {bubbles: true})); return true;", element, text)

    def text(self, element):
        return self.call("GET", f"/element/{element_id(element)}/text")

    def texts(self, xpath):
        """The rendered texts of what `xpath` selects, found and read in one
        step: a streaming conversation draws its messages again while they
        are read, and an element found in one call can be gone by the next."""
        return self.script(
            "const found = document.evaluate(arguments[0], document, null,"
            " XPathResult.ORDERED_NODE_SNAPSHOT_TYPE, null);"
            "return Array.from({length: found.snapshotLength},"
            " (_, i) => found.snapshotItem(i).innerText.trim());", xpath)

    def invoke(self, command, args=None):
        """Calls a command through the page's bridge; returns ("ok"|"err", value)."""
        # The value travels back as JSON text, so its key order survives.
        source = ("const done = arguments[arguments.length - 1];"
                  "window.zqv.invoke(arguments[0], arguments[1])"
                  ".then(v => done(['ok', JSON.stringify(v)]), e => done(['err', JSON.stringify(e)]));")
        kind, text = self.call("POST", "/execute/async", {"script": source, "args": [command, args or {}]})
        return kind, None if text is None else json.loads(text)

    def screenshot(self):
        """The page's window as the display shows it, as PNG bytes. Taken from
        the X server: on a software GL renderer the app draws without GPU
        compositing, and WebKit's own snapshot then waits for a composited
        frame that never comes."""
        size = self.script("return [window.outerWidth, window.outerHeight]")
        listed = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.app_pid())],
                                capture_output=True, text=True, timeout=30).stdout.split()
        window = next((w for w in listed if window_size(w) == tuple(size)), listed[0] if listed else "root")
        shot = subprocess.run(["import", "-window", window, "png:-"], capture_output=True, timeout=30)
        if shot.returncode != 0 or not shot.stdout:
            raise Failed(f"no screenshot of window {window}: {shot.stderr.decode(errors='replace')[-300:]}")
        return shot.stdout

    def app_pid(self):
        """The app process the driver started (its child)."""
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    with open(f"/proc/{entry}/stat") as f:
                        fields = f.read().rsplit(")", 1)[1].split()
                    with open(f"/proc/{entry}/cmdline", "rb") as f:
                        argv0 = f.read().split(b"\0")[0].decode(errors="replace")
                except OSError:
                    continue
                if int(fields[1]) == self.process.pid and os.path.realpath(argv0) == self.app:
                    return int(entry)
        return None

    def close(self):
        if self.session:
            self.end_app()
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


def window_size(window):
    """An X window's (width, height), from xdotool."""
    shown = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window],
                           capture_output=True, text=True, timeout=30).stdout
    values = dict(line.split("=", 1) for line in shown.splitlines() if "=" in line)
    return int(values.get("WIDTH", 0)), int(values.get("HEIGHT", 0))


def close_with_alt_f4(main_window):
    """The person's Alt+F4 on the window `main_window()` finds, until it is
    gone. The window manager closes the window it holds focused, and on a
    loaded machine the activation can lose a race with its own focus
    handling: a press that reached no window is pressed again, as a person
    would, once the window is still there."""
    window = wait_for("the main window", main_window)
    for wait in (15, 45):
        subprocess.run(["xdotool", "windowactivate", "--sync", str(window)], check=False, timeout=30)
        subprocess.run(["xdotool", "key", "alt+F4"], check=True, timeout=30)
        try:
            return wait_for("the main window to hide", lambda: main_window() is None, timeout=wait)
        except Failed:
            window = main_window()
            if window is None:
                return True  # hidden after all, only late
            if wait == 45:
                raise
            print(f"the main window was still shown {wait} s after Alt+F4: pressed again", flush=True)


def element_id(element):
    return element[ELEMENT_KEY]


def is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True


def bind(check, *more):
    """`check` as a check of the driver alone, given `more` after the driver,
    keeping its name (ZQV_E2E_ONLY picks checks by name)."""
    def run(d):
        check(d, *more)
    run.__name__ = check.__name__
    return run


def run_check(driver, check, artifacts, *args, audit=None):
    """Runs one check, prints its outcome and, when it fails, saves a
    screenshot of the window as failed-<name>.png and, for a driver that
    asks for it, starts the app afresh (a failed check may leave a question
    waiting, a dialog open or the window hidden). Then come the clean-ups
    the check deferred, whatever its outcome, and `audit(driver)`, which
    undoes and names what the check still left behind: that fails the check
    that left it, not the next one. True when all of it passed."""
    name = check.__name__.removeprefix("check_")
    started = time.monotonic()
    problems = []
    try:
        check(driver, *args)
    except Exception as error:
        problems.append(str(error))
        try:
            png = driver.screenshot()
            with open(os.path.join(artifacts, f"failed-{name}.png"), "wb") as f:
                f.write(png)
        except Exception:
            pass
        if driver.fresh_start_after_failure:
            try:
                driver.end_app()
                driver.start_app()
            except Exception as error:
                problems.append(f"the app could not be started again: {error}")
    undone = driver.run_cleanups()
    if undone:
        problems.append("its clean-up failed: " + "; ".join(undone))
    if audit:
        try:
            left = audit(driver)
        except Exception as error:
            left = [f"(the look for it failed: {error})"]
        if left:
            problems.append("it left behind " + ", ".join(left))
    if not problems:
        print(f"ok    {name} ({time.monotonic() - started:.1f} s)", flush=True)
        return True
    print(f"FAIL  {name}: {'; '.join(problems)}", flush=True)
    return False


def screenshot_page(d, path):
    """The page once painted (a blank one compresses to a few kilobytes)."""
    png = wait_for("a painted page", lambda: (lambda p: p if len(p) > 10_000 else None)(
        d.screenshot()))
    with open(path, "wb") as f:
        f.write(png)


def screenshot_display(path):
    """The whole display, native windows (dialogs, messages) included."""
    subprocess.run(["import", "-window", "root", path], check=False, timeout=30,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def report(passed, failed, artifacts):
    """The summary line; the exit status of the run."""
    print(f"{passed} passed, {failed} failed")
    if failed:
        print(f"artifacts and the app's log: {artifacts}")
    return 1 if failed else 0
