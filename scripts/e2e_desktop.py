#!/usr/bin/env python3
"""End-to-end checks of the desktop app through WebKitWebDriver.

Run by scripts/e2e inside a private session (Xvfb, D-Bus, keyring). Standard
library only. Prints one line per check and "N passed, N failed" at the end.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.parse

from e2e_addons import FakeAddonService, addon_checks
from e2e_agent import FakeImageServices, FakeModelService, agent_checks, agent_home, schedule_call
from e2e_attention import attention_checks, back_to_english, current_language, name_pictures_folder
from e2e_chats import FakeSlack, FakeTelegram, chats_checks, slack_checks, telegram_checks
from e2e_conversation import conversation_checks
from e2e_driver import Driver, Failed, close_with_alt_f4, end_process, expect, is_gone, report, run_check, screenshot_page, wait_for
from e2e_flows import flows_checks
from e2e_local import FakeRuntimePrograms, LocalModelHub, local_checks
from e2e_mail import mail_agent_checks, mail_checks, mail_env
from e2e_permissions import permission_checks
from e2e_model_checks import model_checks
from e2e_pages import pages_checks
from e2e_runtime_controls import FakeComponentCatalog, runtime_control_checks
from e2e_schedule import schedule_checks
from e2e_split_text import split_text_checks
from e2e_stream import stream_checks
from e2e_web import FakeWebOrigin, web_checks

APP = sys.argv[1]
ARTIFACTS = sys.argv[2]
TITLE = "Quorlin"


def visible_windows(name=TITLE):
    """X window ids of visible top-level windows with this exact title."""
    result = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{name}$"],
                            capture_output=True, text=True)
    return [int(w) for w in result.stdout.split()]


def window_size(window):
    out = subprocess.run(["xdotool", "getwindowgeometry", str(window)], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "Geometry:" in line:
            w, h = line.split()[-1].split("x")
            return int(w), int(h)
    return 0, 0


def main_window():
    """The visible main window: the larger one of the app's windows."""
    windows = [w for w in visible_windows() if window_size(w)[0] >= 720]
    return windows[0] if windows else None


def quick_window_visible():
    return any(window_size(w) == (640, 150) for w in visible_windows())


def main_window_active():
    """The main window holds the focus (after a submit it is raised and focused)."""
    out = subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True).stdout.split()
    return bool(out) and window_size(int(out[0])) not in ((0, 0), (640, 150))


def run_app(*args):
    return subprocess.run([APP, *args], capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)


# ---------------------------------------------------------------------------

