#!/usr/bin/env python3
"""End-to-end checks of what a conversation keeps of its own, with the real
agent on the fake model service:

- the pages and pictures a turn wrote in the conversation's folder open
  from the chat: the page in the html frame, whose scripts run but reach
  neither the app nor the network; the picture shown and saved where the
  person chose; files the runtime refuses give their sentences;
- a conversation's own permissions reach its next turns (the sandbox the
  agent runs commands in, and its tools), survive a restart, and "Use the
  defaults" gives the conversation back to Settings; a new conversation's,
  set before its first message, reach that message's turn and are kept;
- the standing instructions saved in Settings reach the agent's next
  conversation, and a text over the limit is refused with its sentence;
- a tool server that can't start is named in the conversation, whose turn
  goes on without it; one that never answers is named while the turn waits
  for it, holds it a few seconds only, and ends with the app that quits;
- a message sent while the agent starts again for new settings (the
  window's own restart, or a scheduled run's) is answered there, once;
- a tool server added or switched off on Add-ons reaches the open
  conversation's next turn;
- with a conversation whose first message is a megabyte, the list and the
  header show a line of it, and every key typed lands and is sent.

Screenshots: conversation-*.png, in English and Korean. Used by
e2e_desktop.py; standard library only.
"""

import base64
import json
import os
import re
import secrets
import shutil
import struct
import subprocess
import tempfile
import time
import zlib

from e2e_addons import choose_tool_approval
from e2e_agent import (FAKE_REPLY, QUESTION, accept_dialog, agent_home, button, forget_tasks, literal, local_minute,
                       one, open_page, remove_server_entry, runtime_status, schedule_call, section, send_in_chat,
                       text, use_fake_model)
from e2e_attention import choose_language, current_language, nav_button, text as text_in
from e2e_driver import Failed, bind, expect, is_gone, wait_for
from e2e_pages import layout_faults, shoot


def reply_xpath(words):
    return f"//*[@data-testid='agent-message' and normalize-space()={literal(words)}]"


def new_conversation(d):
    open_page(d, "app.nav.chat")
    d.click(button(d, "chat.list.new"))


def run_in_chat(d, command, answer):
    """Has the fake model run `command` through the agent's exec_command;
    waits for its answer quoting the output's last line."""
    send_in_chat(d, "run: " + command)
    one(d, "the command's answer", reply_xpath("The tool said: " + answer), timeout=120)


def png_bytes(width=48, height=32):
    """A small picture: red above, blue below."""
    rows = b"".join(b"\x00" + (b"\xd0\x30\x30" if y < height // 2 else b"\x30\x50\xd0") * width
                    for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PAGE_HEADING = "Quarterly figures, drawn by the agent"
# The page's script tries the ways out of its frame and writes down how each went.
PROBE = """
var r = {own: typeof window.zqv, bridge: "no answer"};
try { r.parent = typeof window.parent.zqv; } catch (e) { r.parent = "blocked"; }
try { r.top = String(window.top.document.title); } catch (e) { r.top = "blocked"; }
var done = function () { document.getElementById("probe").textContent = JSON.stringify(r); };
fetch("app://localhost/.bridge/call", {method: "POST",
    body: JSON.stringify({token: "guessed", cmd: "app_build_info", args: "{}"})})
  .then(function (res) { return res.status === 200 ? res.text().then(function (t) { r.bridge = "reply " + t; })
                                                   : (r.bridge = "refused"); },
        function () { r.bridge = "refused"; });
fetch("zqvframe://localhost/").then(function () { r.fetch = "reached"; }, function () { r.fetch = "refused"; });
setTimeout(done, 3000);
"""
PAGE = ("<!doctype html><html><head><title>chart</title></head><body>"
        f"<h1>{PAGE_HEADING}</h1><p>Sales rose in the third quarter.</p>"
        f"<pre id=probe>probing</pre><script>{PROBE}</script></body></html>")


def file_button(d, key, name, lang="en"):
    label = text_in(key, lang).replace("{name}", name)
    return one(d, f"the offer to open {name}",
               f"//ul[contains(@class, 'made-files')]//button[normalize-space()={literal(label)}]", timeout=30)


VIEWER = "//section[contains(concat(' ', @class, ' '), ' file-viewer ')]"


def close_viewer(d, lang="en"):
    close = text_in("chat.files.close", lang)
    d.click(one(d, "the viewer's Close", f"{VIEWER}//button[normalize-space()={literal(close)}]"))
    wait_for("the viewer to close", lambda: not d.find(VIEWER))


def frame_probe(d):
    """What the page's script found, read inside its frame."""
    frame = one(d, "the page's frame", f"{VIEWER}//iframe[@data-testid='agent-page-frame']")

    def probed():
        d.call("POST", "/frame", {"id": frame})
        try:
            found = d.script("const p = document.getElementById('probe');"
                             "return p && [p.textContent, document.querySelector('h1').textContent];")
        finally:
            d.call("POST", "/frame/parent", {})
        return found if found and found[0].startswith("{") else None
    probe, heading = wait_for("the page's own script to report", probed, timeout=30)
    return json.loads(probe), heading


def workspace_file(name):
    """Where the agent wrote `name` under the session's home (its workspace)."""
    found = [os.path.join(parent, name) for parent, _, names in os.walk(os.environ["HOME"]) if name in names]
    expect(len(found) == 1, f"{name} was written at {found!r}")
    return found[0]


def save_dialog_answer(d, destination):
    """Answers the save dialog that has just opened with `destination`."""
    pid = str(d.app_pid())

    def dialog():
        listed = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", pid, "--name", "."],
                                capture_output=True, text=True).stdout.split()
        titles = {w: subprocess.run(["xdotool", "getwindowname", w], capture_output=True, text=True).stdout.strip()
                  for w in listed}
        return next((w for w, title in titles.items() if title != "Quorlin"), None)
    window = wait_for("the save dialog", dialog, timeout=30)
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, timeout=10)
    # The name field holds the suggested name, partly selected: all of it is replaced.
    subprocess.run(["xdotool", "key", "ctrl+a"], check=True, timeout=10)
    subprocess.run(["xdotool", "type", "--delay", "20", destination], check=True, timeout=30)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)


