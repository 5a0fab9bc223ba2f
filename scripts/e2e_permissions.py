#!/usr/bin/env python3
"""End-to-end checks that a conversation's permissions hold for every tool
server the agent runs, with the real agent on the fake model service:

- with a skill pack installed (the fake add-on service), a mail account
  (Dovecot) and an image model set up, "Use skills and apps" off leaves the
  model offered no skill, mail or image tool, and nothing runs; "Ask before
  each skill or app" brings a card before the skill runs; "Use the
  defaults" gives them back, unasked;
- a desktop conversation continued in Telegram (the fake Bot API): until the
  chat has written in it the Permissions panel says nothing of Telegram,
  since the window's turns don't ask; once it has, the window's own turn
  asks before its tool runs, and the panel and the card say that Telegram
  is why, in English and in Korean.

Screenshots: permissions-*.png. Used by e2e_desktop.py; standard library only.
"""

import os

from e2e_addons import PACK_NAME, pack_row, skills_state
from e2e_agent import (FAKE_REPLY, accept_dialog, add_painters, agent_home, ask_in_chat, button, literal,
                       media_role_enabled, one, open_page, send_in_chat, text, use_fake_model)
from e2e_attention import choose_language, current_language, nav_button, text as text_in
from e2e_chats import answers_since, continue_in_telegram
from e2e_conversation import (PERMISSIONS, active_thread, new_conversation, open_permissions, own_permissions,
                              reply_xpath, set_switch)
from e2e_driver import bind, expect, wait_for
from e2e_mail import AGENT_ADDRESS, Dovecot, add_account_on_page, remove_account
from e2e_pages import shoot

SKILL_ASK = "Use the skill notes."
SKILL_RAN = "The tool said: Take notes."
# The namespaces of the apps a conversation's "Use skills and apps" covers.
APPS = ("mcp__skills", "mcp__mail", "mcp__media", "mcp__web")
APPROVAL = "//section[contains(concat(' ', @class, ' '), ' approval ')]"


def offered_apps(service, before):
    """The app namespaces the first model request since request `before` offered."""
    asked = service.model_requests(before)
    expect(asked, "the model service was never asked")
    names = {t.get("name") or "" for t in asked[0]["body"].get("tools") or []}
    return {app for app in APPS if any(n == app or n.startswith(app + "__") for n in names)}


def replies(d, words):
    return len(d.find(reply_xpath(words)))


AGENT_REPLY = "//*[@data-testid='agent-message']"


def turn(d, service, words, endings=(SKILL_RAN, FAKE_REPLY)):
    """Sends `words` in the open conversation and waits for the model's
    reply, one of `endings`; the apps the turn's model request offered, and
    the reply."""
    shown, before = len(d.find(AGENT_REPLY)), len(service.requests())
    send_in_chat(d, words)

    def replied():
        said = d.texts(AGENT_REPLY)
        return len(said) > shown and said[-1] in endings and said[-1]
    said = wait_for("the model's reply", replied, timeout=120)
    return offered_apps(service, before), said


def install_pack(d):
    """The add-on service's skill pack, installed from the Add-ons page."""
    home = agent_home(d)
    open_page(d, "app.nav.addons")
    d.press(button(d, "addons.refresh"))
    one(d, "the pack's row", pack_row(d))
    if skills_state(home)[1] != ["notes", "todo"]:
        d.press(button(d, "addons.install", pack_row(d)))
        accept_dialog(text("confirm.item.titleAdd").replace("{name}", PACK_NAME))
    wait_for("the pack's skills in the index, the skills role on",
             lambda: skills_state(home) == (True, ["notes", "todo"]))


def remove_pack(d):
    open_page(d, "app.nav.addons")
    d.press(button(d, "addons.refresh"))
    one(d, "the pack's row", pack_row(d))
    if skills_state(agent_home(d))[1]:
        d.press(button(d, "addons.remove", pack_row(d)))
    wait_for("the pack's skills gone", lambda: skills_state(agent_home(d))[1] == [])