def painted(png):
    expect(png[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG")
    return png if len(png) > 10_000 else None


def check_window_opens_with_front_end(d):
    expect(wait_for("the main window", main_window), "no visible window titled Quorlin")
    text = wait_for("the front end to render",
                    lambda: d.script("const r = document.getElementById('root') || document.body;"
                                     "return r && r.children.length > 0 ? document.body.innerText : '';"))
    expect(len(text.strip()) > 0, "the page shows no text")
    # The first frames may still be blank: a plain page compresses to a few
    # kilobytes, a rendered one to tens of them.
    png = wait_for("a painted page", lambda: painted(d.screenshot()))
    with open(os.path.join(ARTIFACTS, "main-window.png"), "wb") as f:
        f.write(png)


def check_command_round_trip(d):
    kind, info = d.invoke("app_build_info")
    expect(kind == "ok", f"app_build_info failed: {info!r}")
    expect(list(info) == ["version", "gitSha", "describe", "builtAt", "brand", "variant", "channel", "feed",
                          "summary"], f"unexpected keys {list(info)}")
    expect(info["summary"].startswith("Quorlin " + info["version"]), info["summary"])
    kind, error = d.invoke("no_such_command")
    expect(kind == "err", "an unknown command succeeded")
    kind, error = d.invoke("reveal_path", {})
    expect(kind == "err" and "path" in str(error), f"a missing argument gave {error!r}")
    # Only files dropped on the window may be read.
    kind, error = d.invoke("take_dropped_file", {"path": "/etc/hostname"})
    expect((kind, error) == ("err", "notDropped"), f"take_dropped_file gave {kind} {error!r}")
    expect(d.invoke("quick_ask_close") == ("ok", None), "quick_ask_close without a quick window failed")
    # Start at login: an autostart entry that passes --hidden.
    entry = os.path.join(os.environ["XDG_CONFIG_HOME"], "autostart", "ai.marrowby.quorlin.desktop")
    expect(d.invoke("login_item_set", {"on": True}) == ("ok", None), "login_item_set on failed")
    expect(d.invoke("login_item_get") == ("ok", True), "login_item_get is not true after enabling")
    with open(entry) as f:
        expect("--hidden" in f.read(), "the autostart entry does not pass --hidden")
    expect(d.invoke("login_item_set", {"on": False}) == ("ok", None), "login_item_set off failed")
    expect(d.invoke("login_item_get") == ("ok", False), "login_item_get is not false after disabling")


def check_frame_scheme(d):
    """An agent page in a "zqvframe" frame: ready, show, then its height."""
    source = """
      const done = arguments[arguments.length - 1];
      const frame = document.createElement('iframe');
      const seen = [];
      window.addEventListener('message', (e) => {
        if (e.source !== frame.contentWindow || !e.data) return;
        seen.push(e.data.zqvFrame);
        if (e.data.zqvFrame === 'ready') {
          frame.contentWindow.postMessage({zqvFrame: 'show', html: '<p style="height:300px">hi</p>'}, '*');
        }
        if (e.data.zqvFrame === 'height') { frame.remove(); done({seen, height: e.data.height}); }
      });
      setTimeout(() => done({seen, timeout: true}), 10000);
      frame.src = 'zqvframe://localhost/';
      document.body.appendChild(frame);
    """
    result = d.call("POST", "/execute/async", {"script": source, "args": []})
    expect(result.get("seen", [])[:1] == ["ready"] and result.get("height", 0) >= 300,
           f"the frame answered {result!r}")


def refusal_lines():
    with open(os.path.join(ARTIFACTS, "app.log"), errors="replace") as f:
        text = f.read()
    return text.count("refused a bridge call"), "[quorlin] " in text


def check_frame_cannot_call_bridge(d):
    """A script in a "zqvframe" frame doesn't know the token (and the web
    engine keeps its requests from the app's origin): its calls get no
    reply. Calls with a guessed token from the page itself are refused, and
    the refusals of one page load give one log line."""
    probe = """
      const report = (m) => parent.postMessage(Object.assign({zqvFrame: 'probe'}, m), '*');
      let parentBridge;
      try { parentBridge = typeof window.parent.zqv; } catch (e) { parentBridge = 'blocked'; }
      const base = {ownBridge: typeof window.zqv, parentBridge};
      const ask = () => fetch('app://localhost/.bridge/call', {method: 'POST',
          body: JSON.stringify({token: 'guessed', cmd: 'app_build_info', args: '{}'})})
        .then((r) => r.status === 200 ? r.text().then((t) => 'reply ' + t) : 'refused', () => 'refused');
      Promise.all([1, 2, 3].map(ask)).then((outcome) => report(Object.assign(base, {outcome})));
      setTimeout(() => report(Object.assign(base, {outcome: ['no answer']})), 5000);
    """
    source = """
      const done = arguments[arguments.length - 1];
      const html = '<p>probe</p><scr' + 'ipt>' + arguments[0] + '</scr' + 'ipt>';
      const frame = document.createElement('iframe');
      window.addEventListener('message', (e) => {
        if (e.source !== frame.contentWindow || !e.data) return;
        if (e.data.zqvFrame === 'ready') frame.contentWindow.postMessage({zqvFrame: 'show', html}, '*');
        if (e.data.zqvFrame === 'probe') { frame.remove(); done(e.data); }
      });
      setTimeout(() => done({timeout: true}), 15000);
      frame.src = 'zqvframe://localhost/';
      document.body.appendChild(frame);
    """
    before, _ = refusal_lines()
    result = d.call("POST", "/execute/async", {"script": source, "args": [probe]})
    expect(not result.get("timeout"), f"the frame's script never reported: {result!r}")
    expect(result.get("ownBridge") == "undefined", f"the frame has a bridge: {result!r}")
    expect(result.get("parentBridge") in ("blocked", "undefined"), f"the frame reached the page's bridge: {result!r}")
    expect(not any(o.startswith("reply") for o in result.get("outcome", [])), f"the frame got a reply: {result!r}")
    guessed = d.call("POST", "/execute/async", {"args": [], "script": """
      const done = arguments[arguments.length - 1];
      const ask = () => fetch('/.bridge/call', {method: 'POST',
          body: JSON.stringify({token: 'guessed', cmd: 'app_build_info', args: '{}'})})
        .then(async (r) => r.status + ' ' + await r.text());
      Promise.all([1, 2, 3].map(ask)).then(done, (e) => done(String(e)));"""})
    expect(guessed == ["403 forbidden"] * 3, f"calls with a guessed token answered {guessed!r}")
    time.sleep(0.5)
    after, logged = refusal_lines()
    expect(after - before == 1 or not logged, f"{after - before} refusals logged for one page load")


def drop_on_main_window(uri):
    """Drags `uri` from a window of its own onto the middle of the main window
    and lets go, as a person dropping a link or a file from a file manager."""
    source = subprocess.Popen([os.environ["ZQV_E2E_DRAG_SOURCE"], "--drag-source", uri],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Separate commands: chained after "search", xdotool would send the
        # clicks to that window as synthetic events instead of real ones.
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Smoke drag source$", "windowmove", "0", "0"],
                       check=True, timeout=30, stdout=subprocess.DEVNULL)
        geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(main_window())],
                                  capture_output=True, text=True, timeout=10).stdout
        at = dict(line.split("=", 1) for line in geometry.split())
        x, y = int(at["X"]) + int(at["WIDTH"]) // 2, int(at["Y"]) + int(at["HEIGHT"]) // 2
        subprocess.run(["xdotool", "mousemove", "60", "60", "sleep", "0.3", "mousedown", "1", "sleep", "0.2",
                        "mousemove", "80", "80", "sleep", "0.2", "mousemove", str(x - 100), str(y - 100), "sleep",
                        "0.3", "mousemove", str(x), str(y), "sleep", "0.5", "mouseup", "1"], check=True, timeout=30)
        wait_for("the drag to end", lambda: source.poll() is not None, timeout=30)
    finally:
        if source.poll() is None:
            source.kill()
        source.wait(timeout=10)