def remove_paths(*paths):
    for path in paths:
        if os.path.isdir(path) and not os.path.islink(path):
            shutil.rmtree(path, ignore_errors=True)
        elif os.path.lexists(path):
            os.remove(path)


def check_agent_page_and_picture_open(d, service, artifacts):
    """A turn writes a page and a PNG in the conversation's folder: the chat
    offers both; the page shows in its frame, and its script can't reach the
    page's bridge, the window above it or the network; the picture shows and
    a copy is saved where the person chose, byte for byte."""
    use_fake_model(d, service)
    tag = secrets.token_hex(3)
    page, picture = f"figures-{tag}.html", f"chart-{tag}.png"
    png = png_bytes()
    encode = lambda data: base64.b64encode(data).decode("ascii")  # noqa: E731
    new_conversation(d)
    run_in_chat(d, f"echo {encode(PAGE.encode())} | base64 -d > {page} && echo {encode(png)} | base64 -d > {picture}"
                   f" && echo made {page} {picture}", f"made {page} {picture}")
    written = workspace_file(page)
    d.defer("the page and picture the agent wrote", remove_paths, written, os.path.join(os.path.dirname(written), picture))

    d.click(file_button(d, "chat.files.openPage", page))
    probe, heading = frame_probe(d)
    expect(heading == PAGE_HEADING, f"the frame shows the heading {heading!r}")
    expect(probe.get("own") == "undefined" and probe.get("parent") in ("blocked", "undefined")
           and probe.get("top") == "blocked", f"the page's script reached the window: {probe!r}")
    expect(not probe.get("bridge", "").startswith("reply"), f"the page's script got an answer of the app: {probe!r}")
    expect(probe.get("fetch") == "refused", f"the page's script reached the network: {probe!r}")
    shoot(d, artifacts, "conversation-page-en.png")
    close_viewer(d)

    d.click(file_button(d, "chat.files.showPicture", picture))
    shown = one(d, "the picture", f"{VIEWER}//img[starts-with(@src, 'data:image/png;base64,')]")
    expect(base64.b64decode(d.script("return arguments[0].src", shown).split(",", 1)[1]) == png,
           "the picture shown is not the one the agent wrote")
    shoot(d, artifacts, "conversation-picture-en.png")
    folder = tempfile.mkdtemp(prefix="saved-picture-")
    d.defer("the saved copy", shutil.rmtree, folder, True)
    destination = os.path.join(folder, "kept-chart.png")
    d.click(button(d, "chat.files.save", VIEWER))
    save_dialog_answer(d, destination)
    one(d, "the place it was saved", f"{VIEWER}//*[@role='status'][contains(., {literal(destination)})]", timeout=30)
    with open(destination, "rb") as f:
        expect(f.read() == png, "the saved copy differs from the picture")
    # A save that fails says so, and the earlier one's line goes.
    d.click(button(d, "chat.files.save", VIEWER))
    save_dialog_answer(d, "/proc/kept-chart.png")
    one(d, "the failed save's sentence",
        f"{VIEWER}//*[@role='alert'][p[normalize-space()={literal(text('problem.mediaSaveFailed'))}]]", timeout=30)
    expect(not d.find(f"{VIEWER}//*[@role='status'][contains(., {literal(destination)})]"),
           "the earlier save's line stays above the failed one")
    shoot(d, artifacts, "conversation-save-failed-en.png")
    close_viewer(d)


