"""End-to-end checks of the second day's flows in Settings and the chat:
typing a server's address fast with real keys, listing a service's models
(asked about first at an address the app hasn't used), the status bar, Usage
and Images, and what a conversation shows for a file sent with a message, a
reply with no text and a request too big for the model's context.
Screenshots: flows-*.png, in English and Korean.

Used by e2e_desktop.py; standard library only.
"""

import os
import subprocess

from e2e_agent import (FAKE_REPLY, SERVICE_MODEL, accept_dialog, add_model, attach_file, button, decline_dialog,
                       labelled, literal, one, open_page, runtime_status, section, text, use_fake_model, use_model,
                       visible_window_named)
from e2e_attention import choose_language, current_language, nav_button, text as text_in
from e2e_driver import HeldPort, bind, element_id, expect, wait_for
from e2e_pages import layout_faults, shoot

MODEL = "qwen-fast-typed"


def key_type(words):
    """Types with real key events from the X server, at a person's pace."""
    subprocess.run(["xdotool", "type", "--delay", "30", words], check=True, timeout=60)


def click_field(d, field):
    """A click into the field, once the page has it in view. The focus follows
    as soon as the page has handled the click, which on a loaded machine can
    take many seconds: the wait is the driver's long one."""
    d.press(field)
    wait_for("the field to take the focus", lambda: d.script("return document.activeElement === arguments[0]", field))


def check_fast_typed_address_lands_whole(d, artifacts):
    """An address typed fast and then a click into the next field: every key
    lands in the field it was typed in. Listing that server's models asks
    about the new address first, and shows the failure beside its button."""
    closed = HeldPort()
    try:
        typed_address_lands_whole(d, f"http://127.0.0.1:{closed.port}/v1", artifacts)
    finally:
        closed.close()


def typed_address_lands_whole(d, typed, artifacts):
    open_page(d, "app.nav.settings")
    models = section("models.title")
    d.click(one(d, "the own-server choice", f"{models}//select/option[normalize-space()={literal(text('models.add.ownServer'))}]"))
    address = labelled(d, "models.add.address", models)
    model = labelled(d, "models.add.model", models)
    click_field(d, address)
    d.type(address, "\ue009a\ue000\ue003")  # Ctrl+A, Backspace: an earlier check may have left an address
    key_type(typed)
    click_field(d, model)
    key_type(MODEL)
    wait_for("the model field to hold its name", lambda: d.script("return arguments[0].value", model) == MODEL)
    expect(d.script("return arguments[0].value", address) == typed,
           f"the address field holds {d.script('return arguments[0].value', address)!r}")

    d.press(button(d, "models.add.list", models))
    accept_dialog(text("confirm.endpoint.title"))
    failure = one(d, "the listing's failure beside its button", listing_note(models), timeout=60)
    expect(d.script("const r = arguments[0].getBoundingClientRect(); return r.top >= 0 && r.bottom <= innerHeight;",
                    failure), "the listing's failure is out of view")
    shoot(d, artifacts, "flows-list-failed.png")


def listing_note(models, words=None):
    """The note beside the button that lists a service's models: any, or the one with these words."""
    said = f"[normalize-space()={literal(words)}]" if words else ""
    return (f"{models}//div[contains(@class, 'field')][.//button[normalize-space()={literal(text('models.add.list'))}]]"
            f"//*[@role='alert']{said}")


def model_list_requests(service):
    return [r for r in service.requests() if r["path"].startswith("/v1/models")]


def remove_models_named(d, name):
    for model in runtime_status(d)["models"]:
        if model["name"] == name:
            kind, answer = d.invoke("runtime_call", {"method": "removeAddedModel", "params": {"id": model["id"]}})
            expect(kind == "ok", f"removeAddedModel answered {answer!r}")


