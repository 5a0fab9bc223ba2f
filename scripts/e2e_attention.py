#!/usr/bin/env python3
"""End-to-end checks of what the app says outside its page, in the page's
language: the tray menu, a native confirmation, and the notification of a
question the agent asks while the window is closed to the tray, whose click
opens the conversation. A stand-in notification server
(zqv_fake_notifications, named by ZQV_E2E_NOTIFICATIONS) records what the
app shows and clicks it.

Used by e2e_desktop.py; standard library only.
"""

import base64
import json
import os
import shutil
import subprocess
import tempfile
import time

from e2e_agent import agent_home, literal, one, remove_server_entry, toml_string, use_fake_model, visible_window_named
from e2e_driver import close_with_alt_f4, expect, screenshot_display, screenshot_page, wait_for
from e2e_tray import TRAY_BUS_NAME, TRAY_PATH, busctl, click_tray_item, tray_menu
from tool_fixture import signed_tool_folder

HERE = os.path.dirname(os.path.abspath(__file__))
_catalogs = {}

# The sandboxed echo tool the fake model calls ("sandbox:"), here asked about first.
ASKING_ITEM = "echo-tool"
ASKING_SERVER = "zq-" + ASKING_ITEM


def text(key, lang):
    if lang not in _catalogs:
        with open(os.path.join(HERE, "..", "frontend", "locales", f"{lang}.json"), encoding="utf-8") as f:
            _catalogs[lang] = json.load(f)
    value = _catalogs[lang]
    for part in key.split("."):
        value = value[part]
    return value


class FakeNotifications:
    """The notification server of the session while a check runs."""

    def __init__(self):
        program = os.environ.get("ZQV_E2E_NOTIFICATIONS", "")
        expect(os.access(program, os.X_OK), f"no notification server for tests at {program!r}")
        self.folder = tempfile.mkdtemp(prefix="notifications-")
        self.log = os.path.join(self.folder, "shown.jsonl")
        self.process = subprocess.Popen([program, self.log], stdin=subprocess.DEVNULL)
        wait_for("the notification server", lambda: os.path.exists(self.log))

    def shown(self):
        with open(self.log, encoding="utf-8") as f:
            return [json.loads(line) for line in f if line.strip()]

    def click(self, note_id):
        busctl("call", "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
               "org.freedesktop.Notifications", "Click", "us", str(note_id), "default")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)


def nav_button(d, key):
    """A navigation button, in the language of the moment."""
    label = text(key, current_language(d))
    return one(d, f"the page {label!r}", f"//nav//button[normalize-space()={literal(label)}]")


def choose_language(d, tag):
    """The Settings page's language choice, found by its options (its label
    is in the language of the moment)."""
    d.click(nav_button(d, "app.nav.settings"))
    choice = one(d, "the language choice", "//select[option[@value='ko'] and option[@value='en']]")
    # Chosen as a change of the select's value (an option far down the page
    # is not always clickable for the driver).
    d.script("const select = arguments[0];"
             "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[1]);"
             "select.dispatchEvent(new Event('change', {bubbles: true})); return true;", choice, tag)
    wait_for(f"the page in {tag}", lambda: current_language(d) == tag)


def show_from_tray(main_window):
    """The window shown again, through the tray menu's first item."""
    if main_window() is None:
        click_tray_item(tray_menu()[0][1])
        wait_for("the main window", main_window)


def back_to_english(d, main_window):
    """What a check leaves behind for the next ones: the window shown, in English."""
    show_from_tray(main_window)
    choose_language(d, "en")
    wait_for("the tray menu in English", lambda: tray_menu()[0][1] == text("tray.open", "en"))


def current_language(d):
    return d.script("return document.documentElement.lang;")


def tray_status():
    return busctl("get-property", TRAY_BUS_NAME, TRAY_PATH, "org.kde.StatusNotifierItem", "Status")["data"]