def check_agent_files_refused(d, service, artifacts):
    """Files the runtime won't show say they can't be shown and why: a
    folder named like a page, a link, a page over 5 MiB (in Korean too),
    and text named like a picture."""
    use_fake_model(d, service)
    tag = secrets.token_hex(3)
    folder_page, link, huge, fake = f"dir-{tag}.html", f"link-{tag}.html", f"huge-{tag}.html", f"text-{tag}.png"
    new_conversation(d)
    run_in_chat(d, f"mkdir -p {folder_page} && ln -sf /etc/hostname {link} && head -c 5242881 /dev/zero > {huge}"
                   f" && echo words > {fake} && echo made {folder_page} {link} {huge} {fake}",
                f"made {folder_page} {link} {huge} {fake}")
    where = os.path.dirname(workspace_file(huge))
    d.defer("the files the agent wrote", remove_paths, *(os.path.join(where, n) for n in (folder_page, link, huge, fake)))
    def refused(key, name, reason, lang="en"):
        d.click(file_button(d, key, name, lang))
        headline = text_in("chat.files.cantShow", lang).replace("{name}", name)
        one(d, f"the refusal of {name}", f"{VIEWER}//*[@role='alert'][p[normalize-space()={literal(headline)}]]")
        why = text_in(f"chat.files.reason.{reason}", lang)
        one(d, f"why {name} was refused", f"{VIEWER}//p[normalize-space()={literal(why)}]")

    for key, name, reason in (("chat.files.openPage", folder_page, "outside"), ("chat.files.openPage", link, "link"),
                              ("chat.files.openPage", huge, "tooLarge"),
                              ("chat.files.showPicture", fake, "notPicture")):
        refused(key, name, reason)
        if name == huge:
            shoot(d, artifacts, "conversation-refused-en.png")
        close_viewer(d, "en")
    d.defer("the page in English", choose_language, d, "en")
    choose_language(d, "ko")
    d.click(nav_button(d, "app.nav.chat"))
    refused("chat.files.openPage", huge, "tooLarge", "ko")
    shoot(d, artifacts, "conversation-refused-ko.png")
    close_viewer(d, "ko")
    choose_language(d, "en")


PERMISSIONS = "//details[contains(concat(' ', @class, ' '), ' chat-permissions ')]"


def open_permissions(d):
    details = one(d, "the conversation's permissions", PERMISSIONS)
    if not d.script("return arguments[0].open", details):
        d.click(one(d, "the permissions button", f"{PERMISSIONS}/summary"))
    return details


def permission_box(d, key, lang="en"):
    label = text_in(f"chat.permissions.{key}", lang)
    return one(d, f"the switch {label!r}",
               f"{PERMISSIONS}//label[span[starts-with(normalize-space(), {literal(label)})]]/input")


def set_switch(d, key, on):
    box = permission_box(d, key)
    if d.script("return arguments[0].checked", box) != on:
        d.click(box)
    wait_for(f"{key} {'on' if on else 'off'}",
             lambda: d.script("return arguments[0].checked === arguments[1] && !arguments[0].disabled", box, on))


def own_permissions(d, thread):
    kind, answer = d.invoke("runtime_call", {"method": "chatPermissions", "params": {}})
    expect(kind == "ok", f"chatPermissions answered {kind} {answer!r}")
    return answer.get(thread)


def turn_sandbox(service, before):
    """The sandbox and the tools the agent's model request of the last turn names."""
    asked = service.model_requests(before)
    expect(asked, "the model service was never asked")
    headers = {k.lower(): v for k, v in asked[-1]["headers"].items()}
    metadata = json.loads(headers.get("x-codex-turn-metadata", "{}"))
    tools = {t.get("name") for t in asked[-1]["body"].get("tools") or []}
    return metadata.get("sandbox_mode"), tools


def offers_web(tools):
    """Whether the model was offered the web role's tools (the shim names them "mcp__web__search")."""
    return any(t and t.startswith("mcp__web") for t in tools)


def asked(d, service, words):
    """Sends `words` in the open conversation; the sandbox and tools of the turn they start.
    The conversation's earlier replies must all be shown: the new one is told
    by their count."""
    replies = len(d.find(reply_xpath(FAKE_REPLY)))
    before = len(service.requests())
    send_in_chat(d, words)
    wait_for("the reply to this message",
             lambda: service.model_requests(before) and len(d.find(reply_xpath(FAKE_REPLY))) > replies,
             timeout=120)
    return turn_sandbox(service, before)


def active_thread(d, service):
    """The open conversation's id, as the agent named it to the model."""
    headers = {k.lower(): v for k, v in service.requests()[-1]["headers"].items()}
    return headers.get("thread-id") or headers.get("session-id")


