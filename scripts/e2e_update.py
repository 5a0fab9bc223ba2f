#!/usr/bin/env python3
"""End-to-end check of the updater in the real window.

Runs the update test variant of the app (built with a test key and a feed on
a loopback port, which ZQV_TEST_UPDATE_FEED names) inside scripts/e2e-session:

  e2e_update.py path/to/update-e2e/quorlin NEXT_FOLDER NEXT_VERSION KEY_FOLDER ARTIFACT_FOLDER

The app is copied into a folder of its own, as a user would have it, and
started there. The fake feed of scripts/fixtures offers the package of the
build in NEXT_FOLDER (the same app linked as another version), signed and
served slowly so that the download can be watched. In the About section the
check finds the offer; a check whose feed can't be read says so, and a
package whose signature isn't the build's key is refused after its
download, each said by its cause in English and Korean; the
download shows its progress in the page and in the tray, the tray's "Pause
download" stops it, a second download finishes,
and the page and the main window's banner say the version is ready. An
install whose artifact has gone missing is refused before anything stops,
said by its cause in English and Korean, and the version stays ready. Then the install runs: the app restarts in the same process as the
new version, and About shows that version and that the update took.

The driver attaches to the app (WebKitWebDriver --target) rather than
starting it, so that it can attach again after the restart.

Standard library only; prints one line per check like e2e_desktop.py.
"""

import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import tarfile
import sys
import tempfile
import time

from e2e_agent import button, labelled, literal, one, open_page, section, text
from e2e_attention import back_to_english, choose_language, text as text_in
from e2e_driver import Driver, end_process, expect, free_port, report, run_check, screenshot_page, wait_for
from e2e_tray import click_tray_item, tray_menu, tray_title

BUILT_APP, NEXT_FOLDER, VERSION, KEY_FOLDER, ARTIFACTS = sys.argv[1:6]
HERE = os.path.dirname(os.path.abspath(__file__))
FEED_FIXTURE = os.path.join(HERE, "fixtures", "fake-update-feed.py")

# The app's files: the program and the modules beside it.
APP_FILES = ["quorlin", "libquorlin-window.so", "libquorlin-documents.so"]
NOTES = "Faster start and a new tray line."
# 64 KiB every 30 ms: several seconds for the whole package.
SLOW = "slow=30"
TRAY_FILE = f"Quorlin {VERSION}"