def check_listing_asks_about_a_new_address(d, service, artifacts):
    """A server address the app hasn't used: listing its models asks first.
    Declined, nothing is fetched and the call answers "declined" (the page,
    whose person said no, shows no failure); listed again and allowed, the
    models show, and adding one of them asks nothing more: one question for
    the list and the add."""
    open_page(d, "app.nav.settings")
    models = section("models.title")
    d.click(one(d, "the own-server choice", f"{models}//select/option[normalize-space()={literal(text('models.add.ownServer'))}]"))
    # The fake service by another name: an address the app hasn't seen.
    typed = service.origin.replace("127.0.0.1", "localhost") + "/v1/"
    d.replace_text(labelled(d, "models.add.address", models), typed)
    title = text("confirm.endpoint.title")
    fetched = len(model_list_requests(service))

    listing = button(d, "models.add.list", models)
    d.press(listing)
    decline_dialog(title)
    wait_for("the list button to take clicks again", lambda: d.call("GET", f"/element/{element_id(listing)}/enabled"))
    expect(not d.find(offered_label(models)) and not d.find(listing_note(models)),
           "a declined listing showed a list or a failure")
    d.script("window.__e2eListed = null;"
             "window.zqv.invoke('runtime_call', {method: 'offeredModels', params: {baseUrl: arguments[0]}})"
             ".then(v => { window.__e2eListed = ['ok', v]; }, e => { window.__e2eListed = ['err', e]; });"
             "return true;", typed)
    decline_dialog(title)
    answered = wait_for("the declined call's answer", lambda: d.script("return window.__e2eListed"))
    expect(answered == ["err", {"code": "declined"}], f"offeredModels answered {answered!r}")
    expect(len(model_list_requests(service)) == fetched, "the models of a declined address were asked for")

    d.press(listing)
    accept_dialog(title)
    found = one(d, "the found models", offered_label(models), timeout=60)
    expect(len(model_list_requests(service)) > fetched, "the allowed address was not asked for its models")
    d.script("arguments[0].scrollIntoView({block: 'center'});", found)
    shoot(d, artifacts, "flows-list-allowed.png")

    name = "Fake model at localhost"
    d.defer("the model added at localhost", remove_models_named, d, name)
    d.replace_text(labelled(d, "models.add.model", models), SERVICE_MODEL)
    d.replace_text(labelled(d, "models.add.name", models), name)
    d.click(button(d, "models.add.submit", f"{models}//form[contains(@class, 'model-add')]"))
    one(d, "the model added at localhost", f"{models}//*[normalize-space(text())={literal(name)}]", timeout=30)
    expect(not visible_window_named(title), "adding a model at the allowed address asked again")


def offered_label(models):
    """The label of the service's found models, once they show."""
    return f"{models}//label[starts-with(normalize-space(), 'The service offers')]"


def check_listed_models_show(d, service, artifacts):
    """The models one added are laid out one to a row; the fake service's
    list shows at once, to pick from."""
    open_page(d, "app.nav.settings")
    models = section("models.title")
    added = one(d, "the models one added", f"{models}//h3[normalize-space()={literal(text('models.added'))}]")
    d.script("arguments[0].scrollIntoView({block: 'start'});", added)
    shoot(d, artifacts, "flows-models-added.png")
    faults = layout_faults(d, "Settings with the models one added")
    expect(not faults, "; ".join(faults))
    address = labelled(d, "models.add.address", models)
    d.replace_text(address, service.base_url)
    d.press(button(d, "models.add.list", models))
    # Asked only when no model of the fake service is saved (a check run on its own).
    title = text("confirm.endpoint.title")
    asked = wait_for("the list or a question", lambda: ("list" if d.find(offered_label(models)) else None)
                     or ("ask" if visible_window_named(title) else None))
    if asked == "ask":
        accept_dialog(title)
    found = one(d, "the found models", offered_label(models))
    d.script("arguments[0].scrollIntoView({block: 'center'});", found)
    shoot(d, artifacts, "flows-list-found.png")


