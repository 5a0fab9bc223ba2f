#!/usr/bin/env python3
"""End-to-end checks of the agent's path through the real window.

A remote model is added in Settings and must reach the agent's home; then a
question typed in the conversation page must come back as a streamed reply.
The chain is the whole app's: page -> `codex_send` -> relay -> the real Codex
agent -> Quorlin's Responses shim -> the remote model, here a fake service
of one's own speaking the Responses API (scripts/fixtures/fake-upstream.py)
on loopback.

Used by e2e_desktop.py; standard library only.
"""

import base64
import json
import os
import secrets
import shutil
import subprocess
import tempfile
import time
import tomllib
import urllib.request

from e2e_driver import Failed, LoopbackFixture, expect, wait_for
from pdf_fixture import pdf_from_pages
from sheet_fixture import SHEET_VALUE, workbook_bytes
from tool_fixture import signed_tool_folder

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURE = os.path.join(HERE, "fixtures", "fake-upstream.py")
FAKE_IMAGES = os.path.join(HERE, "fixtures", "fake-images.py")
CATALOG = os.path.join(HERE, "..", "frontend", "locales", "en.json")

FAKE_REPLY = "Hello from the fake model."  # what fake-upstream.py answers a plain question
SERVICE_MODEL = "fake-chat-1"
MODEL_NAME = "Fake service model"
QUESTION = "What does the fake model say?"
# Stored in the credential store only: it must never appear in a file.
API_KEY = "sk-e2e-" + secrets.token_hex(12)

_texts = None


def text(key):
    """The English interface text of a catalog key ("models.add.key")."""
    global _texts
    if _texts is None:
        with open(CATALOG, encoding="utf-8") as f:
            _texts = json.load(f)
    value = _texts
    for part in key.split("."):
        value = value[part]
    return value


def literal(s):
    """An XPath string literal for any text, quotes included."""
    if "'" not in s:
        return f"'{s}'"
    if '"' not in s:
        return f'"{s}"'
    return "concat(" + ", \"'\", ".join(f"'{part}'" for part in s.split("'")) + ")"


class FakeModelService(LoopbackFixture):
    """fake-upstream.py on a free loopback port, with its port and request log
    in a temporary folder of its own. The shim talks to a server of one's own
    in the Responses dialect."""

    def __init__(self):
        super().__init__("the fake model service", FIXTURE, "--dialect", "responses", log=True)
        self.base_url = self.origin + "/v1"

    def requests(self):
        return self.logged_requests()

    def model_requests(self, since=0):
        """The requests for a model's reply, from the `since`-th request on."""
        return [r for r in self.logged_requests()[since:] if r["path"].endswith("/v1/responses")]


class FakeImageServices(LoopbackFixture):
    """fake-images.py on a free loopback port: the app reaches the named
    image services there (ZQV_TEST_SERVICE_ORIGIN), each at its own path."""

    def __init__(self):
        super().__init__("the fake image services", FAKE_IMAGES)

    def requests(self):
        with urllib.request.urlopen(self.origin + "/requests", timeout=10) as reply:
            return json.load(reply)


# ---- native dialogs -------------------------------------------------------

def visible_window_named(title):
    """The visible top-level window whose title is exactly `title`, if any."""
    ids = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                         capture_output=True, text=True).stdout.split()
    for window in ids:
        name = subprocess.run(["xdotool", "getwindowname", window], capture_output=True, text=True).stdout
        if name.rstrip("\n") == title:
            return window
    return None


def accept_dialog(title):
    """Answers the native confirmation titled `title` with its confirming button.

    The dialog opens with the focus on Cancel, the first of its two buttons;
    Tab moves it to the confirming one, which Return presses."""
    window = wait_for(f"the dialog {title!r}", lambda: visible_window_named(title))
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "Tab", "Return"], check=True, timeout=10)
    wait_for(f"the dialog {title!r} to close", lambda: not visible_window_named(title))


def decline_dialog(title):
    """Answers the native confirmation titled `title` with Escape, as a person
    who closes it does: the runtime takes that as no."""
    window = wait_for(f"the dialog {title!r}", lambda: visible_window_named(title))
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "Escape"], check=True, timeout=10)
    wait_for(f"the dialog {title!r} to close", lambda: not visible_window_named(title))


# ---- the page ---------------------------------------------------------------

def one(d, what, xpath, timeout=60):
    """Waits for the element `xpath` selects; fails when it stays missing."""
    return wait_for(what, lambda: (d.find(xpath) or [None])[0], timeout=timeout)


# The first-run screen's card of the catalog's first model.
FIRST_RUN_CARD = "//section[contains(@class, 'first-run')]//article"


def section(title_key):
    """The settings section titled with this catalog text."""
    return f"//section[h2[normalize-space()={literal(text(title_key))}]]"