def check_conversation_permissions_reach_turns(d, service, artifacts):
    """A conversation's own switches: without "Change files" its next turn
    runs read-only, without "Use skills and apps" the agent offers the model
    none of the apps; the setting survives a restart; "Use the defaults"
    gives the conversation back to Settings' choices."""
    use_fake_model(d, service)
    new_conversation(d)
    sandbox, tools = asked(d, service, QUESTION)
    thread = active_thread(d, service)
    expect(sandbox == "workspace-write", f"a conversation on the defaults ran in {sandbox!r}")
    expect(offers_web(tools), f"the defaults offered the tools {sorted(tools)!r}")
    d.defer("the conversation's own permissions", d.invoke, "runtime_call",
            {"method": "setChatPermissions", "params": {"threadId": thread, "permissions": None}})

    open_permissions(d)
    own = "//summary[contains(., {})]"
    one(d, "the permissions marked as the defaults", f"{PERMISSIONS}{own.format(literal(text('chat.permissions.defaults')))}")
    set_switch(d, "changeFiles", False)
    wait_for("the conversation's own permissions saved",
             lambda: (own_permissions(d, thread) or {}).get("changeFiles") is False)
    one(d, "the permissions marked as its own", f"{PERMISSIONS}{own.format(literal(text('chat.permissions.own')))}")
    shoot(d, artifacts, "conversation-permissions-en.png")
    faults = layout_faults(d, "the conversation's permissions")
    expect(not faults, "; ".join(faults))
    sandbox, tools = asked(d, service, "And now?")
    expect(sandbox == "read-only", f"without Change files the turn ran in {sandbox!r}")

    open_permissions(d)
    set_switch(d, "tools", False)
    wait_for("the tools off saved", lambda: (own_permissions(d, thread) or {}).get("tools") is False)
    sandbox, tools = asked(d, service, "Anything else?")
    expect(sandbox == "read-only" and not offers_web(tools),
           f"without tools the turn ran in {sandbox!r} offering {sorted(t for t in tools if t)!r}")

    d.end_app()
    d.start_app()
    open_page(d, "app.nav.chat")
    d.click(one(d, "the conversation in the list",
                f"//button[contains(@class, 'chat-thread')][@title={literal(QUESTION)}]", timeout=60))
    # Its turns are read back after it opens; counted before they show, an
    # earlier reply would pass for the next one.
    wait_for("the conversation's three replies read back", lambda: len(d.find(reply_xpath(FAKE_REPLY))) == 3,
             timeout=60)
    open_permissions(d)
    kept = own_permissions(d, thread)
    expect(kept and not kept["changeFiles"] and not kept["tools"], f"after a restart the conversation has {kept!r}")
    for key, on in kept.items():
        box = permission_box(d, key)
        wait_for(f"{key} as it was kept", lambda: d.script("return arguments[0].checked", box) == on)
    sandbox, tools = asked(d, service, "After the restart?")
    expect(sandbox == "read-only" and not offers_web(tools),
           f"after a restart the turn ran in {sandbox!r} offering {sorted(t for t in tools if t)!r}")

    try:
        choose_language(d, "ko")
        d.click(nav_button(d, "app.nav.chat"))
        open_permissions(d)
        one(d, "the permissions in Korean", f"{PERMISSIONS}//button[normalize-space()="
                                            f"{literal(text_in('chat.permissions.useDefaults', 'ko'))}]")
        shoot(d, artifacts, "conversation-permissions-ko.png")
    finally:
        if current_language(d) != "en":
            choose_language(d, "en")
    open_page(d, "app.nav.chat")
    open_permissions(d)
    d.click(button(d, "chat.permissions.useDefaults", PERMISSIONS))
    wait_for("the conversation back on the defaults", lambda: own_permissions(d, thread) is None)
    sandbox, tools = asked(d, service, "On the defaults again?")
    expect(sandbox == "workspace-write" and offers_web(tools),
           f"back on the defaults the turn ran in {sandbox!r} offering {sorted(t for t in tools if t)!r}")


def check_new_conversation_permissions_before_first_message(d, service, artifacts):
    """Permissions set on a new conversation before its first message: that
    message's turn runs with them (read-only, without the web tools), and
    they are kept as the conversation's own once it exists."""
    use_fake_model(d, service)
    new_conversation(d)
    open_permissions(d)
    one(d, "the new conversation's permissions on the defaults",
        f"{PERMISSIONS}//summary[contains(., {literal(text('chat.permissions.defaults'))})]")
    set_switch(d, "changeFiles", False)
    set_switch(d, "online", False)
    one(d, "the new conversation's permissions as its own",
        f"{PERMISSIONS}//summary[contains(., {literal(text('chat.permissions.own'))})]")
    shoot(d, artifacts, "conversation-new-permissions-en.png")
    try:
        choose_language(d, "ko")
        d.click(nav_button(d, "app.nav.chat"))
        open_permissions(d)
        box = permission_box(d, "online", "ko")
        expect(d.script("return arguments[0].checked", box) is False, "the draft's choice was lost on the way")
        shoot(d, artifacts, "conversation-new-permissions-ko.png")
    finally:
        if current_language(d) != "en":
            choose_language(d, "en")
    open_page(d, "app.nav.chat")

    sandbox, tools = asked(d, service, QUESTION)
    expect(sandbox == "read-only" and not offers_web(tools),
           f"the first turn ran in {sandbox!r} offering {sorted(t for t in tools if t)!r}")
    thread = active_thread(d, service)
    d.defer("the conversation's own permissions", d.invoke, "runtime_call",
            {"method": "setChatPermissions", "params": {"threadId": thread, "permissions": None}})
    def kept():
        own = own_permissions(d, thread) or {}
        return (own.get("changeFiles"), own.get("online"), own.get("tools")) == (False, False, True) or None
    wait_for("the chosen permissions kept with the conversation", kept)
    new_conversation(d)
    open_permissions(d)
    one(d, "the next new conversation on the defaults",
        f"{PERMISSIONS}//summary[contains(., {literal(text('chat.permissions.defaults'))})]")

    # Only a conversation the agent named keeps permissions of its own.
    made_up = "0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b"
    switches = {"changeFiles": True, "online": True, "tools": True, "askTools": False}
    kind, answer = d.invoke("runtime_call", {"method": "setChatPermissions",
                                             "params": {"threadId": made_up, "permissions": switches}})
    expect(kind == "err" and (answer or {}).get("code") == "conversationUnknown",
           f"setChatPermissions for a conversation nobody began answered {kind} {answer!r}")
    expect(own_permissions(d, made_up) is None, "permissions were kept for a conversation nobody began")


