#!/usr/bin/env python3
"""End-to-end check of a model on this computer, through the real window.

A small GGUF file is served by nginx on loopback as if it were a file of the
model hub (the app is pointed at it with ZQV_TEST_MODEL_HUB). It is added as a
hub model, downloaded from its card in Settings while the page, the status bar
and the tray show the progress, paused from the tray's menu and resumed from
the card. The finished model starts on the fake llama-server found in the
runtime programs folder (ZQV_RUNTIME_DIR), and a question in the chat is
answered by that server through the Responses shim.

Used by e2e_desktop.py; standard library only.
"""

import ctypes
import hashlib
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import tomllib

from e2e_agent import (FIRST_RUN_CARD, FIXTURE, accept_dialog, agent_home, ask_in_chat, button, labelled, literal,
                       new_chat_listening, one, open_page, runtime_status, section, text, use_fake_model,
                       visible_window_named)
from e2e_attention import back_to_english, choose_language
from e2e_attention import text as text_in
from e2e_driver import (Driver, Failed, HeldPort, LoopbackFixture, expect, screenshot_display, screenshot_page,
                        wait_for)
from e2e_tray import click_tray_item, tray_menu, tray_title
from loopback import port_open, start_on_free_ports, wait_until_serving

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "fixtures")

REPO = "e2e/tiny-model"
# Repositories whose lookups fail, each in its own way: no GGUF file, two
# that a pattern matches, a listed name that is no plain file name, and one
# the hub answers with an error.
REPO_NO_GGUF = "e2e/no-gguf"
REPO_TWO = "e2e/two-quants"
TWO_FILES = ("two-Q4_K_M.gguf", "two-Q8_0.gguf")
REPO_HOSTILE = "e2e/hostile"
HOSTILE_FILE = "../escape-Q4_K_M.gguf"
REPO_BROKEN = "e2e/broken"
REVISION = "0123456789abcdef0123456789abcdef01234567"
FILE = "tiny-model-Q4_K_M.gguf"
CARD_NAME = "tiny-model-Q4_K_M"  # the hub file's name without ".gguf"
MODEL_ID = f"hub:{REPO}/{FILE}"
# The downloader records whole chunks of 64 MiB: the small second chunk is
# done (and kept) long before the first, so a pause half way leaves it to resume from.
FILE_SIZE = 66 * 1024 * 1024
# Per connection: about ten seconds for the first chunk, long enough to watch
# the download and pause it half way.
RATE_LIMIT = 6 * 1024 * 1024
FAKE_REPLY = "Hello from the fake model."
QUESTION = "What does the local model say?"