def add_mail_account(d):
    password = "e2e-" + os.urandom(6).hex()
    dovecot = Dovecot(AGENT_ADDRESS, password)
    d.defer("the Dovecot fixture", dovecot.stop)
    open_page(d, "app.nav.mail")
    d.defer("the account", remove_account, d, AGENT_ADDRESS)
    add_account_on_page(d, dovecot, AGENT_ADDRESS, password)
    one(d, "the account in the list, ok", f"//li[span[normalize-space()={literal(AGENT_ADDRESS)}]]"
                                          "/span[@data-state='ok']", timeout=40)


def check_use_skills_and_apps_covers_every_app(d, service, images, artifacts):
    """A skill pack, a mail account and an image model set up: on the
    defaults a conversation's model is offered the skills, mail and image
    tools and the skill runs unasked; "Use skills and apps" off, none of
    them is offered and nothing runs; "Ask before each skill or app" on, a
    card asks before the skill runs; "Use the defaults", they are back."""
    use_fake_model(d, service)
    add_mail_account(d)
    add_painters(d, images)
    wait_for("the image tool in the agent's config.toml", lambda: media_role_enabled(d) or None, timeout=30)
    d.defer("the skill pack", remove_pack, d)
    install_pack(d)

    # The agent starts again for the new tool servers once the page is idle,
    # and a turn doesn't wait for servers still starting: a new conversation
    # until its model is offered them all.
    for _ in range(3):
        new_conversation(d)
        offered, said = turn(d, service, SKILL_ASK)
        if offered == set(APPS):
            break
    expect(offered == set(APPS), f"on the defaults the model was offered {sorted(offered)!r}")
    expect(said == SKILL_RAN, f"on the defaults the skill's turn ended {said!r}")
    thread = active_thread(d, service)
    d.defer("the conversation's own permissions", d.invoke, "runtime_call",
            {"method": "setChatPermissions", "params": {"threadId": thread, "permissions": None}})

    open_permissions(d)
    set_switch(d, "tools", False)
    wait_for("the tools off saved", lambda: (own_permissions(d, thread) or {}).get("tools") is False)
    steps = len(d.find("//details[contains(concat(' ', @class, ' '), ' item-step ')]"))
    for words in (SKILL_ASK, "Please list my mail."):
        offered, said = turn(d, service, words)
        expect(not offered and said == FAKE_REPLY,
               f"without skills and apps the model was offered {sorted(offered)!r}, and {words!r} ended {said!r}")
    expect(len(d.find("//details[contains(concat(' ', @class, ' '), ' item-step ')]")) == steps,
           "a tool ran without skills and apps")

    open_permissions(d)
    set_switch(d, "tools", True)
    set_switch(d, "askTools", True)
    wait_for("asking first saved", lambda: (own_permissions(d, thread) or {}) == {
        "changeFiles": True, "online": True, "tools": True, "askTools": True} or None)
    ran = replies(d, SKILL_RAN)
    send_in_chat(d, SKILL_ASK)
    asks = text("chat.approval.tool").replace("{server}", text("chat.approval.part.skills")).replace(
        "{tool}", text("chat.tools.skills.load_skill"))
    card = f"{APPROVAL}[.//p[normalize-space()={literal(asks)}]]"
    d.script("arguments[0].scrollIntoView({block: 'end'});", one(d, "the card before the skill runs", card, timeout=120))
    expect(replies(d, SKILL_RAN) == ran, "the skill ran before the card was answered")
    shoot(d, artifacts, "permissions-skill-asks-en.png")
    d.click(button(d, "chat.approval.accept", card))
    wait_for("the skill's answer once allowed", lambda: replies(d, SKILL_RAN) > ran, timeout=120)

    open_permissions(d)
    d.click(button(d, "chat.permissions.useDefaults", PERMISSIONS))
    wait_for("the conversation back on the defaults", lambda: own_permissions(d, thread) is None)
    offered, said = turn(d, service, SKILL_ASK)
    expect(offered == set(APPS) and said == SKILL_RAN,
           f"back on the defaults the model was offered {sorted(offered)!r}, and the turn ended {said!r}")
    expect(not d.find(APPROVAL), "back on the defaults the skill asked")


def held_note(lang):
    return text_in("chat.permissions.heldByChat", lang).replace("{channels}", "Telegram")


def card_note(lang):
    return text_in("chat.approval.heldByChat", lang).replace("{channels}", "Telegram")