def sha256_of(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


class InstalledApp:
    """The built app copied into a folder of its own, started there by hand
    (--automation, with its inspector on a free port), so that its restart
    after the install is this same process."""

    def __init__(self, folder, log_path):
        self.folder = folder
        os.makedirs(folder)
        for name in APP_FILES:
            shutil.copy(os.path.join(os.path.dirname(BUILT_APP), name), os.path.join(folder, name))
        self.launch = os.path.join(folder, "quorlin")
        self.old_files = {name: sha256_of(os.path.join(folder, name)) for name in APP_FILES}
        self.inspector = f"127.0.0.1:{free_port()}"
        self.log_path = log_path
        self.log = open(log_path, "ab")
        env = dict(os.environ, WEBKIT_INSPECTOR_SERVER=self.inspector)
        self.process = subprocess.Popen([self.launch, "--automation"], env=env, stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=self.log)

    def logged(self, needle):
        with open(self.log_path, errors="replace") as f:
            return needle in f.read()

    def stop(self):
        end_process(self.process, timeout=20)
        self.log.close()


class Session:
    """The app and the driver attached to it, which the restart replaces."""

    def __init__(self, app, log_path):
        self.app = app
        self.log_path = log_path
        self.driver = None
        self.attach()

    def attach(self):
        self.driver = Driver(self.app.launch, self.log_path, target=self.app.inspector)
        wait_for("the driver to attach to the app", self.try_start, timeout=60, interval=0.5)

    def try_start(self):
        self.driver.start_app()
        return True

    def detach(self):
        """Drops a driver whose app has gone from under it."""
        self.driver.session = None
        self.driver.close()
        self.driver = None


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
        self.size = None
        self.sha256 = None
        self.signatures = {}

    def package(self):
        """The next build's package, made once: every publish offers the same
        bytes, and a sanitized build's package takes minutes to pack."""
        artifact = os.path.join(self.root, f"quorlin-{VERSION}")
        if self.size is None:
            with tarfile.open(artifact, "w:gz") as tar:
                for name in APP_FILES:
                    tar.add(os.path.join(NEXT_FOLDER, name), arcname=f"quorlin-{VERSION}/{name}")
            digest = hashlib.sha256()
            with open(artifact, "rb") as f:
                for block in iter(lambda: f.read(1 << 20), b""):
                    digest.update(block)
            self.size = os.path.getsize(artifact)
            self.sha256 = digest.hexdigest()
        return artifact

    def signature(self, signed):
        """The package's signature; not `signed`, the key's over other bytes."""
        if signed not in self.signatures:
            signed_file = artifact = self.package()
            if not signed:
                signed_file = artifact + ".decoy"
                shutil.copyfile(artifact, signed_file)
                with open(signed_file, "ab") as f:
                    f.write(b"changed")
            subprocess.run(["minisign", "-S", "-s", os.path.join(KEY_FOLDER, "key.sec"), "-m", signed_file,
                            "-t", "e2e update"], check=True, capture_output=True, timeout=300)
            with open(signed_file + ".minisig", "rb") as f:
                self.signatures[signed] = base64.b64encode(f.read()).decode()
        return self.signatures[signed]

    def publish(self, signed=True):
        """The next build's package signed with the test key, and the feed
        offering it; not `signed`, its signature is the key's over other bytes."""
        signature = self.signature(signed)
        feed = {"version": VERSION, "notes": NOTES, "pub_date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() - 86400)),
                "platforms": {"linux-x86_64": {"url": f"{self.origin}/quorlin-{VERSION}?{SLOW}",
                                               "signature": signature, "size": self.size,
                                               "sha256": self.sha256}}}
        with open(os.path.join(self.root, "feeds", "linux", "x86_64", "latest.json"), "w") as f:
            json.dump(feed, f)

    def break_feed(self):
        """A feed document the updater can't read."""
        with open(os.path.join(self.root, "feeds", "linux", "x86_64", "latest.json"), "w") as f:
            f.write("<html>Service moved</html>")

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


def shows(d, what, needle, timeout=60):
    wait_for(what, lambda: needle in about_text(d), timeout=timeout, interval=0.2)


def press(d, text_key):
    """Clicks the About section's button with this catalog text once it can take the click."""
    d.press(button(d, text_key, ABOUT))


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


def watch_progress(d, feed):
    """Page and tray both show the download part way."""
    def shown():
        bar = page_progress(d)
        line = tray_percent()
        title = tray_title()
        if bar and 0 < bar[0] < bar[1] and line is not None and 0 < line < 100 and title.endswith("%"):
            return bar, line
        return None

    bar, line = wait_for("the download's progress in the page and the tray", shown, interval=0.2)
    expect(bar[1] == feed.size, f"the page's bar counts to {bar[1]}, not the artifact's {feed.size} bytes")
    expect(text("tray.pause") in [item[1] for item in tray_menu()],
           "the tray offers no way to pause the download")
    return line


# ---- the checks ----------------------------------------------------------------

def check_offer_shown(d, feed):
    open_page(d, "app.nav.settings")
    one(d, "the Updates section", f"{ABOUT}//h3[normalize-space()={literal(text('update.title'))}]")
    status = update_status(d)
    expect(status["configured"] and status["details"]["feed"] == f"{feed.origin}/feeds/linux/x86_64/latest.json",
           f"the variant's updater is not the loopback one: {status!r}")
    # Downloads start on the button here, not by themselves.
    auto = labelled(d, "update.auto", ABOUT)
    wait_for("the automatic-update box to be enabled", lambda: d.script("return !arguments[0].disabled;", auto))
    if d.script("return arguments[0].checked;", auto):
        d.press(auto)
    wait_for("automatic updates off", lambda: d.invoke("app_prefs_get")[1]["autoUpdate"] is False)
    # Published only now: a check of the app's own before the box was off
    # would have downloaded the version, and the offer would never show.
    feed.publish()
    press(d, "update.check")
    shows(d, "the offer", text("update.found").replace("{version}", VERSION))
    expect(NOTES in about_text(d), "the offer's notes are not shown")
    one(d, "the download button", f"{ABOUT}//button[normalize-space()={literal(text('update.download'))}]")


UPDATES = "//div[@class='updates']"


def card_alert(d):
    found = d.find(f"{UPDATES}/div[contains(@class, 'update-card')]/p[@role='alert']")
    return d.text(found[0]) if found else None


def section_alert(d):
    """The failure the section says below its buttons (a check's, an install's with no card left)."""
    found = d.find(f"{UPDATES}/p[@role='alert']")
    return d.text(found[0]) if found else None


def details_row(d, label_key, lang):
    return one(d, f"the row {label_key} of Update details",
               f"{UPDATES}//details[contains(@class, 'update-details')]"
               f"//div[dt[normalize-space()={literal(text_in(label_key, lang))}]]/dd")


def reason(d, label_key, lang):
    """The sentence of a failure's reason in Update details (its technical
    details, in the updater's words, are behind a disclosure of their own)."""
    return d.script("return arguments[0].firstChild.textContent;", details_row(d, label_key, lang))


def technical_detail(d, label_key, lang):
    return d.script("const pre = arguments[0].querySelector('details pre'); return pre ? pre.textContent : null;",
                    details_row(d, label_key, lang))


def open_details(d):
    d.script("document.querySelector('.update-details').open = true; return true;")


def picture_updates(d, name):
    d.script("arguments[0].scrollIntoView({block: 'start'}); return true;", one(d, "the updates", UPDATES))
    screenshot_page(d, os.path.join(ARTIFACTS, name))


def said_by_its_cause(d, alert, headline_key, row_key, problem_key, picture, timeout=60):
    """A failure's headline (`alert` reads it) and its reason in the row
    `row_key` of Update details, in English and then on the Korean page,
    each pictured (<picture>.png, <picture>-ko.png). The page is in English
    again after."""
    for lang in ("en", "ko"):
        if lang == "ko":
            d.defer("the page in English", back_to_english, d, lambda: True)
            choose_language(d, "ko")
        wait_for(f"the headline {headline_key} in {lang}", lambda: alert(d) == text_in(headline_key, lang),
                 timeout=timeout, interval=0.2)
        open_details(d)
        said = reason(d, row_key, lang)
        expect(said == text_in(problem_key, lang), f"{row_key} reads {said!r} on the page in {lang}")
        picture_updates(d, f"{picture}.png" if lang == "en" else f"{picture}-ko.png")
    back_to_english(d, lambda: True)


def check_failed_check_said_by_its_cause(d, feed):
    """A check whose feed can't be read says that, not that the connection
    failed, and Update details give the reason in the page's language with
    the updater's words behind the technical details, in English and Korean
    (update-check-failed[-ko].png). With the feed back, a check finds the
    offer again and the failure is gone."""
    feed.break_feed()
    d.defer("the feed back", feed.publish)
    press(d, "update.check")
    said_by_its_cause(d, section_alert, "update.feedUnreadable", "update.diag.lastError",
                      "problem.updateFeedUnreadable", "update-check-failed")
    last_error = update_status(d)["details"]["lastError"]
    expect(last_error["code"] == "updateFeedUnreadable", f"the failed check left {last_error!r}")
    expect(technical_detail(d, "update.diag.lastError", "en") == last_error["detail"],
           "the updater's own words are not behind the technical details")
    feed.publish()
    press(d, "update.check")
    shows(d, "the offer again", text("update.found").replace("{version}", VERSION))
    wait_for("the failure to go", lambda: section_alert(d) is None)
    expect(update_status(d)["details"]["lastError"] is None, "a check that found the offer kept the last error")


def check_refused_signature_said_as_such(d, feed):
    """A package whose signature doesn't verify is refused after its
    download: the card says so, not that the connection failed, and Update
    details give the reason, in Korean too on the Korean page
    (update-signature-refused[-ko].png). Discarded, the package signed
    rightly is offered again for the checks after."""
    feed.publish(signed=False)
    press(d, "update.check")
    shows(d, "the offer", text("update.found").replace("{version}", VERSION))
    press(d, "update.download")
    said_by_its_cause(d, card_alert, "update.signatureRefused", "update.diag.downloadError",
                      "problem.updateSignatureRefused", "update-signature-refused", timeout=120)
    status = update_status(d)
    expect(status["error"]["code"] == "updateSignatureRefused", f"the refused download left {status['error']!r}")
    open_details(d)
    press(d, "update.diag.discard")
    wait_for("the refused package discarded", lambda: update_status(d)["phase"] == "idle")
    feed.publish()
    press(d, "update.check")
    shows(d, "the offer again", text("update.found").replace("{version}", VERSION))
    expect(not card_alert(d), f"the offer still says {card_alert(d)!r}")


def check_download_paused_from_tray(d, feed):
    press(d, "update.download")
    shows(d, "the download's title", text("update.downloading").replace("{version}", VERSION))
    watch_progress(d, feed)
    click_tray_item(text("tray.pause"))
    # Paused, the offer is back without an error, and the tray's line is gone.
    shows(d, "the offer after the pause", text("update.found").replace("{version}", VERSION))
    expect(text("update.failed") not in about_text(d), "a paused download is reported as failed")
    wait_for("the tray's line to go", lambda: tray_percent() is None)
    status = update_status(d)
    expect(status["phase"] == "available" and status["error"] is None, f"after the pause: {status!r}")


def check_download_ready(d, feed):
    started = len(feed.artifact_requests())
    press(d, "update.download")
    watch_progress(d, feed)
    shows(d, "the ready card", text("update.readyTitle").replace("{version}", VERSION), timeout=60)
    expect(len(feed.artifact_requests()) > started, "the second download fetched nothing")
    banner = text("update.ready").replace("{version}", VERSION)
    one(d, "the main window's banner", f"//*[@role='status' and contains(normalize-space(), {literal(banner)})]")
    wait_for("the tray's line to go", lambda: tray_percent() is None)
    status = update_status(d)
    expect(status["phase"] == "ready" and status["size"] == feed.size and status["details"]["sha256"] == feed.sha256,
           f"the ready record: {status!r}")
    folder = os.path.join(status["details"]["cacheDir"], VERSION)
    with open(os.path.join(folder, "artifact"), "rb") as f:
        expect(hashlib.sha256(f.read()).hexdigest() == feed.sha256, "the stored artifact differs from the served one")
    with open(os.path.join(folder, "ready.json")) as f:
        ready = json.load(f)
    expect(ready["version"] == VERSION and ready["sha256"] == feed.sha256, f"ready.json: {ready!r}")


def check_install_refused_without_artifact(d, feed):
    """An install whose package has gone missing is refused before anything
    stops: the ready card says the download is damaged or missing, and
    Update details give the reason in the page's language, the updater's
    words behind the technical details, in English and Korean
    (update-install-failed[-ko].png). The version stays ready."""
    status = update_status(d)
    artifact = os.path.join(status["details"]["cacheDir"], VERSION, "artifact")
    os.rename(artifact, artifact + ".aside")
    d.defer("the artifact back", lambda: os.path.exists(artifact + ".aside") and os.rename(artifact + ".aside", artifact))
    press(d, "update.install")
    said_by_its_cause(d, card_alert, "update.packageDamaged", "update.diag.installError",
                      "problem.updatePackageUnreadable", "update-install-failed")
    expect("artifact" in (technical_detail(d, "update.diag.installError", "en") or ""),
           "the updater's own words (the missing file) are not behind the technical details")
    os.rename(artifact + ".aside", artifact)
    status = update_status(d)
    expect(status["phase"] == "ready" and status["version"] == VERSION, f"after the refused install: {status!r}")
    expect(not os.path.exists(os.path.join(status["details"]["cacheDir"], "pending.json")),
           "the refused install left pending.json")


def installed_check(session):
    def check_install_restarts_as_the_new_version(_driver, feed):
        install_and_restart(session, feed)
    return check_install_restarts_as_the_new_version


def install_and_restart(session, feed):
    app, d = session.app, session.driver
    before = update_status(d)
    old_version = before["current"]
    # What an install killed half-way would have left: it is no obstacle.
    leftover = os.path.join(app.folder, "versions", f".new-{VERSION}")
    os.makedirs(leftover)
    with open(os.path.join(leftover, "quorlin"), "wb") as f:
        f.write(b"half")
    pid = app.process.pid

    press(d, "update.install")
    wait_for("the restart as the new version", lambda: app.logged(f"[quorlin] Quorlin {VERSION} ("),
             timeout=90, interval=0.5)
    expect(app.process.poll() is None and app.process.pid == pid, "the app didn't restart in its own process")
    session.detach()
    session.attach()
    d = session.driver

    open_page(d, "app.nav.settings")
    shows(d, "the new version in About", f"Quorlin {VERSION} (v{VERSION}")
    shows(d, "that the update took", text("update.updated").replace("{version}", VERSION))
    status = update_status(d)
    expect(status["current"] == VERSION and status["phase"] == "idle", f"after the restart: {status!r}")
    expect(status["outcome"] and status["outcome"]["kind"] == "updated" and status["outcome"]["version"] == VERSION,
           f"the start-up check recorded {status['outcome']!r}")
    expect(not os.path.exists(os.path.join(status["details"]["cacheDir"], "pending.json")), "pending.json stayed")

    # The whole app is the new build, in a folder of its own; the version
    # before is kept whole for the way back.
    versions = os.path.join(app.folder, "versions")
    expect(os.readlink(app.launch) == f"versions/{VERSION}/quorlin", f"the launch path is {os.readlink(app.launch)!r}")
    for name in APP_FILES:
        expect(sha256_of(os.path.join(versions, VERSION, name)) == sha256_of(os.path.join(NEXT_FOLDER, name)),
               f"{name} isn't the new build's")
        expect(sha256_of(os.path.join(versions, old_version, name)) == app.old_files[name],
               f"{name} of the version before isn't whole")
    expect(os.readlink(app.launch + ".previous") == f"versions/{old_version}/quorlin", "no way back is recorded")
    expect(sorted(os.listdir(app.folder)) == ["quorlin", "quorlin.previous", "versions"],
           f"left in the app folder: {sorted(os.listdir(app.folder))}")
    expect(sorted(os.listdir(versions)) == sorted([old_version, VERSION]), f"versions: {os.listdir(versions)}")


CHECKS = [check_offer_shown, check_failed_check_said_by_its_cause, check_refused_signature_said_as_such,
          check_download_paused_from_tray,
          check_download_ready, check_install_refused_without_artifact]


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    log_path = os.path.join(ARTIFACTS, "app.log")
    open(log_path, "wb").close()
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    app = session = feed = None
    folder = tempfile.mkdtemp(prefix="zqv-update-app-")
    passed = failed = 0
    try:
        feed = FakeFeed()
        os.environ["ZQV_TEST_UPDATE_FEED"] = feed.origin  # the app inherits it
        app = InstalledApp(os.path.join(folder, "app"), log_path)
        session = Session(app, log_path)
        for check in CHECKS:
            if not run_check(session.driver, check, ARTIFACTS, feed):
                failed += 1
                break  # each check builds on the one before
            passed += 1
        else:
            # The install replaces the session's driver, so it takes the session.
            if run_check(session.driver, installed_check(session), ARTIFACTS, feed):
                passed += 1
            else:
                failed += 1
    except Exception as error:
        failed += 1
        print(f"FAIL  start: {error}", flush=True)
    finally:
        if session and session.driver:
            session.driver.close()
        if app:
            app.stop()
        if feed:
            feed.stop()
        shutil.rmtree(folder, ignore_errors=True)
        wm.terminate()
        wm.wait(timeout=10)
    return report(passed, failed, ARTIFACTS)


if __name__ == "__main__":
    sys.exit(main())