def die_with_parent():
    """Run in a child before it starts: it is stopped when this script ends,
    even by a signal that leaves no time to clean up."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def gguf_file(path, size, name=CARD_NAME):
    """A GGUF header naming a small llama model with the context the agent
    needs (a smaller one isn't started), padded with zeros to `size`."""
    def string(s):
        data = s.encode()
        return struct.pack("<Q", len(data)) + data

    pairs = [("general.architecture", 8, string("llama")), ("general.name", 8, string(name)),
             ("llama.context_length", 4, struct.pack("<I", 65536))]
    header = b"GGUF" + struct.pack("<IQQ", 3, 0, len(pairs))
    for key, kind, value in pairs:
        header += string(key) + struct.pack("<I", kind) + value
    with open(path, "wb") as f:
        f.write(header)
        f.truncate(size)


class LocalModelHub:
    """nginx on a free loopback port answering the hub's two lookup requests
    and serving the model file by ranges, at a limited rate. Its folder holds
    the configuration, the files and the logs."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="model-hub-")
        files = os.path.join(self.folder, "files", REPO, "resolve", REVISION)
        os.makedirs(files)
        os.makedirs(os.path.join(self.folder, "logs"))
        model = os.path.join(files, FILE)
        gguf_file(model, FILE_SIZE)
        with open(model, "rb") as f:
            self.sha256 = hashlib.sha256(f.read()).hexdigest()
        model_json = os.path.join(self.folder, "model.json")
        tree_json = os.path.join(self.folder, "tree.json")
        with open(model_json, "w") as f:
            json.dump({"id": REPO, "sha": REVISION}, f)
        with open(tree_json, "w") as f:
            json.dump([{"type": "file", "path": FILE, "size": FILE_SIZE,
                        "lfs": {"oid": self.sha256, "size": FILE_SIZE}}], f)

        lookups = {REPO: (model_json, tree_json)}
        listed = lambda path: {"type": "file", "path": path, "size": 1, "lfs": {"oid": "0" * 64, "size": 1}}
        for repo, tree in ((REPO_NO_GGUF, [{"type": "file", "path": "README.md", "size": 1}]),
                           (REPO_TWO, [listed(name) for name in TWO_FILES]),
                           (REPO_HOSTILE, [listed(HOSTILE_FILE)])):
            named = repo.replace("/", "-")
            lookups[repo] = (os.path.join(self.folder, f"{named}.model.json"), os.path.join(self.folder, f"{named}.tree.json"))
            with open(lookups[repo][0], "w") as f:
                json.dump({"id": repo, "sha": REVISION}, f)
            with open(lookups[repo][1], "w") as f:
                json.dump(tree, f)
        config = os.path.join(self.folder, "nginx.conf")
        pid_file = os.path.join(self.folder, "nginx.pid")

        def start(ports):
            self.port = ports[0]
            self.write_config(config, lookups)
            self.process = subprocess.Popen(["nginx", "-p", self.folder + "/", "-c", config],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                            preexec_fn=die_with_parent)
            # nginx writes its pid file once it has bound the port; one that
            # answers before that is someone else's.
            return wait_until_serving(self.process, lambda: os.path.exists(pid_file) and port_open(self.port),
                                      limit=10)

        start_on_free_ports(1, start)
        self.address = f"http://127.0.0.1:{self.port}"

    def write_config(self, config, lookups):
        locations = "".join(
            f"    location = /api/models/{repo} {{ default_type application/json; alias {model_json}; }}\n"
            f"    location = /api/models/{repo}/tree/{REVISION} {{ default_type application/json; alias {tree_json}; }}\n"
            for repo, (model_json, tree_json) in lookups.items())
        locations += f"    location = /api/models/{REPO_BROKEN} {{ return 500; }}\n"
        with open(config, "w") as f:
            # As root, the workers would become "nobody", who can't enter the
            # session's private temporary folder.
            f.write("user root;\n" if os.geteuid() == 0 else "")
            f.write(f"""daemon off;
worker_processes 1;
pid {self.folder}/nginx.pid;
error_log {self.folder}/logs/error.log;
events {{ worker_connections 64; }}
http {{
  log_format ranges '$status $request_uri $http_range';
  access_log {self.folder}/logs/access.log ranges;
  client_body_temp_path {self.folder};
  default_type application/octet-stream;
  server {{
    listen 127.0.0.1:{self.port} sndbuf=65536;
    root {self.folder}/files;
    limit_rate {RATE_LIMIT};
{locations}  }}
}}
""")

    def ranged_requests(self):
        """The Range headers of the model file's requests so far."""
        path = os.path.join(self.folder, "logs", "access.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.split(" ", 2)[2].strip() for line in f if FILE in line and line.count(" ") >= 2]

    def stop(self):
        self.process.terminate()  # SIGTERM: nginx's fast shutdown
        self.process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)


class FakeRuntimePrograms:
    """A runtime programs folder holding the fake llama.cpp programs, and the
    variables that make the app and the fakes use it: no graphics card, a
    record of every server start and of every chat request, and a measured
    context of 1 MiB for each 1024 tokens."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="runtime-programs-")
        for program, fake in (("llama-server", "fake-llama-server"), ("llama-fit-params", "fake-llama-fit-params"),
                              ("llama-bench", "fake-llama-bench")):
            os.symlink(os.path.join(FIXTURES, fake), os.path.join(self.folder, program))
        self.starts = os.path.join(self.folder, "starts.log")
        self.chats = os.path.join(self.folder, "chats.log")
        # While this file exists, the fake llama-server refuses every request.
        self.refusing = os.path.join(self.folder, "refuse")
        # What the fake llama-bench's next run does (fake-llama-bench), while this file exists.
        self.bench_control = os.path.join(self.folder, "bench.json")
        self.env = {"ZQV_RUNTIME_DIR": self.folder, "FAKE_LLAMA_DEVICES": "Available devices:\n",
                    "FAKE_LLAMA_RECORD": self.starts, "FAKE_LLAMA_CHAT_LOG": self.chats,
                    "FAKE_LLAMA_REFUSE": self.refusing, "FAKE_BENCH_CONTROL": self.bench_control,
                    "FAKE_FIT_CONTEXT_MIB_PER_1K": "1"}

    def lines(self, path):
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f if line.strip()]

    def stop(self):
        shutil.rmtree(self.folder, ignore_errors=True)


# ---- the page ----------------------------------------------------------------

def card_xpath(lang="en"):
    title = literal(text_in("local.title", lang))
    return f"//section[h2[normalize-space()={title}]]//article[@aria-label={literal(CARD_NAME)}]"


def text_prefix(key):
    """The catalog text up to its first placeholder."""
    return text(key).split("{")[0]


def card_button(d, key, timeout=20):
    """The card's button whose text starts as the catalog text `key` does."""
    return one(d, f"the card's button {text_prefix(key)!r}",
               f"{card_xpath()}//button[starts-with(normalize-space(), {literal(text_prefix(key))}) and not(@disabled)]",
               timeout=timeout)


def card_progress(d):
    """The card's download bar as (value, max), or None while it has none."""
    return d.script("const bar = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
                    "return bar ? [bar.value, bar.max] : null;", f"{card_xpath()}//progress")


def status_bar_download(d):
    found = d.find("//footer[contains(@class, 'status-bar')]//*[contains(@class, 'status-download')]/span")
    return d.text(found[0]) if found else None


def download_state(d):
    download = runtime_status(d).get("download")
    return download if download and download.get("modelId") == MODEL_ID else None


def requested_bytes(ranges):
    """How many bytes the "bytes=a-b" ranges ask for together."""
    total = 0
    for header in ranges:
        match = re.fullmatch(r"bytes=(\d+)-(\d+)", header)
        expect(match, f"a request for the model file had the range {header!r}")
        total += int(match.group(2)) - int(match.group(1)) + 1
    return total


def percent_line(line):
    match = re.fullmatch(re.escape(FILE) + r": (\d+)%", line or "")
    return int(match.group(1)) if match else None


def watch_download_half_way(d):
    """Page, status bar and tray all show the running download, part way: at
    20% the small second chunk has long been done."""
    def shown():
        bar = card_progress(d)
        page = percent_line(status_bar_download(d))
        title = tray_title()
        items = [item[1] for item in tray_menu()]
        tray_line = next((percent_line(label) for label in items if percent_line(label) is not None), None)
        if not (bar and 0 < bar[0] < bar[1] and page and page >= 20 and title.endswith("%") and tray_line
                and tray_line >= 20 and text("tray.pause") in items):
            return None
        return bar, page, title, tray_line

    bar, page, title, tray_line = wait_for("the download's progress in the page and the tray", shown, timeout=30,
                                           interval=0.2)
    expect(bar[1] == FILE_SIZE, f"the card's bar counts to {bar[1]}, not the file's {FILE_SIZE} bytes")
    expect(0 < page < 100 and 0 < tray_line < 100 and re.fullmatch(r"\d+%", title),
           f"the status bar says {page}%, the tray's line {tray_line}% and its title {title!r}")
    one(d, "the card's figures", f"{card_xpath()}//*[contains(normalize-space(), ' of ')]")


def card_note(d, key, lang="en"):
    """The card's note with the catalog text `key` (its {name} the card's), in `lang`."""
    sentence = text_in(key, lang).replace("{name}", CARD_NAME)
    return one(d, f"the card's note {sentence!r}",
               f"{card_xpath(lang)}//*[@role='status' and normalize-space()={literal(sentence)}]")


def check_local_model_downloaded_and_started(d, service, hub, programs, artifacts):
    """A hub model is downloaded from its card, paused from the tray and
    resumed from the card. The outside model chosen before stays the one new
    and open conversations use, and the card says the download is ready (in
    English and in Korean); "Use this model" then starts it on the fake
    llama-server, and a question in the chat is answered by it through the shim."""
    outside = use_fake_model(d, service)
    ask_in_chat(d, "Which model answers before the download?", FAKE_REPLY)
    kind, added = d.invoke("runtime_call", {"method": "addHubModel", "params": {"repo": REPO, "pattern": "Q4_K_M"}})
    expect(kind == "ok" and added == MODEL_ID, f"addHubModel answered {kind} {added!r}")

    open_page(d, "app.nav.settings")
    one(d, "the hub model's card", card_xpath())
    d.click(card_button(d, "model.download"))
    d.click(button(d, "model.accept", card_xpath()))
    watch_download_half_way(d)

    # "Pause download" in the tray stops it and keeps what came, to resume from.
    click_tray_item(text("tray.pause"))
    wait_for("the paused download", lambda: (download_state(d) or {}).get("state") == "cancelled", timeout=15)
    wait_for("the tray's download line to go",
             lambda: text("tray.pause") not in [item[1] for item in tray_menu()] and tray_title() == "")
    fetched_before = len(hub.ranged_requests())
    resume = card_button(d, "model.resume")
    done_text = re.search(r"\((.+?) of", d.text(resume))
    expect(done_text and not done_text.group(1).startswith("0 "), f"the card offers {d.text(resume)!r}")

    d.click(resume)
    wait_for("the download to finish", lambda: (download_state(d) or {}).get("state") == "done", timeout=60)
    # Only what was missing is asked for again.
    resumed = hub.ranged_requests()[fetched_before:]
    expect(resumed and requested_bytes(resumed) < FILE_SIZE, f"the resumed download asked for {resumed!r}")

    # The outside model was a choice: it stays, and the card says the model is ready.
    note = card_note(d, "model.ready")
    d.script("arguments[0].scrollIntoView({block: 'center'}); return true;", note)
    screenshot_page(d, os.path.join(artifacts, "local-model-ready.png"))
    status = runtime_status(d)
    expect(status["settings"]["source"] == {"kind": "none"} and status["defaultModel"] == outside["id"],
           f"after the download the source is {status['settings']['source']!r}, the default {status['defaultModel']!r}")
    d.defer("the page in English", back_to_english, d, lambda: True)
    choose_language(d, "ko")
    note = card_note(d, "model.ready", "ko")
    d.script("arguments[0].scrollIntoView({block: 'center'}); return true;", note)
    screenshot_page(d, os.path.join(artifacts, "local-model-ready-ko.png"))
    back_to_english(d, lambda: True)

    # The open conversation goes on with the outside model.
    asked_before, local_before = len(service.model_requests()), len(programs.lines(programs.chats))
    open_page(d, "app.nav.chat")
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), "And after it?")
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    wait_for("the outside model to be asked again", lambda: len(service.model_requests()) > asked_before, timeout=120)
    expect(len(programs.lines(programs.chats)) == local_before, "the open conversation went to the local model")

    open_page(d, "app.nav.settings")
    d.click(card_button(d, "model.use"))
    one(d, "the downloaded model's badge",
        f"{card_xpath()}//*[contains(@class, 'badge') and (normalize-space()={literal(text('model.inUse'))}"
        f" or normalize-space()={literal(text('model.installed'))})]")

    # Chosen, the model becomes the source and starts on the fake server.
    def ready():
        status = runtime_status(d)
        phase = status["phase"]
        expect(phase["kind"] != "error", f"the local server failed: {phase!r}")
        return phase["kind"] == "ready" and status["settings"]["source"] == {"kind": "local", "model": MODEL_ID}

    wait_for("the local model to be ready", ready, timeout=60)
    starts = programs.lines(programs.starts)
    expect(starts, "the fake llama-server was never started")
    args = starts[-1]["args"]
    expect(args[args.index("-m") + 1].endswith("/" + FILE) if "-m" in args else False,
           f"llama-server was started with {args!r}")
    expect(starts[-1]["key"] and "--api-key" not in args, "llama-server's key did not come through its environment alone")

    # A turn in the chat, with the local model as the default, reaches the fake server.
    if runtime_status(d)["defaultModel"] != "local":
        result = d.invoke("runtime_call", {"method": "setDefaultModel", "params": {"id": "local"}})
        expect(result == ("ok", None), f"setDefaultModel answered {result!r}")
    before = len(programs.lines(programs.chats))
    deltas = ask_in_chat(d, QUESTION, FAKE_REPLY)
    # The fake sends its pieces together, which the shim joins: one delta or more.
    expect(deltas and "".join(deltas) == FAKE_REPLY, f"the reply reached the page as {deltas!r}")
    asked = programs.lines(programs.chats)[before:]
    expect(asked and QUESTION in json.dumps(asked[-1]["body"]), "the question did not reach the fake llama-server")
    headers = {k.lower(): v for k, v in asked[-1]["headers"].items()}
    expect(headers.get("authorization", "").startswith("Bearer ") and len(headers["authorization"]) > len("Bearer "),
           "the shim did not pass llama-server's key")