def check_window_turn_says_the_chat_makes_it_ask(d, service, telegram, artifacts):
    """A desktop conversation on the defaults ("Let it go ahead") continued
    in Telegram: until the chat has written in it, the agent has the
    conversation as the window opened it and the Permissions panel says
    nothing of Telegram, in English and in Korean. Once the chat has, the
    agent gives the conversation the chat's configuration, and the window's
    own search asks first. The Permissions panel and the card say that
    Telegram is why, in English and in Korean; allowed in the window, the
    search runs."""
    use_fake_model(d, service)
    ask_in_chat(d, "A desktop question the chat will follow", FAKE_REPLY)
    continue_in_telegram(d)

    def panel_note(lang):
        return f"{PERMISSIONS}//p[normalize-space()={literal(held_note(lang))}]"

    lead = f"{PERMISSIONS}//p[normalize-space()={literal(text('chat.permissions.lead'))}]"
    open_permissions(d)
    one(d, "the panel's lead", lead)
    expect(not d.find(panel_note("en")), "the panel spoke of Telegram before the chat wrote in the conversation")
    shoot(d, artifacts, "permissions-followed-not-held-panel-en.png")
    d.defer("the page in English", choose_language, d, "en")
    choose_language(d, "ko")
    d.click(nav_button(d, "app.nav.chat"))
    open_permissions(d)
    lead_ko = literal(text_in("chat.permissions.lead", "ko"))
    one(d, "the panel's lead in Korean", f"{PERMISSIONS}//p[normalize-space()={lead_ko}]")
    expect(not d.find(panel_note("ko")), "the panel spoke of Telegram in Korean before the chat wrote")
    shoot(d, artifacts, "permissions-followed-not-held-panel-ko.png")
    choose_language(d, "en")
    d.click(nav_button(d, "app.nav.chat"))

    # The chat writes in it: the agent holds the conversation for the chat too.
    before = telegram.control("log")["next"]
    telegram.say("A word from the chat first")
    wait_for("the answer in the chat", lambda: answers_since(telegram, before), timeout=120)

    open_permissions(d)
    one(d, "the panel's word on Telegram", panel_note("en"))
    d.click(one(d, "the permissions button", f"{PERMISSIONS}/summary"))

    send_in_chat(d, "Please search for tide tables from the window")
    card = f"{APPROVAL}[.//p[normalize-space()={literal(card_note('en'))}]]"
    one(d, "the card saying why it asks", card, timeout=120)
    d.script("arguments[0].scrollIntoView({block: 'end'});", one(d, "the card", card))
    shoot(d, artifacts, "permissions-held-by-telegram-card-en.png")
    open_permissions(d)
    shoot(d, artifacts, "permissions-held-by-telegram-panel-en.png")

    choose_language(d, "ko")
    d.click(nav_button(d, "app.nav.chat"))
    one(d, "the card's word on Telegram in Korean",
        f"{APPROVAL}[.//p[normalize-space()={literal(card_note('ko'))}]]")
    shoot(d, artifacts, "permissions-held-by-telegram-card-ko.png")
    open_permissions(d)
    one(d, "the panel's word on Telegram in Korean", panel_note("ko"))
    shoot(d, artifacts, "permissions-held-by-telegram-panel-ko.png")
    choose_language(d, "en")
    d.click(nav_button(d, "app.nav.chat"))

    d.click(button(d, "chat.approval.accept", card))
    # The fake model is a server of one's own: the web tool asks itself before the words leave.
    consent = (f"{APPROVAL}[h2[normalize-space()="
               f"{literal(text('chat.approval.webConsentTitle').replace('{service}', 'DuckDuckGo'))}]]")
    d.click(button(d, "chat.approval.accept", one(d, "the web tool's own question", consent, timeout=120) and consent))
    one(d, "the search's answer once allowed",
        "//*[@data-testid='agent-message' and starts-with(normalize-space(), 'The tool said: ')]", timeout=120)
    expect(current_language(d) == "en", "the page stayed in Korean")


def permission_checks(service, images, telegram, artifacts):
    """Bound to the fake model, the image services, the fake Bot API (paired
    by the Telegram checks, which run before) and the artifact folder."""
    return [bind(check_use_skills_and_apps_covers_every_app, service, images, artifacts),
            bind(check_window_turn_says_the_chat_makes_it_ask, service, telegram, artifacts)]
