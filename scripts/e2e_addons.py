"""End-to-end check of the Add-ons page against a test add-on service.

A signed catalog and a signed skill pack are made here with minisign and
served by scripts/fixtures/fake-addons.py on loopback; the app takes the
service from ZQV_TEST_ADDONS_URL and ZQV_TEST_ADDONS_KEY. Through the window
the catalog is refreshed, the pack installed (its native question answered),
one of its skills loaded by the real agent in a conversation open since
before the install and in a new one (the skills role trusts the test
service's key), switched off and on, and removed; the
agent's config.toml and the skills index are checked at each step. A remote
tool server of the catalog (scripts/fixtures/fake-mcp-oauth.py) names an
authorization server on the person's network: its sign-in is stopped, and the
page says why.

Used by e2e_desktop.py; standard library only.
"""

import base64
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import tomllib
import zipfile

from e2e_agent import (FAKE_REPLY, accept_dialog, agent_home, ask_in_chat, button, literal, one, open_page,
                       runtime_status, section, send_in_chat, text, use_fake_model)
from e2e_driver import expect, wait_for
from e2e_pages import layout_faults, shoot

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_ADDONS = os.path.join(HERE, "fixtures", "fake-addons.py")
FAKE_MCP_OAUTH = os.path.join(HERE, "fixtures", "fake-mcp-oauth.py")

REMOTE_ID = "files-cloud"
REMOTE_NAME = "Files cloud"
# Where the remote server's metadata sends the sign-in: the person's network,
# which a server on this computer doesn't share.
INSIDE = "10.1.2.3"
PACK_ID = "notes-kit"
PACK_NAME = "Notes kit"
VERSION = "1.0.0"
EARLIER_QUESTION = "Hello before the skills."
SKILL_QUESTION = "Use the skill notes."
SKILL_REPLY = "The tool said: Take notes."
SKILLS = {
    "notes/SKILL.md": b"---\nname: notes\ndescription: Use it for notes.\n---\nTake notes.\n",
    "todo/SKILL.md": b"---\nname: todo\ndescription: Use it for todo.\n---\nList things.\n",
}