def check_window_keeps_its_page_for_a_dropped_link(d):
    """A link dropped on the window is loaded in its top frame: one to another
    file of the app's origin (one of the page's own scripts, a file that
    isn't there, the origin's root) leaves the page where it was, its state
    and its bridge with it, instead of a blank window no key brings back; the
    page's own navigation there is held back the same way. So does a dropped
    "zqvframe:" or "data:" link, or the page's own address, which would load
    the page again with none of its state. A file dropped afterwards still
    reaches the page."""
    own_script = d.script("return document.querySelector('script[src]').src;")
    expect(own_script.startswith("app://localhost/"), f"the page's script is at {own_script!r}")
    page = d.script("return location.href;")

    def kept(address, how):
        # The load is stopped before it replaces the page.
        time.sleep(1)
        wait_for(f"the page after {address!r} {how}",
                 lambda: d.script("return document.readyState === 'complete' && !!window.zqv && location.href")
                 == page, timeout=30)
        expect(d.script("return window.__e2eKept") == address, f"the page was loaded again after {address!r} {how}")
        kind, info = d.invoke("app_build_info")
        expect(kind == "ok" and info, f"the bridge answered {kind} {info!r} after {address!r} {how}")
        expect(d.find("//nav//button"), f"the page shows no navigation after {address!r} {how}")

    for address in (own_script, "app://localhost/no-such-file.txt", "app://localhost/"):
        d.script("window.__e2eKept = arguments[0]; return true;", address)
        drop_on_main_window(address)
        kept(address, "dropped")
        d.script("location.href = arguments[0]; return true;", address)
        kept(address, "opened by the page")
    # Addresses of the schemes the page's frames may load, and the page's own.
    for address in ("zqvframe://localhost/", "data:text/html,dropped", page):
        d.script("window.__e2eKept = arguments[0]; return true;", address)
        drop_on_main_window(address)
        kept(address, "dropped")
    screenshot_page(d, os.path.join(ARTIFACTS, "window-kept-its-page.png"))

    folder = tempfile.mkdtemp(prefix="zqv-e2e-drop-")
    d.defer("the dropped file", shutil.rmtree, folder, True)
    dropped = os.path.join(folder, "dropped note.txt")
    with open(dropped, "w") as f:
        f.write("dropped\n")
    d.script("window.__e2eDrops = []; window.zqv.listen('zqv://drop', (p) => window.__e2eDrops.push(p)); return true;")
    drop_on_main_window("file://" + urllib.parse.quote(dropped))
    drops = wait_for("the dropped file's report", lambda: d.script("return window.__e2eDrops"), timeout=30)
    expect(drops == [{"paths": [dropped]}], f"the page heard of the drop as {drops!r}")