def check_language_reaches_tray_and_dialogs(d, artifacts, main_window):
    """Korean chosen in Settings: the tray menu and a native confirmation
    speak it at once."""
    try:
        choose_language(d, "ko")
        wait_for("the tray menu in Korean", lambda: tray_menu()[0][1] == text("tray.open", "ko"))
        about = one(d, "the About section", f"//section[h2[normalize-space()={literal(text('settings.about.title', 'ko'))}]]")
        d.script("arguments[0].scrollIntoView({block: 'center'}); return true;", about)
        one(d, "the edition in Korean", f"//dd[contains(., {literal(text('settings.about.variants.std', 'ko'))})]")
        screenshot_page(d, os.path.join(artifacts, "korean-about.png"))
        d.script("window.__e2eAsked = null;"
                 "window.zqv.invoke('runtime_call', {method: 'setModelsDir', params: {path: '/tmp'}, lang: 'ko'})"
                 ".then(v => { window.__e2eAsked = ['ok', v]; }, e => { window.__e2eAsked = ['err', e]; });"
                 "return true;")
        title = text("confirm.modelsDir.title", "ko")
        window = wait_for("the confirmation in Korean", lambda: visible_window_named(title), timeout=30)
        screenshot_display(os.path.join(artifacts, "korean-confirmation.png"))
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, timeout=10)
        subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
        asked = wait_for("the call to end", lambda: d.script("return window.__e2eAsked"))
        expect(asked == ["err", {"code": "declined"}], f"setModelsDir answered {asked!r}")
    finally:
        back_to_english(d, main_window)


def pictures_folder():
    return os.path.join(os.environ["HOME"], "Pictures")


def name_pictures_folder():
    """Names the session's Pictures folder as a desktop does (user-dirs.dirs);
    before the app starts, since the toolkit reads the names once."""
    os.makedirs(pictures_folder(), exist_ok=True)
    with open(os.path.join(os.environ["XDG_CONFIG_HOME"], "user-dirs.dirs"), "w", encoding="utf-8") as f:
        f.write('XDG_PICTURES_DIR="$HOME/Pictures"\n')


def answered_file_dialog(d, command, args, title, shot, accept=False):
    """Opens the native file dialog of `command`, which must be titled
    `title`, keeps a picture of it in `shot` and closes it with Escape (the
    command answers that nothing was chosen), or with Return when `accept`:
    then the path the command answers, what the dialog held at its start."""
    d.script("window.__e2eChosen = null;"
             "window.zqv.invoke(arguments[0], arguments[1]).then(v => { window.__e2eChosen = ['ok', v]; },"
             " e => { window.__e2eChosen = ['err', e]; }); return true;", command, args)
    window = wait_for(f"the dialog titled {title!r}", lambda: visible_window_named(title), timeout=30)
    screenshot_display(shot)
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, timeout=10)
    subprocess.run(["xdotool", "key", "Return" if accept else "Escape"], check=True, timeout=10)
    chosen = wait_for("the dialog's answer", lambda: d.script("return window.__e2eChosen"), timeout=30)
    wait_for("the dialog to close", lambda: not visible_window_named(title))
    if accept:
        expect(chosen[0] == "ok" and isinstance(chosen[1], str), f"{command} answered {chosen!r} when accepted")
        return chosen[1]
    expect(chosen == ["ok", None], f"{command} answered {chosen!r} when cancelled")
    return None