def labelled_xpath(label_key, within):
    return f"{within}//*[@id={within}//label[normalize-space()={literal(text(label_key))}]/@for]"


def labelled(d, label_key, within):
    """The form control in `within` that the label with this catalog text names."""
    return one(d, f"the control labelled {text(label_key)!r}", labelled_xpath(label_key, within))


def button(d, text_key, within=""):
    return one(d, f"the button {text(text_key)!r}", f"{within}//button[normalize-space()={literal(text(text_key))}]")


def open_page(d, nav_key):
    d.click(button(d, nav_key, "//nav"))


def runtime_status(d):
    kind, status = d.invoke("runtime_call", {"method": "status", "params": {}})
    expect(kind == "ok", f"the runtime status answered {kind} {status!r}")
    return status


def fake_model(status, service):
    """The remote model of `status` that points at the fake service, if any."""
    origin = service.base_url.rsplit("/", 1)[0]
    for model in status["models"]:
        if model.get("origin") == origin and model.get("model") == SERVICE_MODEL:
            return model
    return None


def agent_home(d):
    """The agent's home folder, found as the app finds it (the page can't ask)."""
    return os.environ.get("ZQV_HOME") or os.path.join(os.environ["HOME"], ".marrowby")


def files_holding(folder, needle):
    """The files under `folder` whose bytes contain `needle`."""
    found = []
    for parent, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(parent, name)
            try:
                with open(path, "rb") as f:
                    if needle in f.read():
                        found.append(path)
            except OSError:
                pass  # sockets, files that went away
    return found


# ---- checks -----------------------------------------------------------------

def check_model_added_in_settings(d, service):
    """Settings -> models: a server of one's own with a key, made the default;
    the agent's config.toml and model catalog name it, and no file holds the key."""
    open_page(d, "app.nav.settings")
    models = section("models.title")
    d.click(one(d, "the own-server choice", f"{labelled_xpath('models.add.service', models)}"
                                            f"/option[normalize-space()={literal(text('models.add.ownServer'))}]"))
    d.type(labelled(d, "models.add.address", models), service.base_url)
    d.type(labelled(d, "models.add.model", models), SERVICE_MODEL)
    d.type(labelled(d, "models.add.name", models), MODEL_NAME)
    d.type(labelled(d, "models.add.key", models), API_KEY)
    d.click(button(d, "models.add.submit", models))
    accept_dialog(text("confirm.endpoint.title"))

    row = f"{models}//*[normalize-space(text())={literal(MODEL_NAME)}]/ancestor::*[.//button][1]"
    one(d, "the added model in the list", row)
    # The first model added becomes the default by itself; a later one is made so.
    make_default = d.find(f"{row}//button[normalize-space()={literal(text('models.makeDefault'))}]")
    if make_default:
        d.click(make_default[0])
    one(d, "the model marked as the default", f"{row}//*[normalize-space()={literal(text('models.default'))}]")

    model = wait_for("the model in the runtime status", lambda: fake_model(runtime_status(d), service))
    expect(model["name"] == MODEL_NAME and model["kind"] == "server", f"the runtime lists {model!r}")
    expect(runtime_status(d)["defaultModel"] == model["id"], "the model is not the runtime's default")

    home = agent_home(d)
    with open(os.path.join(home, "config.toml"), "rb") as f:
        config = tomllib.load(f)
    expect(config.get("model") == model["slug"], f"config.toml names the model {config.get('model')!r}")
    with open(os.path.join(home, "zqv-model-catalog.json"), encoding="utf-8") as f:
        catalog = json.load(f)
    entries = [m for m in catalog["models"] if m.get("slug") == model["slug"]]
    expect(len(entries) == 1, f"the model catalog has {len(entries)} entries for {model['slug']}")
    leaks = files_holding(home, API_KEY.encode())
    expect(not leaks, f"the API key was written to {leaks}")


def check_models_offered_by_own_server(d, service):
    """The Settings form's model list from the server of one's own: asked with
    the app's User-Agent, through the server's redirect."""
    kind, listed = d.invoke("runtime_call", {"method": "offeredModels",
                                             "params": {"baseUrl": service.base_url, "apiKey": API_KEY}})
    expect(kind == "ok" and [m.get("id") for m in listed] == [SERVICE_MODEL], f"offeredModels answered {listed!r}")
    asked = [r for r in service.requests() if r["path"].startswith("/v1/models")]
    expect([r["path"] for r in asked[-2:]] == ["/v1/models", "/v1/models/all"], f"the list was asked as {asked!r}")
    expect(runtime_status(d) is not None, "the runtime stopped answering after offeredModels")