def conversation_notes(d, service, artifacts, lang):
    """A text file sent with a message, and a request too big for the
    model's context, in a conversation in `lang`."""
    use_fake_model(d, service)
    if current_language(d) != lang:
        choose_language(d, lang)
    d.click(nav_button(d, "app.nav.chat"))
    d.click(one(d, "a new conversation", "//button[contains(@class, 'chat-new')]"))
    attach_file(d, "notes.txt", b"first line\nsecond line\n")
    one(d, "the file in the composer", "//li[contains(@class, 'attachment')]")
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), "Read this")
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    bubble = one(d, "the message with its file", "//*[@data-testid='user-message'][.//li[contains(@class, 'attachment')]]")
    shown = d.script("return arguments[0].textContent", bubble)
    expect("<file" not in shown and "second line" not in shown and "notes.txt" in shown,
           f"the message shows {shown!r}")
    one(d, "the reply", f"//*[@data-testid='agent-message' and normalize-space()={literal(FAKE_REPLY)}]", timeout=120)

    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), "overflow please")
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    note = one(d, "the context's failure", "//p[contains(@class, 'item-note') and contains(., '51,000')]", timeout=120)
    expect("Codex" not in d.text(note), f"the failure reads {d.text(note)!r}")
    shoot(d, artifacts, f"flows-conversation-{lang}.png")
    title = d.script("return document.querySelector('.chat-title').textContent")
    expect(title == "Read this", f"the conversation is called {title!r}")
    faults = layout_faults(d, f"the conversation in {lang}")
    expect(not faults, "; ".join(faults))


def check_conversation_notes(d, service, artifacts):
    try:
        conversation_notes(d, service, artifacts, "en")
        conversation_notes(d, service, artifacts, "ko")
    finally:
        if current_language(d) != "en":
            choose_language(d, "en")


def check_usage_and_images(d, artifacts):
    """Usage's table and Images' page as they show after a conversation."""
    open_page(d, "app.nav.usage")
    table = one(d, "the usage table", "//table[contains(@class, 'usage-table')]", timeout=30)
    cells = d.script("return [...arguments[0].querySelectorAll('td:nth-child(2)')].map(c => c.textContent)", table)
    expect("local" not in cells, f"Usage names the models {cells!r}")
    gaps = d.script("const [a, b] = arguments[0].querySelectorAll('tr:first-child th');"
                    "return b.getBoundingClientRect().left - a.getBoundingClientRect().right;", table)
    expect(gaps >= 0, "the usage columns run together")
    shoot(d, artifacts, "flows-usage.png")
    open_page(d, "app.nav.images")
    shoot(d, artifacts, "flows-images.png")


def check_status_bar_and_settings_texts(d, artifacts):
    """The status bar names the open conversation's model; Settings writes
    the shortcut as Ctrl+Shift+Space and names the edition in words."""
    line = d.text(one(d, "the status line", "//footer//*[@role='status']"))
    expect("is ready" in line, f"the status bar says {line!r}")
    open_page(d, "app.nav.settings")
    shortcut = one(d, "the shortcut field", "//input[contains(@class, 'shortcut-input')]")
    expect(d.script("return arguments[0].value", shortcut) == "Ctrl+Shift+Space",
           f"the shortcut reads {d.script('return arguments[0].value', shortcut)!r}")
    edition = one(d, "the edition", f"//dd[contains(., {literal(text('settings.about.variants.std'))})]")
    expect("vemra" not in d.text(edition), f"the edition reads {d.text(edition)!r}")
    d.script("arguments[0].scrollIntoView({block: 'center'});", shortcut)
    shoot(d, artifacts, "flows-settings-app.png")


