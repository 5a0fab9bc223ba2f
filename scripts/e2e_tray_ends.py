#!/usr/bin/env python3
"""An XEmbed tray that takes the icon's window along when it ends (it left
the icon out of its save-set) killed under a busy app, again and again: a
reply streams from the fake model the whole time, and each tray is killed
one to two seconds after the icon docked, when the app may be anywhere in
its work. The app must outlive every end, and its icon dock in the next
tray each time. Run by scripts/stress (50 ends, beside the stress round's
CPU load) inside scripts/e2e-session:

    e2e_tray_ends.py path/to/quorlin ARTIFACTS [ENDS]

`end_trays` is the loop itself, which desktop_start_e2e also runs a few
times (scripts/e2e_start.py). Standard library only.
"""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

from e2e_agent import FakeModelService, new_chat_listening, one, use_fake_model
from e2e_driver import Driver, end_process, expect, is_gone, report, wait_for
from e2e_stream import stream_ends

TAKEN_ALONG = "the system tray took the tray icon's window along when it ended"
X_ERROR = "X Window System error"


def log_since(log_path, offset):
    with open(log_path, errors="replace") as f:
        return f.read()[offset:]


def docked_icons(docked_log):
    with open(docked_log) as f:
        return f.read().split()


def end_trays(system_tray, app_pid, log_path, ends, on_docked=None):
    """Starts a tray without a save-set, waits for the icon to dock and kills
    the tray 1–2 s later, `ends` times. Each time the app must hear that the
    window went (its log line) and live on; `on_docked(n)` runs once the
    icon docked in the n-th tray."""
    folder = tempfile.mkdtemp(prefix="zqv-e2e-tray-ends-")
    start = len(log_since(log_path, 0))
    try:
        for number in range(ends):
            docked_log = os.path.join(folder, f"tray-{number}")
            taken_before = log_since(log_path, start).count(TAKEN_ALONG)
            tray = subprocess.Popen([system_tray, docked_log, "--without-save-set"], stdin=subprocess.DEVNULL)
            try:
                wait_for("the system tray", lambda: os.path.exists(docked_log) or tray.poll() is not None)
                icons = wait_for(f"the tray icon to dock in tray {number}", lambda: docked_icons(docked_log),
                                 timeout=60)
                expect(len(icons) == 1, f"the icon docked {len(icons)} times in tray {number}")
                if on_docked:
                    on_docked(number)
                time.sleep(random.uniform(1.0, 2.0))
            finally:
                tray.kill()
                tray.wait(timeout=10)
            heard = wait_for(f"the app to hear that tray {number} took the window along, or to end",
                             lambda: is_gone(app_pid) or log_since(log_path, start).count(TAKEN_ALONG) > taken_before,
                             timeout=60)
            expect(heard and not is_gone(app_pid),
                   f"the app ended with tray {number}, which took the icon's window along")
            expect(X_ERROR not in log_since(log_path, start), f"the app reported an X error with tray {number}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def keep_streaming(d, service):
    """Starts a long paced reply in a new conversation (the fake streams it
    on its own schedule, whether the page keeps up or not)."""
    new_chat_listening(d)
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), "pace 100000 200")
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    wait_for("the paced reply to start", lambda: stream_ends(service), timeout=120)


def still_streaming(service):
    expect([e["event"] for e in stream_ends(service)] == ["started"], "the reply stopped streaming")


def main():
    app = os.path.realpath(sys.argv[1])
    artifacts = os.path.realpath(sys.argv[2])
    ends = int(sys.argv[3]) if len(sys.argv) > 3 else 50
    build = os.path.dirname(os.path.dirname(os.path.dirname(app)))  # build/apps/desktop/quorlin
    system_tray = os.path.join(build, "zqv-shell", "zqv_fake_system_tray")
    os.makedirs(artifacts, exist_ok=True)
    log_path = os.path.join(artifacts, "tray-ends.log")
    open(log_path, "wb").close()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    service = driver = None
    passed = failed = 0
    started = time.monotonic()
    try:
        service = FakeModelService()
        driver = Driver(app, log_path)
        driver.start_app()
        use_fake_model(driver, service)
        keep_streaming(driver, service)
        pid = driver.app_pid()
        end_trays(system_tray, pid, log_path, ends, lambda _: still_streaming(service))
        print(f"ok    {ends} trays ended under a streaming reply ({time.monotonic() - started:.1f} s)", flush=True)
        passed += 1
    except Exception as error:
        print(f"FAIL  trays ended under a streaming reply: {error}", flush=True)
        failed += 1
    finally:
        if driver:
            try:
                driver.close()
            except Exception:
                pass
        if service:
            service.stop()
        end_process(wm)
    return report(passed, failed, artifacts)


if __name__ == "__main__":
    sys.exit(main())