def add_model(d, params):
    """Adds a model through the bridge, as the Settings form does, accepting
    the question about a new address when the runtime asks it; gives its id."""
    source = ("const done = arguments[arguments.length - 1];"
              "window.__e2eAdded = null;"
              "window.zqv.invoke('runtime_call', {method: 'addModel', params: arguments[0]})"
              ".then(v => { window.__e2eAdded = ['ok', v]; }, e => { window.__e2eAdded = ['err', e]; });"
              "done(true);")
    d.call("POST", "/execute/async", {"script": source, "args": [params]})
    title = text("confirm.endpoint.title")
    added = wait_for("addModel to answer or ask",
                     lambda: ("ask" if visible_window_named(title) else None) or d.script("return window.__e2eAdded"),
                     timeout=30)
    if added == "ask":
        accept_dialog(title)
        added = wait_for("addModel to answer", lambda: d.script("return window.__e2eAdded"))
    expect(added[0] == "ok", f"addModel answered {added!r}")
    return added[1]["id"]


def use_fake_model(d, service):
    """Makes the fake service's model the default, adding it through the
    bridge when the Settings check didn't leave it in place."""
    model = fake_model(runtime_status(d), service)
    if model is None:
        add_model(d, {"model": {"name": MODEL_NAME, "kind": "server", "baseUrl": service.base_url,
                                "model": SERVICE_MODEL}, "apiKey": API_KEY})
        model = fake_model(runtime_status(d), service)
    if runtime_status(d)["defaultModel"] != model["id"]:
        result = d.invoke("runtime_call", {"method": "setDefaultModel", "params": {"id": model["id"]}})
        expect(result == ("ok", None), f"setDefaultModel answered {result!r}")
    return model


def new_chat_listening(d):
    """A new conversation, with every line the relay hands the page kept in
    window.__e2eLines from here on."""
    open_page(d, "app.nav.chat")
    d.click(button(d, "chat.list.new"))
    d.script("window.__e2eLines = [];"
             "if (!window.__e2eListening) {"
             "  window.__e2eListening = true;"
             "  window.zqv.listen('codex://line', line => window.__e2eLines.push(line));"
             "}")


def ask_in_chat(d, question, reply):
    """Asks `question` in a new conversation and waits for `reply` on the
    page; returns the pieces of the reply as the relay handed them over."""
    # Every line the relay hands the page, to see the reply arrive in pieces.
    new_chat_listening(d)
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), question)
    send = one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]")
    d.click(send)

    one(d, "the question in the conversation",
        f"//*[@data-testid='user-message' and normalize-space()={literal(question)}]")
    one(d, "the model's reply", f"//*[@data-testid='agent-message' and normalize-space()={literal(reply)}]",
        timeout=120)

    lines = [json.loads(line) for line in d.script("return window.__e2eLines")]
    return [m["params"]["delta"] for m in lines if m.get("method") == "item/agentMessage/delta"]


def check_question_answered_in_chat(d, service):
    """A question typed in the conversation page is answered by the fake
    model, its reply streamed to the page."""
    use_fake_model(d, service)
    before = len(service.requests())
    deltas = ask_in_chat(d, QUESTION, FAKE_REPLY)
    # The fake sends its pieces together, which the shim joins: one delta or more.
    expect(deltas and "".join(deltas) == FAKE_REPLY, f"the reply reached the page as {deltas!r}")

    asked = service.model_requests(before)
    expect(asked, "the fake model service was never asked")
    body = asked[-1]["body"]
    expect(body.get("model") == SERVICE_MODEL and body.get("stream") is True,
           f"the service was asked for {body.get('model')!r}, stream {body.get('stream')!r}")
    users = [item for item in body["input"] if item.get("role") == "user"]
    expect(users and QUESTION in json.dumps(users[-1]), "the question did not reach the model service")
    headers = {k.lower(): v for k, v in asked[-1]["headers"].items()}
    expect(headers.get("authorization") == f"Bearer {API_KEY}", "the service did not receive the model's key")


def use_model(d, model_id):
    result = d.invoke("runtime_call", {"method": "setDefaultModel", "params": {"id": model_id}})
    expect(result == ("ok", None), f"setDefaultModel answered {result!r}")


