#!/usr/bin/env python3
"""End-to-end checks of the runtime's controls in Settings, through the real
window: a model's test (outside chat models that answer, refuse and never
answer; image models still offered and gone), the local model in use (its
test, its speed measured with the fake llama-bench, stopping and starting
it, and the chat's gate meanwhile), the diagnostics report and its copy, a
model from the test hub's repository, and a component from a test catalog
installed and removed.

Used by e2e_desktop.py; standard library only.
"""

import hashlib
import io
import json
import os
import re
import shutil
import socket
import subprocess
import tarfile
import tempfile

from e2e_agent import (FIXTURE, IMAGE_KEY, accept_dialog, add_model, button, labelled, literal, one, open_page,
                       runtime_status, section, text, visible_window_named)
from e2e_attention import back_to_english, choose_language
from e2e_driver import Driver, Failed, LoopbackFixture, expect, screenshot_display, wait_for
from e2e_mail import selected
from e2e_local import (FAKE_REPLY, HOSTILE_FILE, REPO, REPO_BROKEN, REPO_HOSTILE, REPO_NO_GGUF, REPO_TWO, TWO_FILES,
                       choose_in_file_dialog, gguf_file)

HERE = os.path.dirname(os.path.abspath(__file__))
FEED_FIXTURE = os.path.join(HERE, "fixtures", "fake-update-feed.py")
PING = "mcp__zqv_smoke.ping"  # the tool a model's test asks for


def catalog_text(key, lang="en"):
    with open(os.path.join(HERE, "..", "frontend", "locales", f"{lang}.json"), encoding="utf-8") as f:
        value = json.load(f)
    for part in key.split("."):
        value = value[part]
    return value


def prefix(key, lang="en"):
    """The catalog text up to its first placeholder."""
    return catalog_text(key, lang).split("{")[0]


def reads_as(shown, key, lang="en", **values):
    """Whether `shown` is the catalog text with these values in its
    placeholders (and anything in the others, a number, say)."""
    parts = re.split(r"(\{[^{}]*\})", catalog_text(key, lang))
    pattern = ""
    for part in parts:
        name = re.match(r"\{(\w+)", part)
        if name and part.endswith("}"):
            pattern += re.escape(values[name.group(1)]) if name.group(1) in values else ".+?"
        else:
            pattern += re.escape(part)
    return re.fullmatch(pattern, shown) is not None


def took(shown, key, lang="en", **values):
    """Whether `shown` is the test's sentence of `key` with a time that isn't
    nothing at all, or its "under a second" form."""
    if reads_as(shown, key + "Quick", lang, **values):
        return True
    return reads_as(shown, key, lang, **values) and not re.search(r"(?<![\d.,])0(?:[.,]0+)?\s?(?:s\b|초)", shown)


def save_screenshot(d, artifacts, name):
    with open(os.path.join(artifacts, name), "wb") as f:
        f.write(d.screenshot())


class SilentPort:
    """A loopback port that takes no connection: its listening queue is held
    full, so a connection to it waits until the caller gives up."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(0)
        self.port = self.sock.getsockname()[1]
        self.fillers = []
        for _ in range(2):
            filler = socket.socket()
            filler.setblocking(False)
            filler.connect_ex(("127.0.0.1", self.port))
            self.fillers.append(filler)

    def close(self):
        for s in self.fillers + [self.sock]:
            s.close()


# ---- a model's test ---------------------------------------------------------

def model_row(name, lang="en"):
    models = f"//section[h2[normalize-space()={literal(catalog_text('models.title', lang))}]]"
    return f"{models}//li[.//*[contains(@class, 'model-name') and normalize-space()={literal(name)}]]"


def test_result(d, name, lang="en", timeout=60):
    """Presses the model's Test and gives the text its test ended with."""
    row = model_row(name, lang)
    label = catalog_text("models.test.label", lang).replace("{name}", name)
    test = one(d, f"the Test button of {name}", f"{row}//button[@aria-label={literal(label)}]")
    d.press(test)
    return result_text(d, row, timeout)


def result_text(d, within, timeout=60):
    """The sentence of the last test's result in `within`."""
    found = one(d, "the test's result",
                f"{within}//*[contains(@class, 'model-test-result')]/descendant-or-self::p[1]", timeout=timeout)
    return d.text(found)


def remove_added(d, model_id):
    kind, answer = d.invoke("runtime_call", {"method": "removeAddedModel", "params": {"id": model_id}})
    expect(kind == "ok", f"removeAddedModel answered {kind} {answer!r}")