def choose(d, select, value):
    """A select's option, chosen as a change of its value."""
    d.script("const select = arguments[0];"
             "Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, arguments[1]);"
             "select.dispatchEvent(new Event('change', {bubbles: true})); return true;", select, value)


def check_runtime_form_follows_the_measured_model(d, artifacts):
    """Settings, with the hub model in use (the check before): the runtime
    form's preview is what llama-fit-params measures for the slots and the
    context the form holds, and follows a change of either before anything
    is saved. The fake measures 1 MiB of context for each 1024 tokens; the
    badge's tooltip gives the breakdown (runtime-form-measured.png)."""
    saved = runtime_status(d)["settings"]["runtime"]
    open_page(d, "app.nav.settings")
    form = f"{section('advanced.title')}//form[contains(@class, 'runtime-form')]"
    badge = f"{form}//p[contains(@class, 'runtime-preview')]/span[contains(@class, 'badge')]"

    def breakdown(context):
        return (text("fit.detail").replace("{weights}", "100 MB").replace("{context}", context)
                .replace("{compute}", "5 MB"))

    def preview():
        found = d.find(badge)
        return (d.text(found[0]), d.script("return arguments[0].title", found[0])) if found else None

    choose(d, labelled(d, "advanced.runtime.context", form), "65536")
    for slots, context in (("2", "128 MB"), ("1", "64 MB")):
        choose(d, labelled(d, "advanced.runtime.slots", form), slots)
        wait_for(f"the preview of {slots} slot(s)", lambda: preview() == (text("fit.cpuOnly"), breakdown(context)),
                 timeout=30)
    d.script("arguments[0].scrollIntoView({block: 'end'})", one(d, "the preview", badge))
    screenshot_page(d, os.path.join(artifacts, "runtime-form-measured.png"))
    expect(runtime_status(d)["settings"]["runtime"] == saved, "the preview saved the form")