def digest_text(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


class FakeAddonService:
    """The add-on service with one skill pack in its catalog."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zqv-e2e-addons-")
        work = os.path.join(self.root, ".work")
        os.makedirs(work)
        public, self.secret = os.path.join(work, "key.pub"), os.path.join(work, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", public, "-s", self.secret], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        with open(public, encoding="ascii") as f:
            self.key = f.read().splitlines()[1]

        archive = self.pack_archive()
        self.put(f"v1/packs/{PACK_ID}/{VERSION}", archive)
        item = {
            "id": PACK_ID, "version": VERSION, "publisher": "Marrowby", "categories": ["notes"],
            "icon": {"glyph": "note", "tint": "sand"}, "offer": {"kind": "free"}, "network": "offline",
            "provides": [{"kind": "skillPack", "skills": ["notes", "todo"],
                          "package": {"url": f"/v1/packs/{PACK_ID}/{VERSION}", "size": len(archive),
                                      "sha256": hashlib.sha256(archive).hexdigest()}}],
            "text": {"en": {"name": PACK_NAME, "tagline": "Notes and lists", "description": "Two skills.",
                            "tasks": [], "prompts": []}},
        }
        remote = self.start_remote_server()
        catalog = json.dumps({"schema": 1, "version": 2, "categories": [], "items": [item, remote]}).encode()
        self.put("v1/catalog.json", json.dumps(self.envelope(catalog)).encode())

        port_file = os.path.join(work, "port")
        self.process = subprocess.Popen([sys.executable, FAKE_ADDONS, port_file, self.root],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port = wait_for("the fake add-on service", lambda: os.path.exists(port_file) and open(port_file).read())
        self.env = {"ZQV_TEST_ADDONS_URL": f"http://127.0.0.1:{port}", "ZQV_TEST_ADDONS_KEY": self.key}

    def start_remote_server(self):
        """The remote tool server and its catalog item: it asks for a sign-in
        and names its authorization server on another network."""
        root = os.path.join(self.root, ".mcp")
        os.makedirs(root)
        routes = {
            "GET /mcp": {"status": 401, "headers": [["WWW-Authenticate", 'Bearer resource_metadata="/meta"']]},
            "GET /meta": {"body": json.dumps({"authorization_servers": [f"https://{INSIDE}/tenant"]})},
        }
        with open(os.path.join(root, "routes.json"), "w") as f:
            json.dump(routes, f)
        port_file = os.path.join(root, "port")
        self.remote = subprocess.Popen([sys.executable, FAKE_MCP_OAUTH, port_file, root],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        port = wait_for("the fake remote tool server", lambda: os.path.exists(port_file) and open(port_file).read())
        self.remote_log = os.path.join(root, "requests.log")
        return {
            "id": REMOTE_ID, "version": VERSION, "publisher": "Someone", "categories": ["files"],
            "icon": {"glyph": "folder", "tint": "sky"}, "offer": {"kind": "free"}, "network": "online",
            "provides": [{"kind": "remoteServer", "server": "files", "url": f"http://127.0.0.1:{port}/mcp",
                          "auth": "oauth"}],
            "text": {"en": {"name": REMOTE_NAME, "tagline": "Files elsewhere", "description": "A remote server.",
                            "tasks": [], "prompts": []}},
        }

    def put(self, path, data):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)

    def envelope(self, payload):
        message = os.path.join(self.root, ".work", "message")
        with open(message, "wb") as f:
            f.write(payload)
        subprocess.run(["minisign", "-S", "-s", self.secret, "-m", message, "-t", "test signature"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        with open(message + ".minisig", encoding="ascii") as f:
            signature = f.read()
        return {"payload": base64.b64encode(payload).decode("ascii"), "signatures": [signature]}

    def pack_archive(self):
        skills = []
        for path, data in SKILLS.items():
            name = path.split("/")[0]
            skills.append({"uri": f"skill://{path}",
                           "frontmatter": {"name": name, "description": f"Use it for {name}."},
                           "resources": [{"uri": f"skill://{path}", "digest": digest_text(data), "size": len(data)}]})
        payload = json.dumps({"pack": {"schema": 1, "item": PACK_ID, "version": VERSION, "skills": skills}}).encode()
        out = io.BytesIO()
        with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
            z.writestr("pack.json", json.dumps(self.envelope(payload)))
            for path, data in SKILLS.items():
                z.writestr(path, data)
        return out.getvalue()

    def stop(self):
        for process in (self.process, self.remote):
            process.terminate()
            process.wait(timeout=10)
        shutil.rmtree(self.root, ignore_errors=True)


def skills_state(home):
    """The "skills" server entry's switch and the skill names its index lists."""
    with open(os.path.join(home, "config.toml"), "rb") as f:
        entry = tomllib.load(f).get("mcp_servers", {}).get("skills", {})
    index = entry.get("env", {}).get("ZQV_SKILLS_INDEX")
    names = []
    if index and os.path.exists(index):
        with open(index, encoding="utf-8") as f:
            names = sorted(s["name"] for s in json.load(f).get("skills", []))
    return entry.get("enabled"), names


def choose_tool_approval(d, home, choice):
    """Settings: whether tools ask first; waits until the agent's configuration
    is written with it."""
    open_page(d, "app.nav.settings")
    label = text(f"approval.toolChoices.{choice}")
    d.click(one(d, f"the tool approval {label!r}",
                f"{section('approval.title')}//label[normalize-space()={literal(label)}]/input"))

    def mail_mode():
        with open(os.path.join(home, "config.toml"), "rb") as f:
            return tomllib.load(f).get("mcp_servers", {}).get("mail", {}).get("default_tools_approval_mode")
    wait_for("config.toml written with the tool approval",
             lambda: mail_mode() == ("prompt" if choice == "ask" else "approve"))


def skills_started(d):
    """Whether the agent has started the skills role for a conversation since
    the page began keeping the relay's lines."""
    for raw in d.script("return window.__e2eLines"):
        message = json.loads(raw)
        if message.get("method") == "mcpServer/startupStatus/updated":
            params = message.get("params", {})
            if params.get("name") == "skills" and params.get("status") == "ready":
                return True
    return False


def pack_row(d):
    return f"//li[@aria-label={literal(PACK_NAME)}]"


def addon_checks(model_service, addon_service, artifacts):
    def check_addons_page(d):
        run_addons_page(d, model_service, artifacts)

    def check_sign_in_kept_off_the_network(d):
        run_remote_sign_in(d, artifacts, addon_service)
    return [check_addons_page, check_sign_in_kept_off_the_network]


def run_remote_sign_in(d, artifacts, service):
    """A remote server installed from the catalog asks for a sign-in and names
    an authorization server on the person's network: the sign-in stops before
    anything goes there, the page says so, and the app goes on."""
    row = f"//li[@aria-label={literal(REMOTE_NAME)}]"
    open_page(d, "app.nav.addons")
    d.press(button(d, "addons.refresh"))
    d.press(button(d, "addons.install", row))
    accept_dialog(text("confirm.item.titleUse").replace("{name}", REMOTE_NAME))
    d.press(button(d, "addons.signIn", row))
    shown = text("problem.addonSignInLocalAddress").replace("{host}", "127.0.0.1").replace("{address}", INSIDE)
    refusal = one(d, "the sign-in's refusal", f"//*[normalize-space()={literal(shown)}]")
    d.script("arguments[0].scrollIntoView({block: 'center'});", refusal)
    png = d.screenshot()
    with open(os.path.join(artifacts, "addons-sign-in.png"), "wb") as f:
        f.write(png)
    with open(service.remote_log) as f:
        asked = [line.split(" ")[1] for line in f.read().splitlines()]
    # The sign-in asks the server and its metadata, and goes no further; the
    # agent, started again for the new server, may have been refused by it too.
    expect(asked.count("/meta") == 1 and set(asked) == {"/mcp", "/meta"}, f"the remote server was asked {asked!r}")
    d.press(button(d, "addons.remove", row))
    one(d, "the remote server available again",
        f"{row}//button[normalize-space()={literal(text('addons.install'))}]")


def run_addons_page(d, service, artifacts):
    """Add-ons: refresh the catalog, install a skill pack, switch it off and on, remove it."""
    home = agent_home(d)
    # A conversation open before the install, which the agent has loaded.
    use_fake_model(d, service)
    ask_in_chat(d, EARLIER_QUESTION, FAKE_REPLY)
    open_page(d, "app.nav.addons")
    for name in ("Document reader", "Web search"):
        one(d, f"the built-in row {name!r}", f"//li[@aria-label={literal(name)}]")
    d.press(button(d, "addons.refresh"))
    one(d, "the pack's row", pack_row(d))

    question = text("confirm.item.titleAdd").replace("{name}", PACK_NAME)
    d.press(button(d, "addons.install", pack_row(d)))
    accept_dialog(question)
    one(d, "the pack installed", f"{pack_row(d)}//*[normalize-space()={literal(text('addons.state.installed'))}]")
    state = wait_for("the skills in the index", lambda: skills_state(home)[1] == ["notes", "todo"] and skills_state(home))
    expect(state[0] is True, f"the skills server is {state!r} after the install")
    d.script("arguments[0].scrollIntoView({block: 'center'});", one(d, "the pack's row", pack_row(d)))
    png = d.screenshot()
    with open(os.path.join(artifacts, "addons.png"), "wb") as f:
        f.write(png)

    # The agent loads a skill of the installed pack (the model asks for the
    # skill named after "skill", then repeats the last line it was given),
    # asked at once in the conversation open since before the install: the
    # agent starts again for the new skills, and the page opens the
    # conversation again with them.
    wait_for("the open conversation opened again with the skills", lambda: skills_started(d))
    open_page(d, "app.nav.chat")
    one(d, "the conversation open before the install",
        f"//*[@data-testid='user-message' and normalize-space()={literal(EARLIER_QUESTION)}]")
    send_in_chat(d, SKILL_QUESTION)
    one(d, "the skill loaded in the conversation open before the install",
        f"//*[@data-testid='agent-message' and normalize-space()={literal(SKILL_REPLY)}]", timeout=120)
    # And in a new one.
    ask_in_chat(d, SKILL_QUESTION, SKILL_REPLY)
    shoot(d, artifacts, "addons-skill-loaded.png")
    # Every choice of the conversation's header is here by now (models, pictures, chats).
    faults = layout_faults(d, "the conversation")
    expect(not faults, "; ".join(faults))

    # A later settings change writes the whole configuration again: the skills
    # stay as the add-ons have them now, not as they were when the app started.
    was = runtime_status(d)["settings"]["toolApproval"]
    d.defer("the tool approval", d.invoke, "runtime_call", {"method": "setToolApproval", "params": {"toolApproval": was}})
    for choice in ("allow" if was == "ask" else "ask", was):
        choose_tool_approval(d, home, choice)
        state = skills_state(home)
        expect(state == (True, ["notes", "todo"]), f"the skills server is {state!r} after a settings change")
    open_page(d, "app.nav.addons")

    switch = f"{pack_row(d)}//label[normalize-space()={literal(text('addons.on'))}]/input"
    d.press(one(d, "the pack's switch", switch))
    wait_for("the skills gone from the index", lambda: skills_state(home)[1] == [])
    # The index is written before the page hears back and reads itself again:
    # until then the switch is held (or still on, and a press would switch it off).
    wait_for("the pack's switch to show it off",
             lambda: d.script("return !arguments[0].checked;", one(d, "the pack's switch", switch)))
    d.press(one(d, "the pack's switch", switch))
    accept_dialog(question)
    wait_for("the skills back in the index", lambda: skills_state(home)[1] == ["notes", "todo"])

    d.press(button(d, "addons.remove", pack_row(d)))
    wait_for("the skills gone after removal", lambda: skills_state(home)[1] == [])
    one(d, "the pack available again", f"{pack_row(d)}//button[normalize-space()={literal(text('addons.install'))}]")