INSTRUCTIONS = section("instructions.title")


def instructions_field(d):
    # The field stays disabled until the saved text has been read.
    return one(d, "the instructions field", f"{INSTRUCTIONS}//textarea[not(@disabled)]")


def check_standing_instructions_reach_agent(d, service, artifacts):
    """Instructions saved in Settings land in the agent's AGENTS.md and reach
    the model in the next conversation; a text over 65,536 bytes is refused
    with its sentence and changes nothing."""
    use_fake_model(d, service)
    home = agent_home(d)
    agents_md = os.path.join(home, "AGENTS.md")
    expect(not os.path.exists(agents_md), "AGENTS.md exists before the check")
    d.defer("the standing instructions", d.invoke, "runtime_call", {"method": "saveInstructions", "params": {"text": ""}})
    marker = "Sign every answer with the word " + "Quokka" + secrets.token_hex(3) + "."
    open_page(d, "app.nav.settings")
    field = instructions_field(d)
    d.replace_text(field, marker)
    d.click(button(d, "instructions.save", INSTRUCTIONS))
    one(d, "the instructions saved", f"{INSTRUCTIONS}//*[@role='status'][normalize-space()={literal(text('instructions.saved'))}]")
    with open(agents_md, encoding="utf-8") as f:
        expect(f.read() == marker, "AGENTS.md doesn't hold the text saved")
    d.script("arguments[0].scrollIntoView({block: 'center'}); return true;", field)
    shoot(d, artifacts, "conversation-instructions-en.png")

    d.paste_text(field, "x" * 65_537)
    d.click(button(d, "instructions.save", INSTRUCTIONS))
    limit = text("problem.textTooLong").replace("{maxBytes}", "65.5 kB")
    one(d, "the refusal of a text too long", f"{INSTRUCTIONS}//*[@role='alert'][p[normalize-space()={literal(limit)}]]")
    with open(agents_md, encoding="utf-8") as f:
        expect(f.read() == marker, "a refused text changed AGENTS.md")
    shoot(d, artifacts, "conversation-instructions-refused-en.png")

    new_conversation(d)
    before = len(service.requests())
    send_in_chat(d, QUESTION)
    one(d, "the reply", reply_xpath(FAKE_REPLY), timeout=120)
    bodies = [json.dumps(r["body"]) for r in service.model_requests(before)]
    expect(bodies and marker in bodies[0], "the standing instructions didn't reach the model")

    try:
        choose_language(d, "ko")
        korean = one(d, "the section in Korean",
                     f"//section[h2[normalize-space()={literal(text_in('instructions.title', 'ko'))}]]//textarea")
        d.script("arguments[0].scrollIntoView({block: 'center'}); return true;", korean)
        shoot(d, artifacts, "conversation-instructions-ko.png")
    finally:
        if current_language(d) != "en":
            choose_language(d, "en")


def user_messages(d, words):
    return d.find(f"//*[@data-testid='user-message' and normalize-space()={literal(words)}]")


def asked_for(service, before, words):
    """The model requests since `before` whose last message from the person
    is `words`: one for each time the agent was sent it."""
    found = []
    for request in service.model_requests(before):
        users = [item for item in request["body"].get("input") or [] if item.get("role") == "user"]
        if users and words in json.dumps(users[-1]):
            found.append(request)
    return found


def answered_once(d, service, before, words, replies):
    """`words`, sent in the open conversation, reached the model once and
    its reply came there."""
    wait_for(f"the reply to {words!r}",
             lambda: asked_for(service, before, words) and len(d.find(reply_xpath(FAKE_REPLY))) > replies,
             timeout=120)
    times = len(asked_for(service, before, words))
    expect(times == 1, f"{words!r} reached the model {times} times")
    shown = len(user_messages(d, words))
    expect(shown == 1, f"{words!r} is shown {shown} times in the conversation")


def logged_since(artifacts, offset, words):
    """Whether the app's log has `words` (a text or a pattern) after its first `offset` bytes."""
    with open(os.path.join(artifacts, "app.log"), "rb") as f:
        f.seek(offset)
        logged = f.read()
    return bool(words.search(logged)) if isinstance(words, re.Pattern) else words.encode() in logged


def log_size(artifacts):
    return os.path.getsize(os.path.join(artifacts, "app.log"))