OWN_KEY = "own-server-key"


def status_line(d):
    found = d.find("//footer[contains(@class, 'status-bar')]//p[contains(@class, 'status-line')]")
    return d.text(found[0]) if found else None


def check_a_server_of_ones_own_as_the_source(d, artifacts):
    """Settings ▸ The agent's model ▸ "A server at an address": the status bar
    says when the server can't be reached and when it refuses the key (the
    fake wants its own), and names the server once the right key is typed;
    the server was asked for its model list with that key
    (source-key-refused.png, source-own-server.png). A server whose model
    list answers 500 is used all the same, and the warning dot beside
    Settings says so, with the status, in Korean too
    (source-answered-error[-ko].png). The source and the key saved before
    are put back."""
    own = LoopbackFixture("the own model server", FIXTURE, "--dialect", "chat", "--key", OWN_KEY, log=True)
    d.defer("the own model server", own.stop)
    nobody = HeldPort()
    d.defer("the port nobody answers on", nobody.close)
    before = runtime_status(d)["settings"]

    def put_back():
        # An empty key removes the one saved for the server.
        d.invoke("runtime_call", {"method": "setSource", "params": {"source": before["source"], "apiKey": ""}})
        if before["defaultModel"] and runtime_status(d)["settings"]["defaultModel"] != before["defaultModel"]:
            d.invoke("runtime_call", {"method": "setDefaultModel", "params": {"id": before["defaultModel"]}})

    d.defer("the source as it was", put_back)
    new_chat_listening(d)  # a conversation of the default model, which the status bar follows
    open_page(d, "app.nav.settings")
    form = f"{section('source.sectionTitle')}//form"
    d.click(one(d, "the server choice", f"{form}//label[normalize-space()={literal(text('source.external'))}]//input"))

    def save(address, key, asks):
        d.replace_text(labelled(d, "models.add.address", form), address)
        d.replace_text(labelled(d, "models.add.model", form), "own-model")
        d.replace_text(labelled(d, "source.contextWindow", form), "65536")
        if key:  # the field starts empty each time
            d.replace_text(labelled(d, "models.add.key", form), key)
        d.click(button(d, "source.save", form))
        if asks:  # a new address is asked about first
            accept_dialog(text("confirm.endpoint.title"))

    def says(key, **values):
        shown = text(key)
        for name, value in values.items():
            shown = shown.replace("{" + name + "}", str(value))
        return shown

    unreachable = f"http://127.0.0.1:{nobody.port}"
    save(unreachable, "", asks=True)
    failed = f"{text('runtime.errorTitle')}: {says('problem.endpointUnreachable', url=unreachable)}"
    wait_for("the status bar to say the server can't be reached", lambda: status_line(d) == failed, timeout=30)

    save(own.origin + "/v1", "wrong-key", asks=True)
    refused = f"{text('runtime.errorTitle')}: {says('problem.endpointKeyRejected', url=own.origin, status=401)}"
    wait_for("the status bar to say the key was refused", lambda: status_line(d) == refused, timeout=30)
    screenshot_page(d, os.path.join(artifacts, "source-key-refused.png"))

    asked = len(own.logged_requests())
    save(own.origin + "/v1", OWN_KEY, asks=False)  # the same address: nothing to ask
    ready = says("status.readyWith", label=f"own-model @ {own.origin}")
    wait_for("the status bar to name the own server", lambda: status_line(d) == ready, timeout=30)
    screenshot_page(d, os.path.join(artifacts, "source-own-server.png"))
    listed = [r for r in own.logged_requests()[asked:] if r["path"] == "/v1/models"]
    expect(listed and listed[0]["headers"].get("Authorization") == f"Bearer {OWN_KEY}",
           f"the own server was asked {[(r['path'], r['headers'].get('Authorization')) for r in listed]!r}")
    expect(runtime_status(d)["settings"]["source"] == {"kind": "external", "baseUrl": own.origin + "/v1",
                                                      "model": "own-model", "contextWindow": 65536,
                                                      "samplingPresets": True},
           f"the saved source is {runtime_status(d)['settings']['source']!r}")

    failing = LoopbackFixture("a server whose model list fails", FIXTURE, "--dialect", "chat", "--models-status", "500")
    d.defer("the server whose model list fails", failing.stop)
    save(failing.origin + "/v1", "", asks=True)
    ready = says("status.readyWith", label=f"own-model @ {failing.origin}")
    wait_for("the status bar to name the server whose list fails", lambda: status_line(d) == ready, timeout=30)
    dot = one(d, "the warning dot beside Settings", "//nav//span[contains(@class, 'warning-dot')]")
    d.defer("the page in English", back_to_english, d, lambda: True)
    for lang in ("en", "ko"):
        if lang != "en":
            choose_language(d, lang)
            dot = one(d, "the warning dot beside Settings", "//nav//span[contains(@class, 'warning-dot')]")
        warning = text_in("problem.endpointAnsweredError", lang).replace("{url}", failing.origin)
        said = text_in("runtime.warnings", lang) + "\n" + warning.replace("{status}", "500")
        wait_for(f"the dot to say what its warning is, in {lang}", lambda: d.script("return arguments[0].title", dot) == said)
        # The pointer rests on the dot, so that the picture shows its tooltip.
        x, y = d.script("const r = arguments[0].getBoundingClientRect();"
                        "return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];", dot)
        window = visible_window_named("Quorlin")
        if window:
            subprocess.run(["xdotool", "mousemove", "--window", window, str(x + 20), str(y + 20), "sleep", "0.2",
                            "mousemove", "--window", window, str(x), str(y), "sleep", "1.5"], check=False, timeout=10)
        screenshot_display(os.path.join(artifacts, f"source-answered-error{'' if lang == 'en' else '-' + lang}.png"))
    back_to_english(d, lambda: True)