def check_own_chat_only_server_answers(d, service):
    """Servers of one's own without the Responses API, as llama-server builds
    before it: one that speaks chat completions answers in the chat (asked at
    "/v1/responses" once, then in chat completions), and one that speaks
    neither fails the turn in words naming its own address, never the shim's."""
    chat_only = LoopbackFixture("the chat-only model server", FIXTURE, "--dialect", "chat", log=True)
    neither = LoopbackFixture("the model server without either API", FIXTURE, "--dialect", "messages")
    added = []
    try:
        for name, fixture in (("Chat-only server", chat_only), ("Server without either API", neither)):
            added.append(add_model(d, {"model": {"name": name, "kind": "server", "baseUrl": fixture.origin + "/v1",
                                                 "model": SERVICE_MODEL}}))
        use_model(d, added[0])
        for question in (QUESTION, "And once more?"):
            ask_in_chat(d, question, FAKE_REPLY)
        paths = [r["path"] for r in chat_only.logged_requests()]
        expect(paths[:1] == ["/v1/responses"] and len(paths) >= 3
               and all(p == "/v1/chat/completions" for p in paths[1:]), f"the chat-only server was asked {paths!r}")

        use_model(d, added[1])
        new_chat_listening(d)
        d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), QUESTION)
        d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
        note = d.text(one(d, "the turn's failure", "//*[contains(@class, 'item-note-failed')]", timeout=120))
        expect(f"The server at {neither.origin} answered 404" in note and "url:" not in note,
               f"the failed turn says {note!r}")
    finally:
        use_fake_model(d, service)
        for model_id in added:
            d.invoke("runtime_call", {"method": "removeAddedModel", "params": {"id": model_id}})
        chat_only.stop()
        neither.stop()


def own_tool_label(server, tool, words=text):
    """How a step names a tool of one of the app's own servers: both in the
    catalogs' words (`words` gives a catalog key's text in the language
    meant)."""
    return f"{words(f'chat.approval.part.{server}')} \u00b7 {words(f'chat.tools.{server}.{tool}')}"


def tool_call_shown(d, label):
    """The conversation's tool call labelled `label` ("server · tool", an own
    server's and tool's in the catalogs' words), opened: its XPath, and the
    arguments and result it shows."""
    step = (f"//details[contains(concat(' ', @class, ' '), ' item-step ')]"
            f"[.//*[contains(concat(' ', @class, ' '), ' step-tool ') and normalize-space()={literal(label)}]]")
    one(d, f"the {label} call in the conversation", step)
    d.click(one(d, "the call's summary", f"{step}/summary"))
    shown = f"{step}//pre[contains(concat(' ', @class, ' '), ' output ')]"
    outputs = wait_for("the call's arguments and result",
                       lambda: [t for t in d.texts(shown) if t] or None)
    expect(len(outputs) == 2, f"the call shows {outputs!r}")
    return step, outputs[0], outputs[1]


SKILL_NAME = "greeting"
SKILL_BODY = "Greet them warmly.\nSay hello from the greeting skill."


def skills_entry(home):
    """The skills role's entry in the agent's config.toml."""
    with open(os.path.join(home, "config.toml"), "rb") as f:
        entry = tomllib.load(f).get("mcp_servers", {}).get("skills")
    expect(entry and entry.get("args") == ["--skills"], f"config.toml lists the skills role as {entry!r}")
    return entry


def place_skills(home, index_path):
    """A skill of the person's own in the agent home, and a skills index with
    one listed entry whose pack isn't installed."""
    skill = os.path.join(home, "skills", SKILL_NAME)
    os.makedirs(skill, exist_ok=True)
    with open(os.path.join(skill, "SKILL.md"), "w", encoding="utf-8") as f:
        f.write(f"---\nname: {SKILL_NAME}\ndescription: How to greet the person.\n---\n\n{SKILL_BODY}\n")
    addons = os.path.dirname(index_path)
    os.makedirs(addons, exist_ok=True)
    entry = {"name": "listed", "description": "A listed skill.", "listed": True, "files": [], "item": "kit",
             "version": "1.0.0", "publisher": "Acme", "dir": os.path.join(addons, "packs", "kit", "1.0.0"),
             "approved": "sha256:" + "0" * 64}
    with open(index_path, "w", encoding="utf-8") as f:
        json.dump({"schema": 1, "home": home, "skills": [entry]}, f, indent=2)
    return skill


def check_skills_index_rebuilt_at_start(d, service):
    """The skills index follows the installed add-ons: an index that lists a
    pack the registry doesn't hold (as a hand-made or stale file would) is
    rebuilt when the app starts, and the skills role stays off. A skill of
    an installed pack is loaded in the add-ons check."""
    home = agent_home(d)
    index_path = skills_entry(home)["env"]["ZQV_SKILLS_INDEX"]
    skill = place_skills(home, index_path)
    try:
        d.end_app()
        d.start_app()

        def rebuilt():
            with open(index_path, encoding="utf-8") as f:
                return json.load(f).get("skills") == [] or None
        wait_for("the skills index rebuilt from the registry", rebuilt)
        entry = skills_entry(agent_home(d))
        expect(not entry.get("enabled"), f"the skills role is on with an empty index: {entry!r}")
        expect(entry["env"]["ZQV_SKILLS_INDEX"] == index_path, f"the role reads {entry['env']!r}")
    finally:
        shutil.rmtree(skill, ignore_errors=True)


PDF_QUOTE = "Quarterly figures for the reading check"
PDF_QUESTION = "read: what does the report say?"