def check_own_server_down_is_said(d, service, artifacts):
    """A server of one's own that is down, in Korean: the status bar names it
    without calling it ready while nothing has tried it; the conversation
    says that the server at its address can't be reached, and so does the
    status bar."""
    closed = HeldPort()
    d.defer("the closed port", closed.close)
    added = add_model(d, {"model": {"name": "Switched off", "kind": "server",
                                    "baseUrl": f"http://127.0.0.1:{closed.port}/v1", "model": MODEL}})
    d.defer("the model at the closed port", d.invoke, "runtime_call",
            {"method": "removeAddedModel", "params": {"id": added}})
    use_model(d, added)
    d.defer("the fake model as the default", use_fake_model, d, service)
    address = [m for m in runtime_status(d)["models"] if m["id"] == added][0]["origin"]
    choose_language(d, "ko")
    d.defer("the page in English", choose_language, d, "en")
    d.click(nav_button(d, "app.nav.chat"))
    d.click(one(d, "a new conversation", "//button[contains(@class, 'chat-new')]"))
    # Nothing has tried it yet: the status bar doesn't call it ready.
    untried = text_in("status.using", "ko").replace("{label}", "Switched off")
    wait_for("the status bar to name the untried server", lambda: d.text(
        one(d, "the status line", "//footer//*[@role='status']")) == untried, timeout=10)
    shoot(d, artifacts, "flows-server-untried-ko.png")
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), "Are you there?")
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    said = text_in("chat.failure.serverUnreachable", "ko").replace("{address}", address)
    one(d, "the failure, in Korean, naming the server", f"//p[contains(@class, 'item-note')][normalize-space()={literal(said)}]",
        timeout=180)
    status = text_in("status.serverUnreachable", "ko").replace("{address}", address)
    wait_for("the status bar to say so", lambda: d.text(one(d, "the status line", "//footer//*[@role='status']")) == status,
             timeout=10)
    shoot(d, artifacts, "flows-server-down-ko.png")


def check_usage_and_updates_in_korean(d, artifacts):
    """In Korean, Usage gives the day it began counting as a date of the
    language, and the Updates details give the state in words, once, with no
    raw value."""
    choose_language(d, "ko")
    d.defer("the page in English", choose_language, d, "en")
    d.click(nav_button(d, "app.nav.usage"))
    said = text_in("usage.since", "ko").split("}")[-1]
    since = one(d, "the day counting began", f"//p[contains(@class, 'muted')][contains(., {literal(said)})]", timeout=30)
    expect(not any(ch == "-" for ch in d.text(since)), f"Usage says {d.text(since)!r}")
    shoot(d, artifacts, "flows-usage-ko.png")
    d.click(nav_button(d, "app.nav.settings"))
    details = one(d, "the update details", f"//details[contains(@class, 'update-details')]/summary"
                                           f"[normalize-space()={literal(text_in('update.diag.title', 'ko'))}]")
    d.script("arguments[0].scrollIntoView({block: 'center'});", details)
    d.click(details)
    kind, state = d.invoke("update_state")
    if not state["configured"]:
        about = d.text(one(d, "the About section", "//div[contains(@class, 'about')]")) + d.text(
            one(d, "the Updates section", "//div[contains(@class, 'updates')]"))
        expect(about.count(text_in("update.unavailable", "ko")) == 1, f"About and Updates say it more than once: {about!r}")
    facts = d.text(one(d, "the update facts", "//details[contains(@class, 'update-details')]//dl"))
    expect("idle" not in facts and "number" not in facts, f"the update details read {facts!r}")
    phase = text_in(f"update.diag.phase.{state['phase']}", "ko")
    expect(phase in facts, f"the update details don't give the state as {phase!r}: {facts!r}")
    shoot(d, artifacts, "flows-updates-ko.png")


def flows_checks(service, artifacts):
    return [bind(check_fast_typed_address_lands_whole, artifacts),
            bind(check_listing_asks_about_a_new_address, service, artifacts),
            bind(check_listed_models_show, service, artifacts),
            bind(check_conversation_notes, service, artifacts), bind(check_usage_and_images, artifacts),
            bind(check_status_bar_and_settings_texts, artifacts), bind(check_own_server_down_is_said, service, artifacts),
            bind(check_usage_and_updates_in_korean, artifacts)]
