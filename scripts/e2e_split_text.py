"""A reply whose characters the model server cuts between its events,
through the real window, in the Responses and the chat-completions dialect;
and a chat reply with a chunk no reader can take.

The fake model server (scripts/fixtures/fake-upstream.py, "split-emoji")
streams words " s<i>😀 t<i>", each emoji cut in two: between the halves of
its escaped UTF-16 pair, or inside its UTF-8 bytes. The text the page shows
live, the finished reply and the conversation opened again must each be the
text it sent. Used by e2e_desktop.py; standard library only.
"""

import importlib.util
import json

from e2e_agent import (FIXTURE, SERVICE_MODEL, add_model, button, literal, new_chat_listening, one, open_page,
                       use_fake_model, use_model)
from e2e_attention import choose_language, current_language, nav_button
from e2e_attention import text as text_in
from e2e_driver import LoopbackFixture, bind, expect, wait_for
from e2e_pages import shoot

_spec = importlib.util.spec_from_file_location("fake_upstream", FIXTURE)
_fake = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_fake)
SPLIT_TEXT = _fake.SPLIT_TEXT


def ask(d, question):
    new_chat_listening(d)
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), question)
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    one(d, "the question in the conversation",
        f"//*[@data-testid='user-message' and normalize-space()={literal(question)}]")


def reply_shown(d):
    """The text of the conversation's reply, as the page holds it."""
    return d.script("const r = document.querySelectorAll('[data-testid=\"agent-message\"] .markdown');"
                    "return r.length ? r[r.length - 1].textContent : null;")


def split_reply_whole(d, question, dialect):
    """Asks for the split reply and checks it live, finished and opened again."""
    wanted = SPLIT_TEXT.strip()
    ask(d, question)
    one(d, "the turn's end", "//*[@data-testid='composer-send']", timeout=120)
    shown = wait_for("the whole reply", lambda: (lambda t: t if t and "t39" in t else None)(reply_shown(d)),
                     timeout=30)
    expect(shown.strip() == wanted, f"{dialect}: the reply shows {shown!r}")
    lines = [json.loads(line) for line in d.script("return window.__e2eLines")]
    live = "".join(m["params"]["delta"] for m in lines if m.get("method") == "item/agentMessage/delta")
    expect(live == SPLIT_TEXT, f"{dialect}: the live deltas give {live!r}")

    # Opened again, the conversation is read back from what the agent stored.
    d.click(button(d, "chat.list.new"))
    d.click(one(d, "the conversation in the list",
                f"//button[contains(@class, 'chat-thread')][@title={literal(question)}]", timeout=60))
    stored = wait_for("the reply opened again",
                      lambda: (lambda t: t if t and "t39" in t else None)(reply_shown(d)), timeout=30)
    expect(stored.strip() == wanted, f"{dialect}: opened again, the reply shows {stored!r}")


def check_reply_with_cut_characters_whole(d, service, artifacts):
    """Each emoji of a reply cut between two events of the model server,
    between its UTF-16 halves or inside its UTF-8 bytes, in the Responses
    dialect and in chat completions: the page shows the reply as sent while
    it streams, once finished, and opened again (chat-split-emoji.png)."""
    chat = LoopbackFixture("the chat-only model server", FIXTURE, "--dialect", "chat", log=True)
    added = None
    try:
        use_fake_model(d, service)
        split_reply_whole(d, "split-emoji in the Responses dialect", "responses")
        shoot(d, artifacts, "chat-split-emoji.png")
        added = add_model(d, {"model": {"name": "Chat-only server", "kind": "server",
                                        "baseUrl": chat.origin + "/v1", "model": SERVICE_MODEL}})
        use_model(d, added)
        split_reply_whole(d, "split-emoji in chat completions", "chat")
    finally:
        use_fake_model(d, service)
        if added:
            d.invoke("runtime_call", {"method": "removeAddedModel", "params": {"id": added}})
        chat.stop()


def failure_note(d):
    found = d.find("//*[contains(@class, 'item-note-failed')]")
    return d.text(found[-1]) if found else None


def check_damaged_reply_said(d, service, artifacts):
    """A chat reply with a chunk the shim can't read (half a UTF-16 pair
    inside its text) fails the turn, which says the reply came back damaged,
    in English and in Korean (chat-damaged-reply-*.png)."""
    chat = LoopbackFixture("the chat-only model server", FIXTURE, "--dialect", "chat", log=True)
    added = None
    question = "damaged reply, please"
    try:
        added = add_model(d, {"model": {"name": "Chat-only server", "kind": "server",
                                        "baseUrl": chat.origin + "/v1", "model": SERVICE_MODEL}})
        use_model(d, added)
        ask(d, question)
        note = wait_for("the turn's failure", lambda: failure_note(d), timeout=120)
        expect(text_in("chat.failure.damagedReply", "en") in note, f"the failed turn says {note!r}")
        shoot(d, artifacts, "chat-damaged-reply-en.png")
        choose_language(d, "ko")
        d.click(nav_button(d, "app.nav.chat"))
        d.click(one(d, "the conversation in the list",
                    f"//button[contains(@class, 'chat-thread')][@title={literal(question)}]", timeout=60))
        note = wait_for("the failure in Korean",
                        lambda: (lambda n: n if n and text_in("chat.failure.damagedReply", "ko") in n else None)(
                            failure_note(d)), timeout=30)
        shoot(d, artifacts, "chat-damaged-reply-ko.png")
    finally:
        if current_language(d) != "en":
            choose_language(d, "en")
        use_fake_model(d, service)
        if added:
            d.invoke("runtime_call", {"method": "removeAddedModel", "params": {"id": added}})
        chat.stop()
    open_page(d, "app.nav.chat")


def split_text_checks(service, artifacts):
    return [bind(check_reply_with_cut_characters_whole, service, artifacts),
            bind(check_damaged_reply_said, service, artifacts)]