def attach_file(d, name, data):
    """Hands a file to the composer's file picker as a person's choice would."""
    d.script("const [name, b64] = arguments;"
             "const bytes = Uint8Array.from(atob(b64), c => c.charCodeAt(0));"
             "const input = document.querySelector('input[type=file]');"
             "const chosen = new DataTransfer();"
             "chosen.items.add(new File([bytes], name));"
             "input.files = chosen.files;"
             "input.dispatchEvent(new Event('change', {bubbles: true}));",
             name, base64.b64encode(data).decode("ascii"))


def set_documents_enabled(home, enabled):
    """Switches the documents role in the agent's config.toml, as the person's choice is kept there."""
    path = os.path.join(home, "config.toml")
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    start = lines.index("[mcp_servers.documents]")
    end = next((i for i in range(start + 1, len(lines)) if lines[i].startswith("[")), len(lines))
    body = [line for line in lines[start + 1:end] if not line.startswith("enabled")]
    body.insert(0, f"enabled = {'true' if enabled else 'false'}")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines[:start + 1] + body + lines[end:]))


def check_document_read_in_chat(d, service):
    """A PDF attached in the composer is saved under the workspace; the model
    reads it by path with read_document through the documents role, and the
    page shows the call with the text of page 1. With the role switched off
    the attachment is refused with its reason."""
    use_fake_model(d, service)
    open_page(d, "app.nav.chat")
    d.click(button(d, "chat.list.new"))
    attach_file(d, "report.pdf", pdf_from_pages([[PDF_QUOTE, "and a second line of text on page one."]]))
    one(d, "the attached PDF in the composer", "//*[normalize-space()='report.pdf']")
    before = len(service.requests())
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), PDF_QUESTION)
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    try:
        one(d, "the model's reply", "//*[@data-testid='agent-message' and "
            f"normalize-space()={literal('The tool said: [End of the document.]')}]", timeout=120)
    except Failed:
        # What the model was offered says why it didn't call the role.
        offered = [t.get("name") for r in service.requests()[before:] for t in r["body"].get("tools") or []]
        raise Failed(f"no reply quoting the tool; the model was offered {offered!r}")

    _, arguments, result = tool_call_shown(d, own_tool_label("documents", "read_document"))
    path = json.loads(arguments).get("path", "")
    expect(path.endswith("/report.pdf") and "/attachments/" in path, f"the call's arguments read {arguments!r}")
    expect(result.startswith("report.pdf \u2014 PDF, "), f"the result reads {result!r}")
    expect(PDF_QUOTE in result, f"the result lacks page 1's text: {result!r}")
    asked = [r["body"] for r in service.model_requests(before)]
    expect(any(PDF_QUOTE in json.dumps(b) for b in asked), "page 1's text never reached the model")

    home = agent_home(d)
    set_documents_enabled(home, False)
    try:
        attach_file(d, "off.pdf", pdf_from_pages([["nothing"]]))
        one(d, "the refusal", f"//*[@role='alert'][contains(., {literal(text('problem.documentsOff'))})]")
    finally:
        set_documents_enabled(home, True)


def check_workbook_read_in_chat(d, service):
    """A workbook attached in the composer is read with read_sheet through the
    documents role (the fake model asks for sheet "Data", range "B2:C4"), and
    the page shows the call with a known cell of that range."""
    use_fake_model(d, service)
    open_page(d, "app.nav.chat")
    d.click(button(d, "chat.list.new"))
    attach_file(d, "figures.xlsx", workbook_bytes())
    one(d, "the attached workbook in the composer", "//*[normalize-space()='figures.xlsx']")
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), "read: what do the figures say?")
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    one(d, "the model's reply", "//*[@data-testid='agent-message' and "
        f"normalize-space()={literal('The tool said: [End of the range.]')}]", timeout=120)
    _, arguments, result = tool_call_shown(d, own_tool_label("documents", "read_sheet"))
    asked = json.loads(arguments)
    expect(asked.get("path", "").endswith("/figures.xlsx")
           and (asked.get("sheet"), asked.get("range")) == ("Data", "B2:C4"), f"the call's arguments read {arguments!r}")
    expect(result.startswith("figures.xlsx \u2014 Excel workbook, "), f"the result reads {result!r}")
    expect(f"| 3 | {SHEET_VALUE} | 12 |" in result, f"the result lacks cell B3: {result!r}")


def schedule_call(d, method, params):
    kind, answer = d.invoke("schedule_call", {"method": method, "params": params})
    expect(kind == "ok", f"schedule_call {method} answered {kind} {answer!r}")
    return answer


def forget_tasks(d, *names):
    """Deletes the tasks of these names and marks every notice read (a run's
    notice keeps an unread count in the tray)."""
    for task in schedule_call(d, "tasks", {})["tasks"]:
        if task["name"] in names:
            schedule_call(d, "deleteTask", {"id": task["id"]})
    schedule_call(d, "markRead", {})