def check_models_tested_in_settings(d, service, artifacts):
    """Settings' Test of each added model: one whose server answers calls the
    test tool; one whose server answers 404, and one whose server never takes
    the connection, fail with the reason; an image model its service still
    offers passes, one it no longer offers fails. A test that runs can't be
    started again; the result reads in Korean too."""
    erring = LoopbackFixture("a model server that answers 404", FIXTURE, "--dialect", "messages")
    d.defer("the 404 server", erring.stop)
    silent = SilentPort()
    d.defer("the silent port", silent.close)
    closed = socket.socket()  # bound, never listening: every connection is refused
    closed.bind(("127.0.0.1", 0))
    d.defer("the closed port", closed.close)
    closed_origin = f"http://127.0.0.1:{closed.getsockname()[1]}"
    models = [
        ("Tested: answers", {"kind": "server", "baseUrl": service.base_url, "model": "fake-model"}),
        ("Tested: refuses", {"kind": "server", "baseUrl": erring.origin + "/v1", "model": "fake-model"}),
        ("Tested: silent", {"kind": "server", "baseUrl": f"http://127.0.0.1:{silent.port}/v1", "model": "m"}),
        ("Tested: closed", {"kind": "server", "baseUrl": closed_origin + "/v1", "model": "m"}),
        ("Tested: painter", {"kind": "service", "provider": "openai", "model": "gpt-image-e2e", "purpose": "image"}),
        ("Tested: gone", {"kind": "service", "provider": "openai", "model": "gpt-image-gone", "purpose": "image"}),
    ]
    for name, model in models:
        params = {"model": {"name": name, **model}}
        if model["kind"] == "service":
            params["apiKey"] = IMAGE_KEY
        d.defer(f"the model {name!r}", remove_added, d, add_model(d, params))

    open_page(d, "app.nav.settings")
    smoke_before = len([r for r in service.requests() if "mcp__zqv_smoke" in json.dumps(r.get("body"))])
    passed = test_result(d, "Tested: answers")
    expect(took(passed, "models.test.passed", tool=PING), f"the answering model's test says {passed!r}")
    smokes = [r for r in service.requests() if "mcp__zqv_smoke" in json.dumps(r.get("body"))]
    expect(len(smokes) == smoke_before + 1, "the test didn't reach the model's server once")

    refused = test_result(d, "Tested: refuses")
    expect(refused == catalog_text("models.test.failed").replace(
        "{reason}", catalog_text("problem.smokeHttp").replace("{status}", "404")),
        f"the refusing model's test says {refused!r}")

    # The silent one takes a while: its button stays off until it ends.
    row = model_row("Tested: silent")
    silent_test = one(d, "the silent model's Test", f"{row}//button[@aria-label={literal('Test Tested: silent')}]")
    d.press(silent_test)
    wait_for("the running test's button to be off",
             lambda: d.script("return arguments[0].disabled && arguments[0].textContent", silent_test)
             == catalog_text("models.test.running"), timeout=10)
    d.click(silent_test)
    timed_out = result_text(d, row, timeout=120)
    unreachable = lambda origin: catalog_text("models.test.failed").replace(
        "{reason}", catalog_text("problem.smokeUnreachable").replace("{address}", origin))
    expect(timed_out == unreachable(f"http://127.0.0.1:{silent.port}"), f"the silent model's test says {timed_out!r}")
    refused_at_once = test_result(d, "Tested: closed")
    expect(refused_at_once == unreachable(closed_origin), f"the closed port's test says {refused_at_once!r}")

    offered = test_result(d, "Tested: painter")
    expect(took(offered, "models.test.offered"), f"the offered image model's test says {offered!r}")
    gone = test_result(d, "Tested: gone")
    expect(gone == catalog_text("models.test.failed").replace(
        "{reason}", catalog_text("problem.imageModelGone").replace("{name}", "Tested: gone")),
        f"the gone image model's test says {gone!r}")
    save_screenshot(d, artifacts, "settings-model-tests.png")

    d.defer("the page in English", back_to_english, d, lambda: True)
    choose_language(d, "ko")
    open_page_in(d, "app.nav.settings", "ko")
    korean = test_result(d, "Tested: answers", "ko")
    expect(took(korean, "models.test.passed", "ko", tool=PING), f"the test in Korean says {korean!r}")
    closed_ko = test_result(d, "Tested: closed", "ko")
    expect(closed_ko == catalog_text("models.test.failed", "ko").replace("{reason}", catalog_text(
        "problem.smokeUnreachable", "ko").replace("{address}", closed_origin)), f"the closed port in Korean: {closed_ko!r}")
    save_screenshot(d, artifacts, "settings-model-tests-ko.png")


def open_page_in(d, nav_key, lang):
    label = catalog_text(nav_key, lang)
    d.click(one(d, f"the page {label!r}", f"//nav//button[normalize-space()={literal(label)}]"))


# ---- a model from the hub ------------------------------------------------------

# A repository name far past any the hub has, as a mistaken paste brings it.
PASTED_REPO = "owner/" + "a" * 50_000


def hub_refusals(d, cases, artifacts, lang="en"):
    """Types each repository and pattern into Settings' Hugging Face form and
    expects its refusal's sentence, in sight (not under the details) and
    within the window's width, and, for a case that gives one, the technical
    details opened; a screenshot of each is
    hub-refused-<code>[-pasted][-ko].png. A name no one would type key by key
    is pasted whole."""
    form = f"//form[@aria-label={literal(catalog_text('local.hub.title', lang))}]"

    def control(key):
        label = literal(catalog_text(key, lang))
        return one(d, f"the control {key}", f"{form}//*[@id={form}//label[normalize-space()={label}]/@for]")

    repo, pattern = control("local.hub.repo"), control("local.hub.pattern")
    add = one(d, "the Add button", f"{form}//button[normalize-space()={literal(catalog_text('local.hub.add', lang))}]")
    sentence_path = f"{form}//*[@role='alert']/p[contains(@class, 'problem-sentence')]"
    details_path = f"{form}//*[@role='alert']/details[contains(@class, 'problem-details')]"
    for typed, wanted, key, values, *detail in cases:
        sentence = catalog_text(f"problem.{key}", lang)
        for name, value in values.items():
            sentence = sentence.replace("{" + name + "}", value)
        pasted = len(typed) > 1000
        if pasted:
            d.paste_text(repo, typed)
        else:
            d.replace_text(repo, typed)
        if wanted:
            d.replace_text(pattern, wanted)
        else:
            d.type(pattern, "\ue009a\ue000\ue003")  # Ctrl+A, release, Backspace
        d.press(add)
        try:
            wait_for(f"the refusal of {typed!r}", lambda: d.text(one(d, "the form's problem", sentence_path)) == sentence)
        except Failed:
            expect(False, f"adding {typed!r} {wanted!r} showed {d.text(one(d, 'the problem', sentence_path))!r},"
                          f" not {sentence!r}")
        if detail:
            d.press(one(d, "the details' disclosure", f"{details_path}/summary"))
            shown = d.script("return arguments[0].textContent;", one(d, "the details", f"{details_path}/pre"))
            expect(shown == detail[0], f"the details of {typed!r} read {shown!r}, not {detail[0]!r}")
        problem = one(d, "the problem", sentence_path)
        width = d.script("arguments[0].scrollIntoView({block: 'center'});"
                         "return [arguments[0].getBoundingClientRect().width, window.innerWidth];", problem)
        expect(width[0] <= width[1], f"the refusal of {typed[:40]!r} is {width[0]} px wide in a window of {width[1]}")
        shot = f"hub-refused-{key}{'-pasted' if pasted else ''}{'' if lang == 'en' else '-' + lang}.png"
        save_screenshot(d, artifacts, shot)