def check_file_dialogs_speak_the_pages_language(d, artifacts, main_window):
    """The save and folder dialogs are titled from the catalogs in the page's
    language, Korean and then English; the toolkit's own words follow it
    (the pictures show the buttons and places in Korean). A picture's save
    dialog opens in the Pictures folder: taken as it opens, the copy lands
    there."""
    media = os.path.join(agent_home(d), "app", "media", "2026-01")
    os.makedirs(media, exist_ok=True)
    picture = os.path.join(media, "e2e-save.png")
    with open(picture, "wb") as f:
        f.write(base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="))
    d.defer("the picture to save", os.remove, picture)
    try:
        for lang in ("ko", "en"):
            choose_language(d, lang)
            saved = answered_file_dialog(d, "save_media", {"path": picture}, text("picker.saveImage", lang),
                                         os.path.join(artifacts, f"save-dialog-{lang}.png"), accept=True)
            os.remove(saved)
            expect(os.path.dirname(saved) == pictures_folder(), f"the save dialog opened in {os.path.dirname(saved)!r}")
            answered_file_dialog(d, "pick_workspace", {}, text("picker.workspace", lang),
                                 os.path.join(artifacts, f"folder-dialog-{lang}.png"))
    finally:
        back_to_english(d, main_window)


def add_asking_tool(home, folder):
    """A sandboxed echo tool whose calls the agent asks about first."""
    approved, key = signed_tool_folder(folder, ASKING_ITEM, "echo")
    host = os.environ.get("ZQV_E2E_TOOL_HOST", "")
    entry = (f"\n[mcp_servers.{ASKING_SERVER}]\n"
             f"command = {toml_string(host)}\n"
             f"args = [\"--tools\", {toml_string(ASKING_ITEM)}]\n"
             "enabled = true\n"
             "default_tools_approval_mode = \"prompt\"\n"
             f"\n[mcp_servers.{ASKING_SERVER}.env]\n"
             f"ZQV_TOOL_DIR = {toml_string(folder)}\n"
             f"ZQV_TOOL_APPROVED = {toml_string(approved)}\n"
             f"ZQV_ADDONS_KEYS = {toml_string(key)}\n")
    with open(os.path.join(home, "config.toml"), "a", encoding="utf-8") as f:
        f.write(entry)


def approval_card():
    return "//section[contains(concat(' ', @class, ' '), ' approval ')]"


def in_view(d, element):
    """Whether a person sees the top of `element`: what shows there is part of it."""
    return d.script("const e = arguments[0], r = e.getBoundingClientRect();"
                    "const hit = document.elementFromPoint(r.left + r.width / 2, r.top + Math.min(r.height / 2, 24));"
                    "return !!hit && e.contains(hit);", element)


def close_to_tray(main_window):
    close_with_alt_f4(main_window)


def tray_item_call(method, signature, *args):
    busctl("call", TRAY_BUS_NAME, TRAY_PATH, "org.kde.StatusNotifierItem", method, signature, "--", *args)


def check_tray_click_shows_window(d, main_window):
    """The tray icon's own click, as a StatusNotifier host sends it: the
    item's Activate brings the window closed to the tray back. The host's
    other calls (a middle click, a scroll, a request to show the menu) leave
    it hidden, and the item tells hosts its menu is not its click, with
    "Open" first in the menu."""
    item_is_menu = busctl("get-property", TRAY_BUS_NAME, TRAY_PATH, "org.kde.StatusNotifierItem", "ItemIsMenu")
    expect(item_is_menu["data"] is False, f"the item says it is only a menu: {item_is_menu!r}")
    expect(tray_menu()[0][1] == text("tray.open", "en"), f"the tray menu starts with {tray_menu()[0]!r}")
    close_to_tray(main_window)
    d.defer("the main window shown again", show_from_tray, main_window)
    for method, signature, args in (("SecondaryActivate", "ii", ("5", "5")), ("ContextMenu", "ii", ("5", "5")),
                                    ("Scroll", "is", ("1", "vertical"))):
        tray_item_call(method, signature, *args)
    time.sleep(1)
    expect(main_window() is None, "the window came back without a click on the icon")
    tray_item_call("Activate", "ii", "5", "5")
    wait_for("the main window after the icon's click", main_window)


def send_message(d, message):
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), message)
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))


def new_conversation(d):
    d.click(one(d, "a new conversation", f"//button[normalize-space()={literal(text('chat.list.new', 'ko'))}]"))


def told_at_the_tray(notes, before):
    """The notification of a waiting question (after the `before` shown
    earlier) and the tray's mark, in Korean."""
    note = wait_for("the notification", lambda: notes.shown()[before:], timeout=120)[0]
    expect(note["title"] == text("chat.native.title", "ko"), f"the notification reads {note!r}")
    expect(note["body"] == text("chat.native.question", "ko"), f"the notification reads {note!r}")
    expect("default" in note["actions"], f"the notification can't be clicked: {note!r}")
    labels = [label for _, label, _ in tray_menu()]
    expect(text("tray.waiting", "ko") in labels, f"the tray menu has no mark: {labels!r}")
    expect(tray_status() == "NeedsAttention", f"the tray's status is {tray_status()!r}")
    return note


def answer_card(d):
    accept = text("chat.approval.accept", "ko")
    d.click(one(d, "the card's accept button", f"{approval_card()}//button[normalize-space()={literal(accept)}]"))
    one(d, "the model's reply", "//*[@data-testid='agent-message' and starts-with(normalize-space(), "
        f"{literal('The tool said: ')})]", timeout=120)