def local_minute(ms):
    """The local wall-clock minute of an instant, as the task form writes it."""
    return time.strftime("%Y-%m-%dT%H:%M", time.localtime(ms / 1000))


def check_scheduled_run_in_window(d, service):
    """A run task due this minute runs through the real agent by itself: its
    run ends done with the fake model's answer, "schedule://notice" reaches the
    window, and the conversation named after the task holds the reply; a task
    due tomorrow shows its next time on the Schedule page."""
    use_fake_model(d, service)
    d.script("window.__e2eNotices = [];"
             "window.zqv.listen('schedule://notice', n => window.__e2eNotices.push(n));")
    name = "Morning digest " + secrets.token_hex(3)
    later = "Tomorrow's digest " + secrets.token_hex(3)
    d.defer("the two tasks and their notices", forget_tasks, d, name, later)
    now = time.time() * 1000
    schedule_call(d, "saveTask", {"task": {"name": name, "prompt": QUESTION, "kind": "run",
                                           "schedule": {"start": local_minute(now), "repeat": {"type": "once"}}}})
    schedule_call(d, "saveTask", {"task": {"name": later, "prompt": QUESTION, "kind": "run",
                                           "schedule": {"start": local_minute(now + 86400000),
                                                        "repeat": {"type": "once"}}}})

    def finished_run():
        runs = [r for r in schedule_call(d, "runs", {})["runs"] if r["name"] == name]
        return runs[0] if runs and runs[0]["state"] not in ("waiting", "running") else None
    run = wait_for("the scheduled run to end", finished_run, timeout=120)
    expect(run["state"] == "done" and run["summary"] == FAKE_REPLY, f"the run ended {run!r}")
    notices = wait_for("schedule://notice", lambda: [n for n in d.script("return window.__e2eNotices")
                                                      if n.get("runId") == run["id"]])
    expect(notices[0]["kind"] == "done" and notices[0]["summary"] == FAKE_REPLY, f"the notice reads {notices[0]!r}")

    open_page(d, "app.nav.schedule")
    one(d, "the run shown done with its answer",
        f"//ul[contains(@class, 'schedule-runs')]/li[contains(., {literal(name)})]"
        f"[contains(., {literal(text('schedule.state.done'))})][contains(., {literal(FAKE_REPLY)})]")
    next_prefix = text("schedule.page.next").split("{")[0]
    one(d, "the next time of tomorrow's task",
        f"//li[contains(@class, 'schedule-task')][strong[normalize-space()={literal(later)}]]"
        f"[contains(., {literal(next_prefix)})]")

    open_page(d, "app.nav.chat")
    d.click(one(d, "the run's conversation in the list",
                f"//button[contains(@class, 'chat-thread')][.//*[normalize-space()={literal(name)}]]", timeout=60))
    one(d, "the run's reply in its conversation",
        f"//*[@data-testid='agent-message' and normalize-space()={literal(FAKE_REPLY)}]", timeout=60)


# Two image models on the fake image services: (provider, the service's
# model, the name shown, the path its requests go to).
PAINTERS = [("openai", "gpt-image-e2e", "E2E OpenAI painter", "/v1/images/generations"),
            ("google", "gemini-e2e-image", "E2E Gemini painter", "/v1beta/models/gemini-e2e-image:generateContent")]
IMAGE_KEY = "sk-img-" + secrets.token_hex(12)
DRAWING = "a lighthouse at dusk"
TOOL_PREVIEW = "//*[@data-testid='tool-images']/img[starts-with(@src, 'data:image/jpeg;base64,')]"


def add_painters(d, images):
    """The two image models, added once with a key, the first the default; gives their ids."""
    ids = []
    for provider, model, name, _ in PAINTERS:
        known = [m for m in runtime_status(d)["imageModels"] if m.get("name") == name]
        ids.append(known[0]["id"] if known else add_model(
            d, {"model": {"name": name, "kind": "service", "provider": provider, "model": model,
                          "purpose": "image", "edits": True}, "apiKey": IMAGE_KEY}))
    listed = {m["id"]: m for m in runtime_status(d)["imageModels"]}
    expect(all(listed[i].get("origin") == images.origin for i in ids), f"the image models are {listed!r}")
    result = d.invoke("runtime_call", {"method": "setDefaultImageModel", "params": {"id": ids[0]}})
    expect(result == ("ok", None), f"setDefaultImageModel answered {result!r}")
    return ids


def media_role_enabled(d):
    with open(os.path.join(agent_home(d), "config.toml"), "rb") as f:
        entry = tomllib.load(f).get("mcp_servers", {}).get("media") or {}
    return entry.get("enabled") is True


def send_in_chat(d, message):
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), message)
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))