# A server address far past any a server has, as a mistaken paste brings it.
PASTED_ADDRESS = "owner/" + "a" * 30_000


def own_server_refusal(d, artifacts, lang):
    """Pastes PASTED_ADDRESS into Settings' Add a model ▸ "A server of my
    own" and adds: the refusal quotes the address's first hundred
    characters, in sight, within the window's width and a few lines high;
    a screenshot own-server-refused[-ko].png."""
    models = f"//section[h2[normalize-space()={literal(catalog_text('models.title', lang))}]]"
    form = f"{models}//form[contains(concat(' ', @class, ' '), ' model-add ')]"

    def control(key):
        label = literal(catalog_text(key, lang))
        return one(d, f"the control {key}", f"{form}//*[@id={form}//label[normalize-space()={label}]/@for]")

    own = literal(catalog_text("models.add.ownServer", lang))
    d.click(one(d, "the own-server choice", f"{form}//select/option[normalize-space()={own}]"))
    d.paste_text(control("models.add.address"), PASTED_ADDRESS)
    d.replace_text(control("models.add.model"), "m")
    d.replace_text(control("models.add.name"), "Pasted address")
    submit = literal(catalog_text("models.add.submit", lang))
    d.press(one(d, "the add button", f"{form}//button[normalize-space()={submit}]"))
    # The form's own problem, beside its button (the list's sits in its field).
    box = f"{form}/*[@role='alert']"
    sentence = catalog_text("problem.endpointBadUrl", lang).replace("{url}", PASTED_ADDRESS[:100] + "\u2026")
    shown = wait_for("the refusal of the pasted address",
                     lambda: d.texts(f"{box}/p[contains(@class, 'problem-sentence')]") or None, timeout=30)
    expect(shown == [sentence], f"the pasted address was refused with {[t[:200] for t in shown]!r}, not {sentence!r}")
    size = d.script("const box = document.evaluate(arguments[0], document, null, 9, null).singleNodeValue;"
                    "box.scrollIntoView({block: 'center'}); const r = box.getBoundingClientRect();"
                    "return [r.width, r.height, window.innerWidth];", box)
    expect(size[0] <= size[2], f"the refusal is {size[0]} px wide in a window of {size[2]}")
    expect(size[1] <= 200, f"the refusal is {size[1]} px high")
    save_screenshot(d, artifacts, f"own-server-refused{'' if lang == 'en' else '-' + lang}.png")
    expect(not any(m["name"] == "Pasted address" for m in runtime_status(d)["models"]), "the pasted address was added")


def check_pasted_server_address_refused_in_short(d, artifacts):
    """Settings' Add a model ▸ "A server of my own" with an address of
    30,000 letters pasted: a short refusal that quotes its beginning, in
    English and in Korean, and no model added."""
    open_page(d, "app.nav.settings")
    own_server_refusal(d, artifacts, "en")
    d.defer("the page in English", back_to_english, d, lambda: True)
    choose_language(d, "ko")
    open_page_in(d, "app.nav.settings", "ko")
    own_server_refusal(d, artifacts, "ko")