def check_message_during_restart_for_new_settings(d, service, artifacts):
    """A message sent in the open conversation while the agent starts again
    for new settings is answered there, once: a choice made in Settings and
    at once a message (the window starts the agent again itself); then
    changes that a scheduled run's start applies, with a message sent at
    once, once the old agent is being stopped and once the new one is
    launched; and two changes in a row."""
    use_fake_model(d, service)
    home = agent_home(d)
    new_conversation(d)
    asked(d, service, QUESTION)
    was = runtime_status(d)["settings"]["toolApproval"]
    d.defer("the tool approval", d.invoke, "runtime_call",
            {"method": "setToolApproval", "params": {"toolApproval": was}})
    other = {"ask": "allow", "allow": "ask"}
    choice = other[was]
    task = "Restart digest " + secrets.token_hex(3)
    d.defer("the task and its notices", forget_tasks, d, task)
    schedule_call(d, "saveTask", {"task": {"name": task, "prompt": QUESTION, "kind": "run",
                                           "schedule": {"start": local_minute(time.time() * 1000 + 86400000),
                                                        "repeat": {"type": "once"}}}})
    task_id = next(t["id"] for t in schedule_call(d, "tasks", {})["tasks"] if t["name"] == task)

    def change():
        nonlocal choice
        generation = runtime_status(d)["configGeneration"]
        result = d.invoke("runtime_call", {"method": "setToolApproval", "params": {"toolApproval": choice}})
        expect(result == ("ok", None), f"setToolApproval answered {result!r}")
        expect(runtime_status(d)["configGeneration"] > generation, "the change didn't raise the generation")
        choice = other[choice]

    def send(words, before_sending=lambda: None):
        replies = len(d.find(reply_xpath(FAKE_REPLY)))
        before = len(service.requests())
        d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), words)
        before_sending()
        d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
        answered_once(d, service, before, words, replies)

    def run_ended(runs_before):
        runs = [r for r in schedule_call(d, "runs", {})["runs"] if r["name"] == task]
        return len(runs) > runs_before and runs[0]["state"] not in ("waiting", "running")

    # Through the window: Settings, then the conversation at once.
    choose_tool_approval(d, home, choice)
    choice = other[choice]
    open_page(d, "app.nav.chat")
    send("Sent as the window restarts the agent.")
    # The link's log lines of a restart: the old agent told to stop, the next one launched.
    stopping, launched = "restarting app-server #", re.compile(rb"\] app-server #\d+ launched")
    for changes, moment, label in [(1, None, "once"), (1, stopping, "the stop"), (1, launched, "the launch"),
                                   (2, None, "once")]:
        offset = log_size(artifacts)
        runs_before = len([r for r in schedule_call(d, "runs", {})["runs"] if r["name"] == task])

        def start_run():
            for _ in range(changes):
                change()
            schedule_call(d, "runNow", {"id": task_id})
            if moment:
                wait_for(f"the restart's {label} in the log", lambda: logged_since(artifacts, offset, moment),
                         timeout=30)
        send(f"Sent after {changes} changes, at {label}.", start_run)
        wait_for("the scheduled run to end", lambda: run_ended(runs_before), timeout=120)
    shoot(d, artifacts, "conversation-restart-en.png")


# A pasted log of about a megabyte (the agent takes at most 1,048,576
# characters): a first line, then many.
LONG_FIRST_LINE = "A pasted log of a megabyte"
LONG_MESSAGE = LONG_FIRST_LINE + "".join(
    f"\n{n:06d} 12:00:{n % 60:02d} the service answered GET /items/{n} in {n % 97} ms" for n in range(16_000))
TYPED = "What does the log say at noon?"


def check_long_message_leaves_typing_whole(d, service, artifacts):
    """With a conversation whose first message is a megabyte, the list and
    the header show one line of it and the conversation its start with
    "Show all", which shows it whole; keys typed in a new conversation and in
    that one all land, and Send right after the last key sends every one."""
    use_fake_model(d, service)
    new_conversation(d)
    before = len(service.requests())
    replies = len(d.find(reply_xpath(FAKE_REPLY)))
    d.paste_text(one(d, "the message box", "//*[@data-testid='composer-input']"), LONG_MESSAGE)
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    wait_for("the reply to the long message", lambda: len(d.find(reply_xpath(FAKE_REPLY))) > replies, timeout=180)
    expect(asked_for(service, before, LONG_MESSAGE[-60:]), "the long message didn't reach the model whole")

    entry = one(d, "the long conversation in the list",
                f"//nav//button[contains(@class, 'chat-thread')][starts-with(@title, {literal(LONG_FIRST_LINE)})]")
    shown = d.script("const e = arguments[0];"
                     "return [e.querySelector('.chat-thread-title').textContent, e.title,"
                     " document.querySelector('.chat-title').textContent];", entry)
    for what, line in zip(("the list entry", "its title", "the header"), shown):
        expect(line == LONG_FIRST_LINE + "\u2026", f"{what} shows {line[:200]!r}, not one line of the message")
    message = one(d, "the long message", "//*[@data-testid='user-message']")
    expect(len(d.text(message)) < 4000, "the conversation lays the whole long message out at once")
    one(d, "the turn's end", "//*[@data-testid='composer-send']", timeout=120)
    shoot(d, artifacts, "conversation-long-message-en.png")

    def typed_and_sent():
        """Types real keys, presses Send at once, and checks all of them went."""
        before = len(service.requests())
        replies = len(d.find(reply_xpath(FAKE_REPLY)))
        d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), TYPED)
        d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
        wait_for("the reply to the typed words",
                 lambda: asked_for(service, before, TYPED) and len(d.find(reply_xpath(FAKE_REPLY))) > replies,
                 timeout=120)
        last = [item for item in service.model_requests(before)[-1]["body"]["input"] if item.get("role") == "user"][-1]
        said = json.dumps(last)
        expect(TYPED in said, f"the model got {said[:300]!r}, not every key typed")
        expect(len(user_messages(d, TYPED)) == 1, "the typed words aren't shown once in the conversation")

    # In a new conversation, then in the long one itself.
    new_conversation(d)
    typed_and_sent()
    d.click(one(d, "the long conversation in the list",
                f"//nav//button[contains(@class, 'chat-thread')][starts-with(@title, {literal(LONG_FIRST_LINE)})]"))
    one(d, "the long conversation open", f"//*[@data-testid='user-message']//button[normalize-space()="
                                         f"{literal(text('chat.item.showAll'))}]")
    typed_and_sent()

    # Shown whole on request, every line of it.
    d.click(button(d, "chat.item.showAll"))
    whole = wait_for("the whole message", lambda: d.script(
        "const pieces = document.querySelectorAll('.user-text-piece');"
        "return pieces.length ? [...pieces].map((p) => p.textContent).join('\\n') === arguments[0] : null;",
        LONG_MESSAGE))
    expect(whole, "Show all doesn't show the message as sent")

    d.defer("the page in English", choose_language, d, "en")
    choose_language(d, "ko")
    d.click(nav_button(d, "app.nav.chat"))
    # Opened again, it shows its start once more.
    d.click(one(d, "the typed conversation in the list",
                f"//nav//button[contains(@class, 'chat-thread')][@title={literal(TYPED)}]"))
    d.click(one(d, "the long conversation in the list",
                f"//nav//button[contains(@class, 'chat-thread')][starts-with(@title, {literal(LONG_FIRST_LINE)})]"))
    one(d, "Show all in Korean", f"//*[@data-testid='user-message']//button[normalize-space()="
                                 f"{literal(text_in('chat.item.showAll', 'ko'))}]")
    shoot(d, artifacts, "conversation-long-message-ko.png")
    choose_language(d, "en")