def check_runtime_settings_reach_agent_home(d):
    """A runtime setting changed through runtime_call lands in the agent's config.toml;
    the agent's launch, which carries the shim's key, is not the page's to ask for."""
    kind, error = d.invoke("runtime_call", {"method": "codexLaunch", "params": {}})
    expect(kind == "err" and error.get("detail") == "runtime method 'codexLaunch' is not available to the UI",
           f"codexLaunch answered {kind} {error!r}")
    config = os.path.join(agent_home(d), "config.toml")
    for choice, written in (("ask", "network_access = false"), ("allow", "network_access = true")):
        result = d.invoke("runtime_call", {"method": "setCommandNetwork", "params": {"commandNetwork": choice}})
        expect(result == ("ok", None), f"setCommandNetwork {choice} answered {result!r}")
        with open(config, encoding="utf-8") as f:
            expect(written in f.read(), f"config.toml lacks {written!r} after {choice}")
    kind, status = d.invoke("runtime_call", {"method": "status", "params": {}})
    expect(kind == "ok" and status["settings"]["commandNetwork"] == "allow", f"status answered {status!r}")
    kind, error = d.invoke("runtime_call", {"method": "Status", "params": {}})
    expect(kind == "err" and error.get("code") == "badRequest", f"an unknown method answered {kind} {error!r}")


def check_prefs_survive_restart(d):
    kind, prefs = d.invoke("app_prefs_get")
    expect(kind == "ok" and len(prefs["installId"]) == 48, f"app_prefs_get gave {prefs!r}")
    # A shortcut that can't be used is refused and changes nothing.
    kind, error = d.invoke("app_prefs_set", {"next": dict(prefs, quickAskShortcut="Ctrl+Nonsense")})
    expect(kind == "err" and isinstance(error, str), f"a bad shortcut gave {kind} {error!r}")
    expect(d.invoke("app_prefs_get") == ("ok", prefs), "a refused app_prefs_set changed the preferences")
    changed = dict(prefs, loginOffered=True, autoUpdate=False)
    kind, saved = d.invoke("app_prefs_set", {"next": changed})
    expect(kind == "ok" and saved == changed, f"app_prefs_set gave {saved!r}")
    d.end_app()
    d.start_app()
    kind, again = d.invoke("app_prefs_get")
    expect(kind == "ok" and again == changed, f"after a restart the preferences are {again!r}")


def check_close_hides_window(d):
    close_with_alt_f4(main_window)
    expect(d.app_pid() is not None, "the app ended")
    kind, _ = d.invoke("app_prefs_get")  # still answering
    expect(kind == "ok", "the hidden app no longer answers")


def check_second_start(d):
    expect(main_window() is None, "the main window should be hidden before this check")
    hidden = run_app("--hidden")
    expect(hidden.returncode == 0, f"a second start with --hidden ended with {hidden.returncode}")
    time.sleep(1.0)
    expect(main_window() is None, "a second start with --hidden showed the window")
    plain = run_app()
    expect(plain.returncode == 0, f"a second start ended with {plain.returncode}: {plain.stderr}")
    wait_for("the main window to come forward", main_window)


def check_quit_app(d):
    pid = d.app_pid()
    # The app may be gone before the driver hears back: that is no failure.
    try:
        d.script("window.zqv.invoke('quit_app'); return true;")
    except Failed:
        pass
    wait_for("the app to exit", lambda: is_gone(pid), timeout=15)
    d.session = None