def check_hub_model_added_from_settings(d, artifacts):
    """Settings' Hugging Face form against the test hub: a name that is no
    repository, a pasted one of 50,000 letters (after which the app still
    answers), one the hub doesn't have, one without a GGUF file, one that
    answers with an error, one that lists a name that is no plain file name,
    a pattern no file matches and one that two match (their names in the
    sentence, their paths in the details) are each refused with their
    sentence, in Korean too; the repository's file becomes a card with its
    download button, which says nothing of a context no file told it yet."""
    open_page(d, "app.nav.settings")
    form = f"//form[@aria-label={literal(text('local.hub.title'))}]"
    no_gguf = (REPO_NO_GGUF, "", "hubNoGguf", {"repo": REPO_NO_GGUF})
    # The sentence names the files; the details list their paths, one a line.
    two = (REPO_TWO, "", "hubAmbiguous", {"count": "2", "files": ", ".join(TWO_FILES)}, "\n".join(TWO_FILES))
    # A refusal repeats outside text cut to its first hundred characters.
    pasted = (PASTED_REPO, "", "hubBadRepo", {"repo": PASTED_REPO[:100] + "\u2026"})
    hub_refusals(d, [
        ("owner", "", "hubBadRepo", {"repo": "owner"}),
        pasted,
        ("e2e/no-such-model", "", "hubNotFound", {"repo": "e2e/no-such-model"}),
        no_gguf, two,
        (REPO_BROKEN, "", "hubFailed", {"status": "500"}),
        (REPO_HOSTILE, "", "hubBadFileName", {"repo": REPO_HOSTILE, "file": HOSTILE_FILE}),
        (REPO, "Q9_X", "hubNoMatch", {"repo": REPO, "pattern": "Q9_X"}),
    ], artifacts)
    d.defer("the page in English", back_to_english, d, lambda: True)
    choose_language(d, "ko")
    open_page_in(d, "app.nav.settings", "ko")
    hub_refusals(d, [no_gguf, two, pasted], artifacts, "ko")
    back_to_english(d, lambda: True)
    open_page(d, "app.nav.settings")
    repo, pattern = labelled(d, "local.hub.repo", form), labelled(d, "local.hub.pattern", form)

    d.replace_text(repo, f" /{REPO}/ ")
    d.replace_text(pattern, "q4_k_m")
    d.press(button(d, "local.hub.add", form))
    one(d, "the notice that the model was added",
        f"{form}//*[@role='status' and normalize-space()={literal(text('local.hub.added'))}]")
    model_id = f"hub:{REPO}/tiny-model-Q4_K_M.gguf"
    d.defer("the hub model", d.invoke, "runtime_call", {"method": "removeModel", "params": {"modelId": model_id}})
    card = f"{section('local.title')}//article[@aria-label={literal('tiny-model-Q4_K_M')}]"
    one(d, "the new model's card with its download button",
        f"{card}//button[starts-with(normalize-space(), {literal(prefix('model.download'))})]")
    custom = [m["id"] for m in runtime_status(d)["settings"]["customModels"]]
    expect(model_id in custom, f"the custom models are {custom!r}")
    # Nothing tells its context before the file is here: the card says
    # nothing of it (the file itself declares enough), in Korean too.
    context_note = "//p[contains(@class, 'model-context')]"
    expect(not d.find(card + context_note), "the card warns of its context before the file is here")
    save_screenshot(d, artifacts, "hub-model-added.png")
    choose_language(d, "ko")
    open_page_in(d, "app.nav.settings", "ko")
    card_ko = f"//article[@aria-label={literal('tiny-model-Q4_K_M')}]"
    one(d, "the card in Korean", f"{card_ko}//button[starts-with(normalize-space(), {literal(prefix('model.download', 'ko'))})]")
    expect(not d.find(card_ko + context_note), "the card warns of its context in Korean")
    d.script("arguments[0].scrollIntoView({block: 'center'}); return true;", one(d, "the card", card_ko))
    save_screenshot(d, artifacts, "hub-model-added-ko.png")
    back_to_english(d, lambda: True)


# ---- components ----------------------------------------------------------------

COMPONENT_ID = "e2etool-1.0"
COMPONENT_LABEL = "E2E test runtime"