def check_waiting_question_is_told(d, service, artifacts, main_window):
    """A tool call the agent asks about, in the page's language (Korean
    here). Asked while the window is closed to the tray, it is told by a
    notification and the tray's mark, and the notification's click shows
    the window at the conversation with the question; the tray offers the
    question until it is answered. Asked while the window
    showed and still waiting when it is closed, it is told the same way, and
    the tray's item opens its conversation with the question in view,
    although the person had scrolled away from it."""
    notes = FakeNotifications()
    home = agent_home(d)
    folder = tempfile.mkdtemp(prefix="asking-tool-")
    try:
        use_fake_model(d, service)
        add_asking_tool(home, folder)
        choose_language(d, "ko")
        d.click(nav_button(d, "app.nav.chat"))
        new_conversation(d)
        d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), "sandbox: say it back")
        close_to_tray(main_window)
        # Sent from the hidden window, which turns to a new conversation once it is asked.
        d.script("document.querySelector(\"[data-testid='composer-send']\").click(); return true;")
        note = told_at_the_tray(notes, 0)
        d.script("document.querySelector('.chat-new').click(); return true;")
        notes.click(note["id"])
        wait_for("the main window to come back", main_window)
        card = one(d, "the question in the conversation", approval_card(), timeout=30)
        asked = text("chat.approval.tool", "ko").replace("{server}", ASKING_SERVER).replace("{tool}", "echo")
        title = text("chat.approval.elicitation", "ko").replace("{server}", ASKING_SERVER)
        shown = d.text(card)
        expect(asked in shown and shown.startswith(title), f"the card reads {shown!r}")
        screenshot_page(d, os.path.join(artifacts, "waiting-question-opened.png"))
        wait_for("the tray's mark to go once the window is seen", lambda: tray_status() == "Active")
        expect(text("tray.waiting", "ko") in [l for _, l, _ in tray_menu()],
               "the tray stopped offering the question that still waits")
        answer_card(d)
        wait_for("the tray's offer to go once answered",
                 lambda: text("tray.waiting", "ko") not in [l for _, l, _ in tray_menu()])

        # A long reply first, so that the question sits below the fold.
        new_conversation(d)
        send_message(d, "pace 600 3000")
        one(d, "the long reply", "//*[@data-testid='agent-message'][contains(., 'w599')]", timeout=120)
        send_message(d, "sandbox: say it again")
        card = one(d, "the question in the conversation", approval_card(), timeout=120)
        # The person scrolls up to read, then turns to another conversation.
        d.script("document.querySelector('.chat-stream').scrollTop = 0; return true;")
        wait_for("the question out of view", lambda: not in_view(d, card))
        new_conversation(d)
        before = len(notes.shown())
        close_to_tray(main_window)
        told_at_the_tray(notes, before)
        click_tray_item(text("tray.waiting", "ko"))
        wait_for("the main window to come back", main_window)
        card = one(d, "the question in the conversation", approval_card(), timeout=30)
        wait_for("the question in view", lambda: in_view(d, card))
        screenshot_page(d, os.path.join(artifacts, "waiting-question-revealed.png"))
        answer_card(d)
    finally:
        remove_server_entry(home, ASKING_SERVER)
        shutil.rmtree(folder, ignore_errors=True)
        notes.stop()
        back_to_english(d, main_window)


def attention_checks(service, artifacts, main_window):
    """The checks above, bound to the fake model service, the artifact folder and the window finder."""
    def language(d):
        check_language_reaches_tray_and_dialogs(d, artifacts, main_window)

    def waiting(d):
        check_waiting_question_is_told(d, service, artifacts, main_window)

    def tray_click(d):
        check_tray_click_shows_window(d, main_window)

    def dialogs(d):
        check_file_dialogs_speak_the_pages_language(d, artifacts, main_window)

    language.__name__ = check_language_reaches_tray_and_dialogs.__name__
    waiting.__name__ = check_waiting_question_is_told.__name__
    tray_click.__name__ = check_tray_click_shows_window.__name__
    dialogs.__name__ = check_file_dialogs_speak_the_pages_language.__name__
    return [tray_click, language, dialogs, waiting]