READ_SLOWLY = "Think it over slowly and say what the local model says."


def check_local_model_says_how_far_it_has_read(d, artifacts):
    """While the model on this computer reads a long request (the fake
    llama-server reports reading 48,000 tokens, a sixth each 1.5 s, as the
    shim asks it to), the conversation and the status bar say how far it has
    got instead of a bare "Working…"; once it answers, the reading is gone.
    Needs the local model started and the default (the check before)."""
    new_chat_listening(d)
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), READ_SLOWLY)
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    reading = one(d, "the reading in the conversation",
                  "//p[contains(@class, 'chat-progress') and .//progress[@value > 0]]", timeout=60)
    said = d.text(reading)
    expect(re.search(r"\b(8|16|24|32),000\b", said) and "48,000" in said,
           f"the conversation says {said!r} while the model reads")
    status_bar = one(d, "the status bar's reading", "//footer//p[contains(@class, 'status-reading')]")
    expect("%" in d.text(status_bar), f"the status bar says {d.text(status_bar)!r}")
    screenshot_page(d, os.path.join(artifacts, "local-model-reading.png"))
    one(d, "the model's reply", f"//*[@data-testid='agent-message' and normalize-space()={literal(FAKE_REPLY)}]",
        timeout=60)
    wait_for("the reading to be gone", lambda: not d.find("//footer//p[contains(@class, 'status-reading')]")
             and not d.find("//p[contains(@class, 'chat-progress')]//progress"))