def check_quick_ask(d):
    d.script("window.__quickAsk = []; window.zqv.listen('zqv://quick-ask', p => window.__quickAsk.push(p));")
    main_handle = d.call("GET", "/window")
    subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=10)
    wait_for("the quick-ask window", quick_window_visible)
    handles = wait_for("a second web view", lambda: [h for h in d.call("GET", "/window/handles")
                                                     if h != main_handle])
    d.call("POST", "/window", {"handle": handles[0]})
    wait_for("the quick page's bridge", lambda: d.script("return !!window.zqv"))
    kind, result = d.invoke("quick_ask_submit", {"text": "  hello from the quick box  "})
    expect(kind == "ok", f"quick_ask_submit gave {result!r}")
    d.call("POST", "/window", {"handle": main_handle})
    got = wait_for("the question in the main view", lambda: d.script("return window.__quickAsk"))
    expect(got == ["hello from the quick box"], f"the main view received {got!r}")
    wait_for("the quick-ask window to hide", lambda: not quick_window_visible())
    # Let the main window take the focus first: a focus change still on its way
    # would otherwise hide the quick window again as soon as it shows.
    wait_for("the main window to take the focus", main_window_active)
    # The shortcut toggles: show, then hide again.
    subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=10)
    wait_for("the quick-ask window again", quick_window_visible)
    subprocess.run(["xdotool", "key", "ctrl+shift+space"], check=True, timeout=10)
    wait_for("the quick-ask window to toggle off", lambda: not quick_window_visible())


def leftovers(d):
    """What a check left behind that a later one would inherit (a task, a
    notice, a follow-up, a download, a mail account or its settings, the
    page's language), each undone; named, so that the check that left it
    fails. What checks share on purpose (the models set up, the paired
    chats) is not looked at."""
    if d.session is None:  # the app was ended on purpose
        return []
    left = []
    for task in schedule_call(d, "tasks", {})["tasks"]:
        schedule_call(d, "deleteTask", {"id": task["id"]})
        left.append(f"the task {task['name']!r}")
    unread = [n for n in schedule_call(d, "notices", {})["notices"] if not n["read"]]
    if unread:
        schedule_call(d, "markRead", {})
        left.append(f"{len(unread)} unread notice(s)")
    for followup in schedule_call(d, "list", {})["followups"]:
        if followup["state"] in ("waiting", "running"):
            schedule_call(d, "cancel", {"id": followup["id"]})
            left.append(f"the follow-up {followup['note']!r}")
    kind, status = d.invoke("runtime_call", {"method": "status", "params": {}})
    expect(kind == "ok", f"the runtime status answered {kind} {status!r}")
    download = status.get("download") or {}
    if download.get("state") in ("queued", "running"):
        d.invoke("runtime_call", {"method": "cancelDownload", "params": {}})
        left.append(f"the download of {download.get('modelId')!r}")
    kind, listed = d.invoke("mail_call", {"method": "accounts", "params": {}})
    expect(kind == "ok", f"mail_call accounts answered {kind} {listed!r}")
    for account in listed["accounts"]:
        d.invoke("mail_call", {"method": "remove", "params": {"id": account["id"]}})
        left.append(f"the mail account {account['address']!r}")
    kind, settings = d.invoke("mail_call", {"method": "settings", "params": {}})
    if kind == "ok" and settings != MAIL_SETTINGS_AT_START:
        d.invoke("mail_call", {"method": "setSettings", "params": MAIL_SETTINGS_AT_START})
        left.append(f"the mail settings {settings!r}")
    if current_language(d) != "en":
        back_to_english(d, main_window)
        left.append(f"the page in {current_language(d)!r}")
    return left


# The mail settings as the app starts with them, which every check leaves as it found them.
MAIL_SETTINGS_AT_START = None


