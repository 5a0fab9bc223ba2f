#!/usr/bin/env python3
"""End-to-end check of the updater in the real window.

Runs the update test variant of the app (built with a test key and a feed on
a loopback port, which ZQV_TEST_UPDATE_FEED names) inside scripts/e2e-session:

  e2e_update.py path/to/update-e2e/quorlin KEY_FOLDER ARTIFACT_FOLDER

The fake feed of scripts/fixtures offers a signed artifact, served slowly so
that the download can be watched. In the About section the check finds the
offer, the download shows its progress in the page and in the tray, the
tray's "Pause download" stops it, a second download finishes, and the page
and the main window's banner say the version is ready. An install whose
artifact has gone missing is refused in the page and the version stays ready.
The install itself (replacing the executable and restarting it) is covered
below the window by the updater's install tests.

Standard library only; prints one line per check like e2e_desktop.py.
"""

import base64
import hashlib
import json
import os
import re
import subprocess
import sys
import tempfile
import time

from e2e_agent import button, labelled, literal, one, open_page, section, text
from e2e_driver import Driver, expect, report, run_check, wait_for
from e2e_local import click_tray_item, tray_menu, tray_title

APP, KEY_FOLDER, ARTIFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
HERE = os.path.dirname(os.path.abspath(__file__))
FEED_FIXTURE = os.path.join(HERE, "fixtures", "fake-update-feed.py")

VERSION = "9.9.9"
NOTES = "Faster start and a new tray line."
SIZE = 16 * 1024 * 1024
# 64 KiB every 30 ms: about eight seconds for the whole file.
SLOW = "slow=30"
TRAY_FILE = f"Quorlin {VERSION}"


class FakeFeed:
    """fake-update-feed.py serving a signed artifact and a feed naming it."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="zqv-update-feed-")
        self.root = os.path.join(self.folder, "www")
        os.makedirs(os.path.join(self.root, "feeds", "linux", "x86_64"))
        port_file = os.path.join(self.folder, "port")
        self.log = os.path.join(self.folder, "requests.log")
        self.process = subprocess.Popen(["/usr/bin/python3", FEED_FIXTURE, port_file, self.root, self.log],
                                        stdin=subprocess.DEVNULL)
        port = wait_for("the fake feed", lambda: os.path.exists(port_file) and open(port_file).read())
        self.origin = f"http://127.0.0.1:{port}"

    def publish(self):
        """A random artifact signed with the test key, and the feed offering it."""
        artifact = os.path.join(self.root, f"quorlin-{VERSION}")
        data = os.urandom(SIZE)
        with open(artifact, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", os.path.join(KEY_FOLDER, "key.sec"), "-m", artifact,
                        "-t", "e2e update"], check=True, capture_output=True, timeout=30)
        with open(artifact + ".minisig", "rb") as f:
            signature = base64.b64encode(f.read()).decode()
        self.sha256 = hashlib.sha256(data).hexdigest()
        feed = {"version": VERSION, "notes": NOTES, "pub_date": "2026-12-01T12:00:00Z",
                "platforms": {"linux-x86_64": {"url": f"{self.origin}/quorlin-{VERSION}?{SLOW}",
                                               "signature": signature, "size": SIZE, "sha256": self.sha256}}}
        with open(os.path.join(self.root, "feeds", "linux", "x86_64", "latest.json"), "w") as f:
            json.dump(feed, f)

    def artifact_requests(self):
        with open(self.log) as f:
            return [json.loads(line) for line in f if f"quorlin-{VERSION}" in line]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        subprocess.run(["rm", "-rf", self.folder], check=False)


# ---- the page ----------------------------------------------------------------

ABOUT = section("settings.about.title")


def about_text(d):
    found = d.find(ABOUT)
    return d.text(found[0]) if found else ""


def shows(d, what, needle, timeout=30):
    wait_for(what, lambda: needle in about_text(d), timeout=timeout, interval=0.2)


def press(d, text_key):
    """Clicks the About section's button with this catalog text, scrolled into view first."""
    found = button(d, text_key, ABOUT)
    d.script("arguments[0].scrollIntoView({block: 'center'});", found)
    d.click(found)


def update_status(d):
    kind, status = d.invoke("update_state")
    expect(kind == "ok", f"update_state answered {kind} {status!r}")
    return status


def page_progress(d):
    """The Updates card's bar as (value, max), or None."""
    return d.script("const bar = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
                    "return bar && bar.hasAttribute('value') ? [bar.value, bar.max] : null;", f"{ABOUT}//progress")


def tray_percent():
    """The tray's update line as a percentage, or None while it has none."""
    for _, label, _ in tray_menu():
        match = re.fullmatch(re.escape(TRAY_FILE) + r": (\d+)%", label)
        if match:
            return int(match.group(1))
    return None