TWIN_NAME = "Twin model"


def check_model_files_of_one_name_and_a_damaged_one(d, artifacts):
    """Settings: two GGUF files of the same internal name are added through
    the file dialog and their cards tell them apart by file name; a file cut
    short inside its header is refused as damaged or incomplete, in the
    page's words, with the reader's under the technical details
    (model-files.png shows it)."""
    folder = tempfile.mkdtemp(prefix="zqv-e2e-models-")
    d.defer("the model files' folder", shutil.rmtree, folder, True)
    twins = [os.path.join(folder, name) for name in ("twin-a.gguf", "twin-b.gguf")]
    for path in twins:
        gguf_file(path, 64 * 1024, name=TWIN_NAME)
    damaged = os.path.join(folder, "cut-short.gguf")
    gguf_file(damaged, 60, name="Cut short")  # cut inside its header's key-value pairs

    def forget_added():
        settings = runtime_status(d)["settings"]
        for model in settings.get("customModels") or []:
            if (model.get("source") or {}).get("path", "").startswith(folder):
                d.invoke("runtime_call", {"method": "removeModel", "params": {"modelId": model["id"]}})

    d.defer("the added model files", forget_added)
    open_page(d, "app.nav.settings")
    add = lambda: d.press(button(d, "model.addFile", section("local.title")))  # noqa: E731
    for path in twins:
        choose_in_file_dialog(d, add, path)
    for path in twins:
        one(d, "a twin's card", f"{section('local.title')}//article[@aria-label="
                                f"{literal(TWIN_NAME + ' (' + os.path.basename(path) + ')')}]")
    choose_in_file_dialog(d, add, damaged)
    refusal = one(d, "the damaged file's refusal",
                  f"{section('local.title')}//*[contains(@class, 'problem-sentence') and "
                  f"normalize-space()={literal(text('problem.modelFileDamaged'))}]")
    d.script("arguments[0].scrollIntoView({block: 'center'})", refusal)
    screenshot_page(d, os.path.join(artifacts, "model-files.png"))
    expect(not d.find(f"//article[@aria-label={literal('Cut short')}]"), "the damaged file was added all the same")