def consent_card(name):
    """The card of the media role's question for the first painter."""
    asked = text("chat.approval.mediaConsent").replace("{service}", "OpenAI").replace("{model}", name)
    return f"//section[contains(concat(' ', @class, ' '), ' approval ')][.//p[normalize-space()={literal(asked)}]]"


def ask_for_picture(d, name):
    """Asks for a picture in a new chat until the agent offers the media role
    (its restart for the role may still be under way) and the card asks
    about sending the description out; accepts it."""
    card = consent_card(name)
    for _ in range(3):
        open_page(d, "app.nav.chat")
        d.click(button(d, "chat.list.new"))
        send_in_chat(d, f"Please draw {DRAWING}.")
        shown = wait_for("the consent card or a plain reply",
                         lambda: ("card" if d.find(card) else None)
                         or ("reply" if d.find(f"//*[@data-testid='agent-message' and "
                                                f"normalize-space()={literal(FAKE_REPLY)}]") else None),
                         timeout=120)
        if shown == "card":
            title = text("chat.approval.mediaConsentTitle").replace("{service}", "OpenAI")
            one(d, "the card titled by what it asks", f"{card}/h2[normalize-space()={literal(title)}]")
            d.click(button(d, "chat.approval.accept", card))
            return
    raise Failed("the model was never offered create_image")


def check_picture_made_in_private_chat(d, service, images):
    """In a chat on a "server" model, a picture asked for goes out only after
    the card's question is accepted; its preview shows in the chat, the
    Images page lists and opens it, and Usage counts it today. The chat's own
    choice of another image model sends the next request there."""
    use_fake_model(d, service)
    first, second = add_painters(d, images)
    wait_for("the media role in the agent's config.toml", lambda: media_role_enabled(d) or None, timeout=30)
    before = len(images.requests())

    ask_for_picture(d, PAINTERS[0][2])
    one(d, "the picture's preview in the chat", TOOL_PREVIEW, timeout=120)
    one(d, "the model's reply", "//*[@data-testid='agent-message' and starts-with(normalize-space(), "
        f"{literal('The tool said: ')})]", timeout=60)
    sent = images.requests()[before:]
    expect([(r["path"], r["auth"], (r["body"] or {}).get("prompt")) for r in sent]
           == [(PAINTERS[0][3], f"Bearer {IMAGE_KEY}", DRAWING)], f"the image services were asked {sent!r}")

    open_page(d, "app.nav.images")
    tile = one(d, "the picture in the Images page",
               f"//ul[contains(@class, 'image-grid')]//button[img[@alt={literal(DRAWING)}]]", timeout=30)
    d.click(tile)
    one(d, "the picture opened", "//section[contains(@class, 'image-full')]"
        "/img[starts-with(@src, 'data:image/png;base64,')]")
    d.click(button(d, "images.close"))

    open_page(d, "app.nav.usage")
    one(d, "today's count of the picture", "//table[contains(@class, 'usage-table')]//tr["
        f"td[1][normalize-space()={literal(text('usage.today'))}] and "
        f"td[2][normalize-space()={literal(PAINTERS[0][2])}] and td[5][normalize-space()='1']]", timeout=30)

    open_page(d, "app.nav.chat")
    picker = (f"//label[contains(@class, 'model-picker')][span[normalize-space()={literal(text('chat.imageModel'))}]]"
              f"/select")
    d.click(one(d, "the chat's image model choice", f"{picker}/option[normalize-space()={literal(PAINTERS[1][2])}]"))
    def chosen():
        kind, choices = d.invoke("runtime_call", {"method": "chatImageModels", "params": {}})
        return kind == "ok" and second in (choices or {}).values() or None
    wait_for("the chat's image model kept", chosen)
    before = len(images.requests())
    send_in_chat(d, "Please draw the lighthouse at night.")
    wait_for("a second preview in the chat", lambda: len(d.find(TOOL_PREVIEW)) >= 2 or None, timeout=120)
    sent = images.requests()[before:]
    expect([(r["path"], r["goog"]) for r in sent] == [(PAINTERS[1][3], IMAGE_KEY)],
           f"the chat's own image model wasn't asked: {sent!r}")
    expect(first != second, "the two image models have one id")