class FakeComponentCatalog:
    """A test component catalog on loopback (ZQV_TEST_COMPONENTS): one
    language runtime whose archive comes slowly enough to watch."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="zqv-components-")
        root = os.path.join(self.folder, "www")
        os.makedirs(root)
        archive = os.path.join(root, "e2etool-1.0.tar.gz")
        with tarfile.open(archive, "w:gz") as tar:
            # As the release archives are: one top folder, which unpacking drops.
            for name, data, mode in (("bin/e2etool", b"#!/bin/sh\necho e2e\n", 0o755),
                                     ("lib/blob.bin", os.urandom(3 * 1024 * 1024), 0o644)):
                info = tarfile.TarInfo(f"{COMPONENT_ID}/{name}")
                info.size, info.mode = len(data), mode
                tar.addfile(info, io.BytesIO(data))
        with open(archive, "rb") as f:
            data = f.read()
        catalog = {"components": [{
            "id": COMPONENT_ID, "kind": "runtime", "backend": "", "label": COMPONENT_LABEL,
            "platform": "linux-x86_64", "entry": "bin/e2etool",
            "files": [{"name": "e2etool-1.0.tar.gz", "url": "https://elsewhere.invalid/e2etool-1.0.tar.gz",
                       "size": len(data), "sha256": hashlib.sha256(data).hexdigest()}]}]}
        with open(os.path.join(root, "components.json"), "w") as f:
            json.dump(catalog, f)
        port_file = os.path.join(self.folder, "port")
        # About two seconds for the archive: long enough to see its bar.
        env = {**os.environ, "FAKE_FEED_SLOW_MS": "40"}
        self.process = subprocess.Popen(["/usr/bin/python3", FEED_FIXTURE, port_file, root], env=env,
                                        stdin=subprocess.DEVNULL)
        port = wait_for("the component catalog", lambda: os.path.exists(port_file) and open(port_file).read())
        self.origin = f"http://127.0.0.1:{port}"
        self.env = {"ZQV_TEST_COMPONENTS": self.origin}

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        shutil.rmtree(self.folder, ignore_errors=True)


def component_folder(d):
    kind, report = d.invoke("runtime_call", {"method": "diagnostics", "params": {}})
    expect(kind == "ok", f"diagnostics answered {kind} {report!r}")
    return os.path.join(report["paths"]["runtime"], "backends", COMPONENT_ID)


def check_component_installed_and_removed(d, artifacts):
    """Settings' Components: the test catalog's runtime is installed with its
    progress shown, is then marked installed and on disk, and is removed
    after the deletion question."""
    # The app reads the test catalog once it has started; Settings, opened anew, lists it.
    def listed():
        kind, rows = d.invoke("runtime_call", {"method": "components", "params": {}})
        return kind == "ok" and any(row["id"] == COMPONENT_ID for row in rows)
    wait_for("the test catalog's component", listed, timeout=30)
    open_page(d, "app.nav.chat")
    open_page(d, "app.nav.settings")
    row = f"{section('components.title')}//li[@aria-label={literal(COMPONENT_LABEL)}]"
    install = one(d, "the component's install button",
                  f"{row}//button[starts-with(normalize-space(), {literal(prefix('components.install'))})]")
    folder = component_folder(d)
    d.defer("the installed component", shutil.rmtree, folder, True)
    d.press(install)
    getting = catalog_text("components.getting").replace("{name}", COMPONENT_LABEL)
    one(d, "the component's progress", f"{row}//*[normalize-space()={literal(getting)}]", timeout=20)
    bar = one(d, "the component's bar", f"{row}//progress")
    expect(d.script("return arguments[0].max > 1", bar), "the component's bar has no total")
    save_screenshot(d, artifacts, "component-installing.png")
    installed = literal(text("components.installed"))
    one(d, "the installed badge", f"{row}//*[contains(@class, 'badge') and normalize-space()={installed}]", timeout=60)
    expect(os.path.isfile(os.path.join(folder, ".installed"))
           and os.path.isfile(os.path.join(folder, "bin", "e2etool")), f"the component isn't unpacked in {folder}")
    save_screenshot(d, artifacts, "component-installed.png")

    remove = catalog_text("components.remove").replace("{name}", COMPONENT_LABEL)
    d.press(one(d, "the component's remove button", f"{row}//button[normalize-space()={literal(remove)}]"))
    accept_dialog(text("confirm.delete.title").replace("{name}", COMPONENT_LABEL))
    one(d, "the install button again",
        f"{row}//button[starts-with(normalize-space(), {literal(prefix('components.install'))})]", timeout=30)
    expect(not os.path.exists(folder), f"{folder} is still there")


# ---- the local model in use ------------------------------------------------------

LOCAL_NAME = "controls-model"


def panel():
    return f"{section('local.title')}//section[contains(@class, 'local-server')]"


def panel_state(d):
    found = d.find(f"{panel()}//*[contains(@class, 'local-server-state')]")
    return d.text(found[0]) if found else None


def wait_ready(d, timeout=60):
    def ready():
        phase = runtime_status(d)["phase"]
        expect(phase["kind"] != "error", f"the local server failed: {phase!r}")
        return phase["kind"] == "ready"
    wait_for("the local model to be ready", ready, timeout=timeout)


def paste_into_page(d):
    """What the clipboard holds, pasted into a field of the page with the keyboard."""
    field = d.script("const f = document.createElement('textarea'); f.id = 'e2e-paste';"
                     "document.body.appendChild(f); f.focus(); return f;")
    window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(d.app_pid())],
                            capture_output=True, text=True, timeout=30).stdout.split()
    if window:
        subprocess.run(["xdotool", "windowactivate", "--sync", window[0]], check=False, timeout=10)
    d.script("document.getElementById('e2e-paste').focus(); return true;")
    subprocess.run(["xdotool", "key", "ctrl+v"], check=True, timeout=10)
    pasted = wait_for("the pasted report", lambda: d.script("return arguments[0].value", field) or None, timeout=20)
    d.script("document.getElementById('e2e-paste').remove(); return true;")
    return pasted


def models_folder_back_to_standard(d, folder):
    """A models folder of one's own (asked about first), then the standard one again from Settings."""
    standard = runtime_status(d)["modelsDir"]
    d.script("window.__e2eMoved = null;"
             "window.zqv.invoke('runtime_call', {method: 'setModelsDir', params: {path: arguments[0]}})"
             ".then(v => { window.__e2eMoved = ['ok', v]; }, e => { window.__e2eMoved = ['err', e]; });"
             "return true;", folder)
    accept_dialog(text("confirm.modelsDir.title"))
    moved = wait_for("the models folder to move", lambda: d.script("return window.__e2eMoved"))
    expect(moved == ["ok", None] and runtime_status(d)["settings"]["modelsDir"] == folder, f"setModelsDir: {moved!r}")
    open_page(d, "app.nav.settings")
    d.press(button(d, "model.standardFolder", section("local.title")))
    wait_for("the standard models folder", lambda: runtime_status(d)["settings"]["modelsDir"] is None)
    expect(runtime_status(d)["modelsDir"] == standard, "the models folder isn't the standard one again")
    wait_for("the button to go", lambda: not d.find(
        f"{section('local.title')}//button[normalize-space()={literal(text('model.standardFolder'))}]"))


# llama-server's words for a reply that doesn't keep to its template's format.
PEG_REFUSAL = "The model produced output that does not match the expected peg-native format"


def first_chat_check_refused(d, programs, artifacts):
    def check_says(lang):
        check = f"//section[contains(@class, 'gate') and h2[normalize-space()={literal(catalog_text('setup.title', lang))}]]"
        failed = catalog_text("setup.check.failed", lang).replace(
            "{detail}", catalog_text("chat.failure.unreadableReply", lang))
        one(d, "the check's outcome in the chat's words", f"{check}/p[normalize-space()={literal(failed)}]", timeout=60)
        server_said = catalog_text("setup.check.serverSaid", lang).split("{")[0]
        expect(not d.find(f"{check}/p[starts-with(normalize-space(), {literal(server_said)})]"),
               f"the check still shows the server's English in {lang}")
        expect(d.find(f"{check}//details[contains(@class, 'problem-details')]/pre[normalize-space()={literal(PEG_REFUSAL)}]"),
               "the server's words are not under the details")
        return check

    open_page(d, "app.nav.chat")
    check_says("en")
    save_screenshot(d, artifacts, "first-chat-check-refused.png")
    choose_language(d, "ko")
    open_page_in(d, "app.nav.chat", "ko")
    check_says("ko")
    save_screenshot(d, artifacts, "first-chat-check-refused-ko.png")
    back_to_english(d, lambda: True)
    os.remove(programs.refusing)
    open_page(d, "app.nav.chat")
    d.press(button(d, "setup.check.continueAnyway", check_says("en")))