# ---- a local model that can't start --------------------------------------------

OWN_SERVER_NAME = "Own server"
UNSTARTABLE_NAME = "unstartable-model"
PRIVATE_QUESTION = "Does this stay on my computer?"


def app_windows(d):
    listed = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(d.app_pid())],
                            capture_output=True, text=True, timeout=30).stdout.split()
    return set(listed)


def active_window():
    return subprocess.run(["xdotool", "getactivewindow"], capture_output=True, text=True, timeout=10).stdout.strip()


def choose_in_file_dialog(d, open_dialog, path, folder=False):
    """Opens the app's file dialog with `open_dialog()` and picks `path` in it,
    typed into the dialog's location field as a person would. On a busy
    machine the dialog may show before it takes keys: the path is typed
    again (Ctrl+L selects what the field holds) until the dialog closes.
    A folder dialog (`folder`) opens on its list of recent places, where a
    typed folder is not taken: Alt+Home first goes to the home folder, as a
    person would. Its location field completes a folder's name with a "/"
    (which would open the folder instead of choosing it): Delete takes off
    what it added before Return."""
    before = app_windows(d)
    open_dialog()
    window = wait_for("the file dialog", lambda: next(iter(app_windows(d) - before), None), timeout=30)

    def closed_after_typing():
        if window not in app_windows(d):
            return True
        subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, timeout=10)
        if active_window() == window:
            if folder:
                subprocess.run(["xdotool", "key", "alt+Home"], check=True, timeout=10)
            subprocess.run(["xdotool", "key", "ctrl+l"], check=True, timeout=10)
            subprocess.run(["xdotool", "type", "--delay", "10", path], check=True, timeout=30)
            if folder:
                time.sleep(0.5)
                subprocess.run(["xdotool", "key", "Delete"], check=True, timeout=10)
            subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
        try:
            return wait_for("the file dialog to close", lambda: window not in app_windows(d), timeout=5)
        except Failed:
            return False

    wait_for("the file dialog to take the path", closed_after_typing, timeout=90, interval=0.5)


def agent_model(d):
    with open(os.path.join(agent_home(d), "config.toml"), "rb") as f:
        return tomllib.load(f).get("model")


def first_run_with_own_server(d, own):
    """The first-run screen's "Use a server of my own": the server becomes the
    default by being the only model."""
    open_page(d, "app.nav.chat")
    # The screen grows by the model's card once the catalog is read: a press
    # aimed before that lands where the button was.
    one(d, "the first-run screen's model card", FIRST_RUN_CARD)
    d.press(button(d, "setup.ownServer"))
    form = "//form[contains(concat(' ', @class, ' '), ' model-add ')]"
    d.type(labelled(d, "models.add.address", form), own.origin + "/v1")
    d.type(labelled(d, "models.add.model", form), "own-model")
    d.type(labelled(d, "models.add.name", form), OWN_SERVER_NAME)
    d.click(button(d, "models.add.submit", form))
    accept_dialog(text("confirm.endpoint.title"))
    status = wait_for("the own server as the default",
                      lambda: (lambda s: s if s["defaultModel"] != "local" else None)(runtime_status(d)))
    expect(status["settings"]["defaultModel"] is None, f"the default was set explicitly: {status['settings']!r}")
    return status["defaultModel"]