def checks(model_service, images, hub, programs, addons, web, telegram, slack):
    without_models, with_models = model_checks(model_service, programs)
    *settings_controls, local_controls = runtime_control_checks(model_service, programs, ARTIFACTS)
    return [
        check_window_opens_with_front_end,
        *pages_checks(ARTIFACTS, programs),
        check_command_round_trip,
        check_runtime_settings_reach_agent_home,
        *without_models,
        check_frame_scheme,
        check_frame_cannot_call_bridge,
        check_window_keeps_its_page_for_a_dropped_link,
        *mail_checks(APP, ARTIFACTS, main_window),
        *schedule_checks(ARTIFACTS, main_window),
        *chats_checks(),
        check_prefs_survive_restart,
        check_quick_ask,
        *agent_checks(model_service, images),
        *flows_checks(model_service, ARTIFACTS),
        *conversation_checks(model_service, ARTIFACTS),
        *stream_checks(model_service, ARTIFACTS),
        *split_text_checks(model_service, ARTIFACTS),
        *web_checks(model_service, web, ARTIFACTS),
        *telegram_checks(model_service, web, telegram, ARTIFACTS),
        *slack_checks(model_service, slack),
        *permission_checks(model_service, images, telegram, ARTIFACTS),
        *mail_agent_checks(model_service, ARTIFACTS),
        *addon_checks(model_service, addons, ARTIFACTS),
        *settings_controls,
        *local_checks(model_service, hub, programs, ARTIFACTS),
        local_controls,
        *with_models,
        *attention_checks(model_service, ARTIFACTS, main_window),
        check_close_hides_window,
        check_second_start,
        check_quit_app,
    ]


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    # A failure's screenshot names the run it failed in, not an earlier one.
    for name in os.listdir(ARTIFACTS):
        if name.startswith("failed-") and name.endswith(".png"):
            os.remove(os.path.join(ARTIFACTS, name))
    log_path = os.path.join(ARTIFACTS, "app.log")
    open(log_path, "wb").close()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = None
    model_service = images = hub = programs = addons = web = telegram = slack = components = None
    passed = failed = 0
    try:
        model_service = FakeModelService()
        images = FakeImageServices()
        hub = LocalModelHub()
        programs = FakeRuntimePrograms()
        addons = FakeAddonService()
        web = FakeWebOrigin()
        telegram = FakeTelegram()
        slack = FakeSlack()
        components = FakeComponentCatalog()
        # The app started by the driver inherits these.
        os.environ["ZQV_TEST_MODEL_HUB"] = hub.address
        os.environ["ZQV_TEST_SERVICE_ORIGIN"] = images.origin
        os.environ.update(programs.env)
        os.environ.update(addons.env)
        os.environ["ZQV_TEST_WEB_ORIGIN"] = web.origin
        os.environ.update(telegram.env)
        os.environ.update(slack.env)
        os.environ.update(components.env)
        os.environ.update(mail_env())
        name_pictures_folder()
        driver = Driver(APP, log_path)
        driver.fresh_start_after_failure = True
        driver.start_app()
        global MAIL_SETTINGS_AT_START
        kind, MAIL_SETTINGS_AT_START = driver.invoke("mail_call", {"method": "settings", "params": {}})
        expect(kind == "ok", f"mail_call settings answered {kind} {MAIL_SETTINGS_AT_START!r}")
        # ZQV_E2E_ONLY="name,..." runs the first check (the window) and the named ones.
        only = [n for n in os.environ.get("ZQV_E2E_ONLY", "").split(",") if n]
        chosen = checks(model_service, images, hub, programs, addons, web, telegram, slack)
        if only:
            chosen = chosen[:1] + [c for c in chosen[1:] if c.__name__.removeprefix("check_") in only]
        for check in chosen:  # one failing check must not hide the others
            if run_check(driver, check, ARTIFACTS, audit=leftovers):
                passed += 1
            else:
                failed += 1
    except Exception as error:
        failed += 1
        print(f"FAIL  start: {error}", flush=True)
    finally:
        if driver:
            driver.close()
        if model_service:
            model_service.stop()
        if images:
            images.stop()
        if hub:
            hub.stop()
        if programs:
            programs.stop()
        if addons:
            addons.stop()
        if web:
            web.stop()
        if telegram:
            telegram.stop(os.path.join(ARTIFACTS, "telegram-requests.json"))
        if slack:
            slack.stop(os.path.join(ARTIFACTS, "slack-requests.json"))
        if components:
            components.stop()
        end_process(wm)
    return report(passed, failed, ARTIFACTS)


if __name__ == "__main__":
    sys.exit(main())