ADDED_SERVER, ADDED_TOOL = "jotter", "jot"
ECHO_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "echo-tool-server.py")


def field(d, form, label_key):
    label = literal(text(label_key))
    return one(d, f"the field {text(label_key)!r}", f"{form}//input[@id=(//label[normalize-space()={label}]/@for)]")


def check_tool_server_edits_reach_open_conversation(d, service, artifacts):
    """A tool server added on the Add-ons page, then switched off there,
    reaches the conversation already open: the agent starts again with the
    new list, and the conversation's next turn offers the model the server's
    tool, then no longer."""
    use_fake_model(d, service)
    offered = f"mcp__{ADDED_SERVER}__{ADDED_TOOL}"
    new_conversation(d)
    _, tools = asked(d, service, QUESTION)
    expect(offered not in tools, f"{offered} was offered before the server was added")
    d.defer("the added tool server", d.invoke, "runtime_call",
            {"method": "removeMcpServer", "params": {"name": ADDED_SERVER}})

    open_page(d, "app.nav.addons")
    d.click(button(d, "addons.addServer"))
    form = f"//form[@aria-label={literal(text('addons.serverEditor'))}]"
    d.type(field(d, form, "addons.serverName"), ADDED_SERVER)
    d.type(field(d, form, "addons.command"), f"/usr/bin/python3 {ECHO_SERVER} {ADDED_SERVER} {ADDED_TOOL}")
    d.click(one(d, "the editor's save button", f"{form}//button[@type='submit']"))
    accept_dialog(text("confirm.mcpServer.title").replace("{name}", ADDED_SERVER))
    row = f"//li[@aria-label={literal(ADDED_SERVER)}]"
    one(d, "the added server's row", row)
    open_page(d, "app.nav.chat")
    _, tools = asked(d, service, "And with the new server?")
    expect(offered in tools, f"the open conversation wasn't offered {offered}: {sorted(tools)!r}")

    open_page(d, "app.nav.addons")
    d.click(one(d, "the added server's switch", f"{row}//input[@type='checkbox']"))
    wait_for("the server switched off in the agent's list", lambda: not [
        s for s in d.invoke("runtime_call", {"method": "mcpServers", "params": {}})[1]
        if s["name"] == ADDED_SERVER and s["enabled"]])
    open_page(d, "app.nav.chat")
    _, tools = asked(d, service, "And without it?")
    expect(offered not in tools, f"the open conversation was still offered {offered}")
    shoot(d, artifacts, "conversation-server-edits-en.png")


BROKEN_SERVER = "notes-unstartable"


def check_unstarted_tool_server_is_told(d, service, artifacts):
    """A tool server that can't start (one the person added, whose program
    ends at once) leaves the agent without its tools and says so only to the
    app: the conversation names it in the page's words, in English and in
    Korean, and the turn goes on without it."""
    use_fake_model(d, service)
    home = agent_home(d)
    with open(os.path.join(home, "config.toml"), "a", encoding="utf-8") as f:
        f.write(f"\n[mcp_servers.{BROKEN_SERVER}]\ncommand = \"/bin/sh\"\n"
                "args = [\"-c\", \"echo 'no notes folder' >&2; exit 3\"]\nenabled = true\n")
    d.defer("the unstartable server's entry", remove_server_entry, home, BROKEN_SERVER)

    def told(lang):
        said = text_in("chat.note.toolDown", lang).replace("{part}", BROKEN_SERVER)
        return one(d, f"the word on the server in {lang}",
                   f"//*[@data-testid='tool-down' and normalize-space()={literal(said)}]", timeout=60)

    new_conversation(d)
    send_in_chat(d, QUESTION)
    one(d, "the reply", reply_xpath(FAKE_REPLY), timeout=120)
    told("en")
    shoot(d, artifacts, "conversation-tool-down-en.png")
    d.defer("the page in English", choose_language, d, "en")
    choose_language(d, "ko")
    d.click(nav_button(d, "app.nav.chat"))
    told("ko")
    shoot(d, artifacts, "conversation-tool-down-ko.png")
    choose_language(d, "en")