def check_scheduled_picture_needs_consent(d, service, images):
    """A task run asking for a picture, in a chat on a private model: the
    image server would need the person's consent, which nobody can give to a
    schedule's conversation, so nothing is sent, and the run is recorded as
    blocked and not finished, saying why."""
    use_fake_model(d, service)
    add_painters(d, images)
    wait_for("the media role in the agent's config.toml", lambda: media_role_enabled(d) or None, timeout=30)
    before = len(images.requests())
    name = "Picture of the day " + secrets.token_hex(3)
    schedule_call(d, "saveTask", {"task": {
        "name": name, "prompt": f"Please draw {DRAWING}.", "kind": "run",
        "schedule": {"start": local_minute(time.time() * 1000), "repeat": {"type": "once"}},
        "permissions": {"changeFiles": False, "online": True, "tools": True, "mail": False}}})
    task = [t for t in schedule_call(d, "tasks", {})["tasks"] if t["name"] == name][0]
    d.defer("the picture task", schedule_call, d, "deleteTask", {"id": task["id"]})
    d.defer("the notices", schedule_call, d, "markRead", {})

    def finished_run():
        runs = [r for r in schedule_call(d, "runs", {})["runs"] if r["name"] == name]
        return runs[0] if runs and runs[0]["state"] not in ("waiting", "running") else None
    run = wait_for("the picture run to end", finished_run, timeout=180)
    expect(run["state"] == "failed" and run["blocked"] == []
           and (run.get("summary") or "").startswith("The picture needs your consent"), f"the picture run ended {run!r}")
    expect(len(images.requests()) == before, "the description left the computer")


TOOL_ITEM = "echo-tool"
TOOL_SERVER = "zq-" + TOOL_ITEM


def toml_string(s):
    """A TOML basic string: JSON's escapes are TOML's."""
    return json.dumps(s)


def remove_server_entry(home, name):
    """Drops the entry `name` and its subtables from the agent's config.toml."""
    path = os.path.join(home, "config.toml")
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    kept, inside = [], False
    for line in lines:
        if line.startswith("["):
            header = line.strip().strip("[]")
            inside = header == f"mcp_servers.{name}" or header.startswith(f"mcp_servers.{name}.")
        if not inside:
            kept.append(line)
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(kept))


def check_sandboxed_tool_answers_in_chat(d, service):
    """A sandboxed tool given to the agent as the add-on installer gives it
    (a "zq-" server entry in config.toml starting the tool host with the
    tool's folder and approval) is called by the model, and the page shows
    the call and the answer the component gave. The host here is the tool
    host for tests, which trusts the key this check signs with."""
    host = os.environ.get("ZQV_E2E_TOOL_HOST", "")
    expect(os.access(host, os.X_OK), f"no tool host for tests at {host!r} (ZQV_E2E_TOOL_HOST)")
    use_fake_model(d, service)
    home = agent_home(d)
    folder = tempfile.mkdtemp(prefix="sandboxed-tool-")
    try:
        approved, key = signed_tool_folder(folder, TOOL_ITEM, "echo")
        entry = (f"\n[mcp_servers.{TOOL_SERVER}]\n"
                 f"command = {toml_string(host)}\n"
                 f"args = [\"--tools\", {toml_string(TOOL_ITEM)}]\n"
                 "enabled = true\n"
                 "default_tools_approval_mode = \"approve\"\n"
                 f"\n[mcp_servers.{TOOL_SERVER}.env]\n"
                 f"ZQV_TOOL_DIR = {toml_string(folder)}\n"
                 f"ZQV_TOOL_APPROVED = {toml_string(approved)}\n"
                 f"ZQV_ADDONS_KEYS = {toml_string(key)}\n")
        with open(os.path.join(home, "config.toml"), "a", encoding="utf-8") as f:
            f.write(entry)
        before = len(service.requests())
        open_page(d, "app.nav.chat")
        d.click(button(d, "chat.list.new"))
        d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), "sandbox: say it back")
        d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
        answer = 'The tool said: {"text":"ping"}'
        try:
            one(d, "the model's reply",
                f"//*[@data-testid='agent-message' and normalize-space()={literal(answer)}]", timeout=120)
        except Failed:
            offered = [t.get("name") for r in service.requests()[before:] for t in r["body"].get("tools") or []]
            raise Failed(f"no reply quoting the tool; the model was offered {offered!r}")
        _, arguments, result = tool_call_shown(d, f"{TOOL_SERVER} · echo")
        expect(json.loads(arguments) == {"text": "ping"}, f"the call's arguments read {arguments!r}")
        expect(json.loads(result) == {"text": "ping"}, f"the result reads {result!r}")
    finally:
        remove_server_entry(home, TOOL_SERVER)
        shutil.rmtree(folder, ignore_errors=True)


def agent_checks(service, images):
    """The checks above, bound to one fake model service, in their order."""
    def bind(check, *more):
        def run(d):
            check(d, service, *more)
        run.__name__ = check.__name__
        return run
    return [bind(check_model_added_in_settings), bind(check_models_offered_by_own_server),
            bind(check_question_answered_in_chat),
            bind(check_own_chat_only_server_answers),
            bind(check_skills_index_rebuilt_at_start), bind(check_document_read_in_chat), bind(check_workbook_read_in_chat),
            bind(check_scheduled_run_in_window), bind(check_picture_made_in_private_chat, images),
            bind(check_scheduled_picture_needs_consent, images),
            bind(check_sandboxed_tool_answers_in_chat)]