def in_section(title_key, lang):
    return f"//section[h2[normalize-space()={literal(catalog_text(title_key, lang))}]]"


def pick_models_folder(d, folder, lang):
    """Settings' "Change the models folder…" in `lang`, and the folder picked in the dialog."""
    label = literal(catalog_text("model.changeFolder", lang))
    change = f"{in_section('local.title', lang)}//button[normalize-space()={label}]"
    choose_in_file_dialog(d, lambda: d.press(one(d, "the models folder's button", change)), folder, folder=True)


def choose_models_folder(d, folder, lang):
    """`pick_models_folder`, and the question that follows waited for; its title."""
    pick_models_folder(d, folder, lang)
    title = catalog_text("confirm.modelsDir.title", lang)
    wait_for(f"the question {title!r}", lambda: visible_window_named(title), timeout=30)
    return title


def models_folder_refusal(d, folder, lang, reason):
    """The refusal of `folder` beside Settings' models folder button, in
    `lang`, saying why (`reason`) in the page's own words, with no
    technical details of the app's own in English beside it."""
    sentence = selected(catalog_text("problem.modelsDirUnusable", lang), reason).replace("{path}", folder)
    alert = f"{in_section('local.title', lang)}//*[@role='alert'][p[normalize-space()={literal(sentence)}]]"
    found = one(d, "the refusal", alert)
    expect(not d.find(f"{alert}//details"), f"the refusal of {folder} has technical details")
    d.script("arguments[0].scrollIntoView({block: 'center'}); return true;", found)
    return found


def check_models_folder_chosen_in_settings(d, artifacts):
    """Settings' own button for the models folder asks what the page's call
    asks ("Files already downloaded are not moved") before it changes it. A
    folder that can't be made is refused when it is chosen, named: the
    dialog itself makes the folder it is given, so the one chosen here stops
    being a folder while the question is open, and the refusal is read in
    English and in Korean. /proc, where no file can be made, is refused by
    its name with no question. The page's call with such a path is refused
    too; the folder in use stays."""
    folder = tempfile.mkdtemp(prefix="zqv-e2e-models-")
    d.defer("the folder", shutil.rmtree, folder, True)
    d.defer("the standard models folder", d.invoke, "runtime_call", {"method": "setModelsDir", "params": {}})
    open_page(d, "app.nav.settings")
    chosen = os.path.join(folder, "mine")
    os.makedirs(chosen)
    title = choose_models_folder(d, chosen, "en")
    screenshot_display(os.path.join(artifacts, "models-folder-question.png"))
    accept_dialog(title)
    wait_for("the chosen models folder", lambda: runtime_status(d)["settings"]["modelsDir"] == chosen)

    d.defer("the page in English", back_to_english, d, lambda: True)
    for lang in ("en", "ko"):
        if lang == "ko":
            choose_language(d, "ko")
        gone = os.path.join(folder, f"gone-{lang}")
        os.makedirs(gone)
        title = choose_models_folder(d, gone, lang)
        os.rmdir(gone)
        open(gone, "w").close()
        accept_dialog(title)
        models_folder_refusal(d, gone, lang, "notFolder")
        save_screenshot(d, artifacts, f"models-folder-refused-{lang}.png")
        expect(runtime_status(d)["settings"]["modelsDir"] == chosen, "the refused folder replaced the chosen one")

        # A folder of the system's own, where no file can be made, is refused
        # by its name before any question.
        pick_models_folder(d, "/proc", lang)
        models_folder_refusal(d, "/proc", lang, "systemFolder")
        expect(not visible_window_named(title), "the app asked about /proc before refusing it")
        save_screenshot(d, artifacts, f"models-folder-system-refused-{lang}.png")
        expect(runtime_status(d)["settings"]["modelsDir"] == chosen, "/proc replaced the chosen models folder")

    d.script("window.__e2eMoved = null;"
             "window.zqv.invoke('runtime_call', {method: 'setModelsDir', params: {path: '/proc/sys/nope'}})"
             ".then(v => { window.__e2eMoved = ['ok', v]; }, e => { window.__e2eMoved = ['err', e]; });"
             "return true;")
    moved = wait_for("the page's call to end", lambda: d.script("return window.__e2eMoved"))
    expect(moved[0] == "err" and moved[1].get("code") == "modelsDirUnusable"
           and moved[1].get("params", {}).get("path") == "/proc/sys/nope", f"setModelsDir answered {moved!r}")
    expect(runtime_status(d)["settings"]["modelsDir"] == chosen, "the refused folder replaced the chosen one")