SLEEPING_SERVER = "sleeper"


def sleeping_servers(seconds):
    """The processes of the sleeping server added with `seconds`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")[:-1]
        except OSError:
            continue
        if argv == [b"/usr/bin/sleep", seconds.encode()]:
            found.append(int(entry))
    return found


def check_tool_server_that_never_answers(d, service, artifacts):
    """A tool server the person added on Add-ons that never answers (it
    only sleeps) holds a conversation's turn a few seconds, not the half
    minute the app's own parts may take: while the turn waits, the
    conversation names it; then it says that it couldn't start, and the
    answer comes. In English and in Korean. A server still starting when
    the app quits ends with it."""
    use_fake_model(d, service)
    # Its own length, so that no other sleep is taken for it.
    seconds = str(900000 + secrets.randbelow(90000))
    d.defer("the sleeping server", d.invoke, "runtime_call",
            {"method": "removeMcpServer", "params": {"name": SLEEPING_SERVER}})
    open_page(d, "app.nav.addons")
    d.click(button(d, "addons.addServer"))
    form = f"//form[@aria-label={literal(text('addons.serverEditor'))}]"
    d.type(field(d, form, "addons.serverName"), SLEEPING_SERVER)
    d.type(field(d, form, "addons.command"), f"/usr/bin/sleep {seconds}")
    d.click(one(d, "the editor's save button", f"{form}//button[@type='submit']"))
    accept_dialog(text("confirm.mcpServer.title").replace("{name}", SLEEPING_SERVER))
    one(d, "the sleeping server's row", f"//li[@aria-label={literal(SLEEPING_SERVER)}]")

    def turn_waits(lang, started):
        waiting = text_in("chat.waitingFor", lang).replace("{part}", SLEEPING_SERVER)
        one(d, f"the wait for the server in {lang}",
            f"//*[@data-testid='tools-awaited' and normalize-space()={literal(waiting)}]", timeout=30)
        shoot(d, artifacts, f"conversation-tool-waiting-{lang}.png")
        down = text_in("chat.note.toolDown", lang).replace("{part}", SLEEPING_SERVER)
        one(d, f"the word that the server couldn't start in {lang}",
            f"//*[@data-testid='tool-down' and normalize-space()={literal(down)}]", timeout=60)
        one(d, "the reply", reply_xpath(FAKE_REPLY), timeout=60)
        held = time.monotonic() - started
        expect(held < 25, f"the turn waited {held:.1f} s for a server that never answers")
        shoot(d, artifacts, f"conversation-tool-down-late-{lang}.png")

    new_conversation(d)
    send_in_chat(d, QUESTION)
    turn_waits("en", time.monotonic())

    d.defer("the page in English", choose_language, d, "en")
    choose_language(d, "ko")
    d.click(nav_button(d, "app.nav.chat"))
    d.click(one(d, "the new conversation button",
                f"//button[normalize-space()={literal(text_in('chat.list.new', 'ko'))}]"))
    send_in_chat(d, QUESTION)
    turn_waits("ko", time.monotonic())
    choose_language(d, "en")

    # Quit while the server starts for a new conversation's turn.
    new_conversation(d)
    send_in_chat(d, QUESTION)
    waiting = text_in("chat.waitingFor", "en").replace("{part}", SLEEPING_SERVER)
    one(d, "the wait for the server", f"//*[@data-testid='tools-awaited' and normalize-space()={literal(waiting)}]",
        timeout=30)
    # The agent starts it again once it has given up on its first way of asking.
    wait_for("the sleeping server to run while the turn waits for it", lambda: sleeping_servers(seconds), timeout=10)
    pid = d.app_pid()
    try:
        d.script("window.zqv.invoke('quit_app'); return true;")
    except Failed:
        pass  # the app may be gone before the driver hears back
    wait_for("the app to exit", lambda: is_gone(pid), timeout=30)
    try:
        wait_for("the sleeping server to end with the app", lambda: not sleeping_servers(seconds), timeout=10)
    finally:
        d.end_app()  # the driver's session of the app that quit
        d.start_app()


def conversation_checks(service, artifacts):
    return [bind(check_agent_page_and_picture_open, service, artifacts),
            bind(check_agent_files_refused, service, artifacts),
            bind(check_conversation_permissions_reach_turns, service, artifacts),
            bind(check_new_conversation_permissions_before_first_message, service, artifacts),
            bind(check_standing_instructions_reach_agent, service, artifacts),
            bind(check_unstarted_tool_server_is_told, service, artifacts),
            bind(check_tool_server_that_never_answers, service, artifacts),
            bind(check_message_during_restart_for_new_settings, service, artifacts),
            bind(check_tool_server_edits_reach_open_conversation, service, artifacts),
            bind(check_long_message_leaves_typing_whole, service, artifacts)]