def check_a_local_model_that_cant_start_keeps_its_conversations_local(d, artifacts):
    """A fresh app set up with a server of one's own, then given a GGUF file
    of its own that this llama.cpp build refuses to start: from the choice of
    the local model on, the agent is given the local model, the conversation
    shown as local fails with the start's reason, and the own server hears
    nothing more.

    Runs in an app folder of its own (ZQV_HOME), then brings the suite's app back."""
    folder = tempfile.mkdtemp(prefix="zqv-e2e-fresh-")
    model_file = os.path.join(folder, "unstartable.gguf")
    gguf_file(model_file, 1024 * 1024, name=UNSTARTABLE_NAME)
    own = LoopbackFixture("the own server", FIXTURE, "--dialect", "responses", log=True)
    saved = {name: os.environ.get(name) for name in ("ZQV_HOME", "FAKE_LLAMA_UNKNOWN_ARGS")}
    suite = d
    suite.end_app()
    # The app gets the environment of the driver that starts it: a driver of its own.
    os.environ["ZQV_HOME"] = os.path.join(folder, "home")
    os.environ["FAKE_LLAMA_UNKNOWN_ARGS"] = "--kv-unified-per-slot"
    d = Driver(suite.app, suite.log.name)
    try:
        d.start_app()
        own_id = first_run_with_own_server(d, own)
        # The status can name the new default a moment before config.toml is written.
        wait_for("config.toml to name the own server", lambda: agent_model(d) == f"zqv-m-{own_id}")

        # Settings: the file, then "Use this model"; the start fails.
        open_page(d, "app.nav.settings")
        choose_in_file_dialog(d, lambda: d.press(button(d, "model.addFile", section("local.title"))), model_file)
        card = f"{section('local.title')}//article[@aria-label={literal(UNSTARTABLE_NAME)}]"
        generation = runtime_status(d)["configGeneration"]
        asked_before = len(own.logged_requests())
        d.press(button(d, "model.use", card))

        def failed():
            phase = runtime_status(d)["phase"]
            return phase if phase["kind"] == "error" else None

        problem = wait_for("the local start to fail", failed, timeout=60)["problem"]
        expect(problem["code"] == "runtimeTooOld", f"the start failed with {problem!r}")
        status = runtime_status(d)
        expect(status["settings"]["source"]["kind"] == "local" and status["defaultModel"] == "local",
               f"the runtime's choice is {status['settings']['source']!r}, default {status['defaultModel']!r}")
        expect(agent_model(d) == "zqv-precise", f"config.toml still names {agent_model(d)!r}")
        expect(status["configGeneration"] > generation, "the agent is not launched anew for the local model")
        expect(d.script("const r = [...document.querySelectorAll('input[name=source-kind]')].find(e => e.checked);"
                        "return r ? r.closest('label').textContent.trim() : null;") == text("source.local"),
               "Settings doesn't say the agent uses this computer's model")

        # A new conversation shows the local model, and its turn fails with the start's reason.
        new_chat_listening(d)
        picker = one(d, "the conversation's model", "//label[contains(@class, 'model-picker')]//select")
        expect(d.script("return arguments[0].selectedOptions[0].textContent", picker) == text("source.local"),
               "the new conversation doesn't show this computer's model")
        d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), PRIVATE_QUESTION)
        d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
        note = d.text(one(d, "the turn's failure", "//*[contains(@class, 'item-note-failed')]", timeout=120))
        expect(note.startswith(text("runtime.errorTitle")) and "too old" in note, f"the failed turn says {note!r}")
        with open(os.path.join(artifacts, "local-model-cant-start.png"), "wb") as f:
            f.write(d.screenshot())
        heard = own.logged_requests()[asked_before:]
        expect(not heard, f"the own server was asked {len(heard)} time(s) after the local model was chosen")
    except Exception:
        # The suite's own screenshot of a failure would show the suite's app.
        try:
            png = d.screenshot()
            with open(os.path.join(artifacts, "failed-local-model-cant-start.png"), "wb") as f:
                f.write(png)
        except Exception:
            pass
        raise
    finally:
        d.close()
        own.stop()
        shutil.rmtree(folder, ignore_errors=True)
        for name, value in saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value
        suite.start_app()


def local_checks(service, hub, programs, artifacts):
    def downloaded(d):
        check_local_model_downloaded_and_started(d, service, hub, programs, artifacts)

    def reading(d):
        check_local_model_says_how_far_it_has_read(d, artifacts)

    def runtime_form(d):
        check_runtime_form_follows_the_measured_model(d, artifacts)

    def own_source(d):
        check_a_server_of_ones_own_as_the_source(d, artifacts)

    def model_files(d):
        check_model_files_of_one_name_and_a_damaged_one(d, artifacts)

    def cant_start(d):
        check_a_local_model_that_cant_start_keeps_its_conversations_local(d, artifacts)

    downloaded.__name__ = check_local_model_downloaded_and_started.__name__
    reading.__name__ = check_local_model_says_how_far_it_has_read.__name__
    runtime_form.__name__ = check_runtime_form_follows_the_measured_model.__name__
    own_source.__name__ = check_a_server_of_ones_own_as_the_source.__name__
    model_files.__name__ = check_model_files_of_one_name_and_a_damaged_one.__name__
    cant_start.__name__ = check_a_local_model_that_cant_start_keeps_its_conversations_local.__name__
    return [downloaded, reading, runtime_form, own_source, model_files, cant_start]