def local_model_controls(d, programs, artifacts):
    """The fresh app's part: a GGUF file of one's own in use on the fake llama-server."""
    folder = os.path.dirname(os.environ["ZQV_HOME"])
    model_file = os.path.join(folder, f"{LOCAL_NAME}.gguf")
    gguf_file(model_file, 1024 * 1024, name=LOCAL_NAME)
    wait_for("the first-run screen", lambda: runtime_status(d)["phase"]["kind"] == "notConfigured")
    own_folder = os.path.join(folder, "my-models")
    os.makedirs(own_folder)
    models_folder_back_to_standard(d, own_folder)
    open_page(d, "app.nav.settings")
    choose_in_file_dialog(d, lambda: d.press(button(d, "model.addFile", section("local.title"))), model_file)
    card = f"{section('local.title')}//article[@aria-label={literal(LOCAL_NAME)}]"
    # The first-chat check, refused in llama-server's own English: the chat's
    # words for it, in Korean too, the server's under the details.
    with open(programs.refusing, "w") as f:
        f.write(PEG_REFUSAL)
    d.press(button(d, "model.use", card))
    wait_ready(d)
    first_chat_check_refused(d, programs, artifacts)
    open_page(d, "app.nav.settings")
    heading = text("local.server.title").replace("{name}", LOCAL_NAME)
    one(d, "the model in use", f"{panel()}//h3[normalize-space()={literal(heading)}]")
    wait_for("the panel to say it runs", lambda: panel_state(d) == text("local.server.ready"))

    # Its test goes through the shim to the fake llama-server.
    test = one(d, "the local model's Test", f"{panel()}//button[@aria-label={literal('Test ' + LOCAL_NAME)}]")
    d.press(test)
    result = result_text(d, panel())
    expect(took(result, "models.test.passed", tool=PING), f"the local model's test says {result!r}")

    # Its speed: the step while llama-bench runs, then the figures.
    with open(programs.bench_control, "w") as f:
        json.dump({"seconds": 4}, f)
    runs_before = len(programs.lines(programs.starts))
    d.press(button(d, "local.bench.run", panel()))
    wait_for("the benchmarking step", lambda: panel_state(d) == text("runtime.step.benchmarking"), timeout=20)
    save_screenshot(d, artifacts, "local-model-benchmarking.png")
    prompt = text("local.bench.prompt").replace("{tps, number, ::.#}", "1,234.5")
    gen = text("local.bench.gen").replace("{tps, number, ::.#}", "56.7")
    one(d, "the prompt figure", f"{panel()}//p[normalize-space()={literal(prompt)}]", timeout=60)
    one(d, "the generation figure", f"{panel()}//p[normalize-space()={literal(gen)}]")
    wait_ready(d)
    expect(len(programs.lines(programs.starts)) > runs_before, "the server wasn't started again after the benchmark")
    save_screenshot(d, artifacts, "local-model-speed.png")

    # A run that fails says so, and the saved figures stay.
    with open(programs.bench_control, "w") as f:
        json.dump({"exit": 1}, f)
    d.press(button(d, "local.bench.run", panel()))
    one(d, "the failed run's sentence",
        f"{panel()}//*[@role='alert']//p[normalize-space()={literal(text('problem.benchFailed'))}]", timeout=60)
    one(d, "the figures of the last good run", f"{panel()}//p[normalize-space()={literal(prompt)}]")
    os.remove(programs.bench_control)
    wait_ready(d)

    # The diagnostics report: readable sections, and all of it copied.
    advanced = section("advanced.title")
    d.press(button(d, "diagnostics.show", advanced))
    server = f"{advanced}//section[@aria-label={literal(text('diagnostics.server'))}]"
    command_line = one(d, "the server's command line", f"{server}//pre", timeout=40)
    command = d.text(command_line)
    expect(f"{LOCAL_NAME}.gguf" in command, f"the report's command line is {command!r}")
    bench = f"{advanced}//section[@aria-label={literal(text('diagnostics.bench'))}]"
    one(d, "the last failure in the report", f"{bench}//dd[contains(., {literal(text('problem.benchFailed'))})]")
    d.press(button(d, "diagnostics.copy", advanced))
    copied_note = literal(text("diagnostics.copied"))
    one(d, "the copy's confirmation", f"{advanced}//*[@role='status' and normalize-space()={copied_note}]")
    save_screenshot(d, artifacts, "diagnostics-report.png")
    d.script("arguments[0].scrollIntoView({block: 'start'}); return true;", command_line)
    save_screenshot(d, artifacts, "diagnostics-report-server.png")
    copied = json.loads(paste_into_page(d))
    expect(copied["bench"]["promptTps"] == 1234.5 and copied["benchError"]["code"] == "benchFailed"
           and copied["paths"]["codexHome"] == os.environ["ZQV_HOME"], f"the copied report is {str(copied)[:300]!r}")

    # Stopped, the chat's gate says so, above the conversations; in Korean,
    # a question from Quick ask shows at once, and its note says why it
    # wasn't answered and starts the model again.
    d.press(button(d, "local.server.stop", panel()))
    wait_for("the panel to say it is stopped", lambda: panel_state(d) == text("runtime.stoppedTitle"), timeout=30)
    expect(runtime_status(d)["phase"]["kind"] == "stopped", "the runtime doesn't say it is stopped")
    open_page(d, "app.nav.chat")
    gate = f"//section[contains(@class, 'gate') and h2[normalize-space()={literal(text('runtime.stoppedTitle'))}]]"
    one(d, "the stopped gate", gate)
    save_screenshot(d, artifacts, "local-model-stopped-gate.png")
    choose_language(d, "ko")
    open_page_in(d, "app.nav.chat", "ko")
    question = "Is the tide in?"
    kind, answer = d.invoke("quick_ask_submit", {"text": question})
    expect(kind == "ok", f"quick_ask_submit answered {kind} {answer!r}")
    one(d, "the question at once, beside the gate",
        f"//*[@data-testid='user-message']/p[normalize-space()={literal(question)}]", timeout=10)
    stopped_ko = literal(catalog_text("runtime.stoppedTitle", "ko"))
    one(d, "the note of the turn the stopped model couldn't take", f"//div[contains(@class, 'item-note-failed')][p[normalize-space()={stopped_ko}]]",
        timeout=180)
    start_ko = literal(catalog_text("runtime.start", "ko"))
    save_screenshot(d, artifacts, "local-model-stopped-note-ko.png")
    d.press(one(d, "the note's Start", f"(//div[contains(@class, 'item-note-failed')][p[normalize-space()={stopped_ko}]]"
                                       f"//button[normalize-space()={start_ko}])[last()]"))
    wait_ready(d)
    gate_ko = f"//section[contains(@class, 'gate') and h2[normalize-space()={stopped_ko}]]"
    wait_for("the gate to make way", lambda: not d.find(gate_ko), timeout=30)
    wait_for("the note's Start to go", lambda: not d.find(f"//button[normalize-space()={start_ko}]"))
    # Running now, the model can take the question: the note says so and
    # sends it again (pictured in Korean and in English), and it is answered.
    for lang in ("ko", "en"):
        if lang != "ko":
            choose_language(d, lang)
            open_page_in(d, "app.nav.chat", lang)
        # Good news, said as such: a status in the ready note's colours, not a failure's alert.
        ready_note = (f"//div[contains(@class, 'item-note-ready') and @role='status']"
                      f"[p[normalize-space()={literal(catalog_text('chat.failure.modelReady', lang))}]]")
        again = one(d, f"the note's offer to send the question again, in {lang}",
                    f"{ready_note}//button[normalize-space()={literal(catalog_text('chat.failure.sendAgain', lang))}]")
        save_screenshot(d, artifacts, f"local-model-ready-note-{lang}.png")
    d.press(again)
    asked = f"//*[@data-testid='user-message']/p[normalize-space()={literal(question)}]"
    wait_for("the question sent again", lambda: len(d.find(asked)) == 2, timeout=30)
    one(d, "the answer to the question sent again",
        f"//*[@data-testid='agent-message' and normalize-space()={literal(FAKE_REPLY)}]", timeout=120)
    expect(not d.find(f"//button[normalize-space()={literal(catalog_text('chat.failure.sendAgain'))}]"),
           "the note still offers to send the question again")
    # Above the question it asked for, the note says it went again (in
    # English, then in Korean), and asks for nothing more.
    for lang in ("en", "ko"):
        if lang != "en":
            choose_language(d, lang)
            open_page_in(d, "app.nav.chat", lang)
        went = (f"//div[contains(@class, 'item-note-ready') and @role='status']"
                f"[p[normalize-space()={literal(catalog_text('chat.failure.sentAgain', lang))}]]")
        note = one(d, f"the note saying the question went again, in {lang}", went, timeout=30)
        expect(not d.find(f"//*[normalize-space()={literal(catalog_text('chat.failure.modelReady', lang))}]"),
               f"a note still asks for the question again, in {lang}")
        expect(len(d.find(f"{went}/following::*[@data-testid='user-message']/p[normalize-space()={literal(question)}]")) == 1,
               "the question sent again isn't below the note")
        d.script("arguments[0].scrollIntoView({block: 'center'}); return true;", note)
        save_screenshot(d, artifacts, f"local-model-sent-again-note-{lang}.png")
    back_to_english(d, lambda: True)