def watch_progress(d):
    """Page and tray both show the download part way."""
    def shown():
        bar = page_progress(d)
        line = tray_percent()
        title = tray_title()
        if bar and 0 < bar[0] < bar[1] and line is not None and 0 < line < 100 and title.endswith("%"):
            return bar, line
        return None

    bar, line = wait_for("the download's progress in the page and the tray", shown, timeout=30, interval=0.2)
    expect(bar[1] == SIZE, f"the page's bar counts to {bar[1]}, not the artifact's {SIZE} bytes")
    expect(text("tray.pause") in [item[1] for item in tray_menu()],
           "the tray offers no way to pause the download")
    return line


# ---- the checks ----------------------------------------------------------------

def check_offer_shown(d, feed):
    feed.publish()
    open_page(d, "app.nav.settings")
    one(d, "the Updates section", f"{ABOUT}//h3[normalize-space()={literal(text('update.title'))}]")
    status = update_status(d)
    expect(status["configured"] and status["details"]["feed"] == f"{feed.origin}/feeds/linux/x86_64/latest.json",
           f"the variant's updater is not the loopback one: {status!r}")
    # Downloads start on the button here, not by themselves.
    auto = labelled(d, "update.auto", ABOUT)
    wait_for("the automatic-update box to be enabled", lambda: d.script("return !arguments[0].disabled;", auto))
    if d.script("return arguments[0].checked;", auto):
        d.click(auto)
    wait_for("automatic updates off", lambda: d.invoke("app_prefs_get")[1]["autoUpdate"] is False)
    press(d, "update.check")
    shows(d, "the offer", text("update.found").replace("{version}", VERSION))
    expect(NOTES in about_text(d), "the offer's notes are not shown")
    one(d, "the download button", f"{ABOUT}//button[normalize-space()={literal(text('update.download'))}]")


def check_download_paused_from_tray(d, feed):
    press(d, "update.download")
    shows(d, "the download's title", text("update.downloading").replace("{version}", VERSION))
    watch_progress(d)
    click_tray_item(text("tray.pause"))
    # Paused, the offer is back without an error, and the tray's line is gone.
    shows(d, "the offer after the pause", text("update.found").replace("{version}", VERSION))
    expect(text("update.failed") not in about_text(d), "a paused download is reported as failed")
    wait_for("the tray's line to go", lambda: tray_percent() is None, timeout=10)
    status = update_status(d)
    expect(status["phase"] == "available" and status["error"] is None, f"after the pause: {status!r}")


def check_download_ready(d, feed):
    started = len(feed.artifact_requests())
    press(d, "update.download")
    watch_progress(d)
    shows(d, "the ready card", text("update.readyTitle").replace("{version}", VERSION), timeout=60)
    expect(len(feed.artifact_requests()) > started, "the second download fetched nothing")
    banner = text("update.ready").replace("{version}", VERSION)
    one(d, "the main window's banner", f"//*[@role='status' and contains(normalize-space(), {literal(banner)})]")
    wait_for("the tray's line to go", lambda: tray_percent() is None, timeout=10)
    status = update_status(d)
    expect(status["phase"] == "ready" and status["size"] == SIZE and status["details"]["sha256"] == feed.sha256,
           f"the ready record: {status!r}")
    folder = os.path.join(status["details"]["cacheDir"], VERSION)
    with open(os.path.join(folder, "artifact"), "rb") as f:
        expect(hashlib.sha256(f.read()).hexdigest() == feed.sha256, "the stored artifact differs from the served one")
    with open(os.path.join(folder, "ready.json")) as f:
        ready = json.load(f)
    expect(ready["version"] == VERSION and ready["sha256"] == feed.sha256, f"ready.json: {ready!r}")


def check_install_refused_without_artifact(d, feed):
    status = update_status(d)
    os.remove(os.path.join(status["details"]["cacheDir"], VERSION, "artifact"))
    press(d, "update.install")
    shows(d, "the install failure", text("update.installFailed"))
    status = update_status(d)
    expect(status["phase"] == "ready" and status["version"] == VERSION, f"after the refused install: {status!r}")


CHECKS = [check_offer_shown, check_download_paused_from_tray, check_download_ready,
          check_install_refused_without_artifact]


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    log_path = os.path.join(ARTIFACTS, "app.log")
    open(log_path, "wb").close()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = feed = None
    passed = failed = 0
    try:
        feed = FakeFeed()
        os.environ["ZQV_TEST_UPDATE_FEED"] = feed.origin  # the app started by the driver inherits it
        driver = Driver(os.path.realpath(APP), log_path)
        driver.start_app()
        for check in CHECKS:
            if not run_check(driver, check, ARTIFACTS, feed):
                failed += 1
                break  # each check builds on the one before
            passed += 1
    except Exception as error:
        failed += 1
        print(f"FAIL  start: {error}", flush=True)
    finally:
        if driver:
            driver.close()
        if feed:
            feed.stop()
        wm.terminate()
        wm.wait(timeout=10)
    return report(passed, failed, ARTIFACTS)


if __name__ == "__main__":
    sys.exit(main())