def check_local_model_controls(d, programs, artifacts):
    """A fresh app with a GGUF file of its own in use on the fake llama-server:
    Settings tests it, measures its speed (the step while llama-bench runs,
    then the figures; a failed run's sentence), shows and copies the
    diagnostics report, and stops it, after which the chat's gate says so
    above the conversations, a question from Quick ask shows at once, and its
    note (in Korean) offers to start it again; once it runs, the note says so
    and sends the question again, which is answered.

    Runs in an app folder of its own (ZQV_HOME), then brings the suite's app back."""
    folder = tempfile.mkdtemp(prefix="zqv-e2e-controls-")
    saved = os.environ.get("ZQV_HOME")
    suite = d
    suite.end_app()
    os.environ["ZQV_HOME"] = os.path.join(folder, "home")
    d = Driver(suite.app, suite.log.name)
    try:
        d.start_app()
        local_model_controls(d, programs, artifacts)
    except Exception:
        try:
            save_screenshot(d, artifacts, "failed-local-model-controls.png")
        except Exception:
            pass
        raise
    finally:
        d.close()
        shutil.rmtree(folder, ignore_errors=True)
        if saved is None:
            os.environ.pop("ZQV_HOME", None)
        else:
            os.environ["ZQV_HOME"] = saved
        suite.start_app()


def runtime_control_checks(service, programs, artifacts):
    def tested(d):
        check_models_tested_in_settings(d, service, artifacts)

    def hub(d):
        check_hub_model_added_from_settings(d, artifacts)

    def components(d):
        check_component_installed_and_removed(d, artifacts)

    def local(d):
        check_local_model_controls(d, programs, artifacts)

    def models_folder(d):
        check_models_folder_chosen_in_settings(d, artifacts)

    def pasted_address(d):
        check_pasted_server_address_refused_in_short(d, artifacts)

    for check, named in ((tested, check_models_tested_in_settings), (hub, check_hub_model_added_from_settings),
                         (components, check_component_installed_and_removed),
                         (models_folder, check_models_folder_chosen_in_settings),
                         (pasted_address, check_pasted_server_address_refused_in_short),
                         (local, check_local_model_controls)):
        check.__name__ = named.__name__
    # The suite runs the last one apart from the others.
    return [tested, hub, components, models_folder, pasted_address, local]
