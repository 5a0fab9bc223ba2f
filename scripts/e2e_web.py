#!/usr/bin/env python3
"""End-to-end checks of the web tools through the real window.

A chat on a model of one's own (the fake Responses service on loopback, so a
private chat) asks for a search: the web role's question names DuckDuckGo
on a card, and once it is accepted the hits arrive. A page on the same
chat that only its script fills in is read through the real page renderer
(`quorlin --web-render`, under the session's display) and nothing is asked
again; web/consent.json keeps the chat. With the hidden browser switched off
in Settings, the same page gets the answer that scripts are off. A
conversation that may not go online isn't offered the web tools, and no
search leaves the computer; switched online, one does.

Search and pages come from scripts/fixtures/fake-search.py on one loopback
origin, handed to the app as ZQV_TEST_WEB_ORIGIN.

Used by e2e_desktop.py; standard library only.
"""

import json
import os
import tomllib

from e2e_agent import (FAKE_REPLY, agent_home, literal, new_chat_listening, one, open_page, own_tool_label,
                       send_in_chat, text, tool_call_shown, use_fake_model)
from e2e_attention import choose_language
from e2e_attention import text as text_in
from e2e_conversation import active_thread, offers_web, open_permissions, own_permissions, set_switch, turn_sandbox
from e2e_driver import LoopbackFixture, bind, expect, wait_for
from e2e_pages import shoot_element

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_SEARCH = os.path.join(HERE, "fixtures", "fake-search.py")

QUERY = "tide tables"
SCRIPT_PAGE = "/script-built.html"
# The page's last sentence, with the number its script works out (6 * 7).
SCRIPT_SENTENCE = "The script counted 42 tide tables for the harbours along this coast."
SCRIPTS_OFF = "which is turned off (Settings \u25b8 Web)"


class FakeWebOrigin(LoopbackFixture):
    """fake-search.py on a free loopback port: DuckDuckGo's results page,
    Tavily's endpoint and the test pages, with a log of every request."""

    def __init__(self):
        super().__init__("the fake web origin", FAKE_SEARCH, log=True)

    def requests(self):
        return self.logged_requests()

    def searches(self, since=0):
        """The searches asked of DuckDuckGo's or Tavily's stand-in, from the `since`-th request on."""
        return [r for r in self.requests()[since:] if r["path"] in ("/html/", "/search")]


def web_entry(d):
    """The web role's entry in the agent's config.toml."""
    with open(os.path.join(agent_home(d), "config.toml"), "rb") as f:
        return tomllib.load(f).get("mcp_servers", {}).get("web") or {}


def relayed(d):
    return [json.loads(line) for line in d.script("return window.__e2eLines")]


def web_questions(d):
    """The web role's questions the agent passed on since the chat began."""
    return [m for m in relayed(d) if m.get("method") == "mcpServer/elicitation/request"
            and (m.get("params") or {}).get("serverName") == "web"]


def chat_thread(d):
    """The conversation's thread, as the agent named it to the page."""
    threads = {m["params"]["threadId"] for m in relayed(d)
               if m.get("method") == "turn/started" and isinstance((m.get("params") or {}).get("threadId"), str)}
    expect(len(threads) == 1, f"the chat's turns name the threads {threads!r}")
    return threads.pop()


def consent_card(lang="en"):
    """The web role's question, as the page words it from the catalogs in `lang`."""
    title = text_in("chat.approval.webConsentTitle", lang).replace("{service}", "DuckDuckGo")
    question = text_in("chat.approval.webConsent", lang).replace("{service}", "DuckDuckGo")
    return (f"//section[contains(concat(' ', @class, ' '), ' approval ')][h2[normalize-space()={literal(title)}]]"
            f"[.//p[normalize-space()={literal(question)}]]")


def accept_consent(d, lang="en", shot=None):
    card = consent_card(lang)
    accept = text_in("chat.approval.accept", lang)
    found = one(d, "the consent card", card, timeout=120)
    if shot:
        shoot_element(d, found, *shot)
    d.click(one(d, "the card's accept button", f"{card}//button[normalize-space()={literal(accept)}]"))
    # Once the agent has the answer, the question is settled and the card goes.
    wait_for("the answered card to close", lambda: not d.find(card), timeout=30)


def reply(d, wanted, timeout=120):
    """The model's reply holding `wanted` (the fake model quotes the last
    line of the tool's result after "The tool said: ")."""
    return one(d, f"the reply quoting {wanted!r}",
               f"//*[@data-testid='agent-message' and starts-with(normalize-space(), 'The tool said: ') "
               f"and contains(normalize-space(), {literal(wanted)})]", timeout=timeout)


def step_text(d, label, shot=None):
    """All the text of the conversation's one step labelled `label`, opened;
    `shot` (artifacts, name) keeps a picture of it."""
    step = (f"//details[contains(concat(' ', @class, ' '), ' item-step ')]"
            f"[.//*[contains(concat(' ', @class, ' '), ' step-tool ') and normalize-space()={literal(label)}]]")
    element = one(d, f"the {label} call", step, timeout=60)
    d.click(one(d, "the call's summary", f"{step}/summary"))
    shown = wait_for("the call's text", lambda: d.text(element) or None)
    if shot:
        shoot_element(d, element, *shot)
    return shown


def set_hidden_browser(d, on):
    """Settings ▸ Web: the switch for pages that need their scripts."""
    open_page(d, "app.nav.settings")
    box = one(d, "the hidden-browser switch",
              f"//section[h2[normalize-space()={literal(text('web.title'))}]]"
              f"//label[normalize-space()={literal(text('web.browser'))}]/input[@type='checkbox']")
    wait_for("the switch to be usable", lambda: d.script("return !arguments[0].disabled", box))
    if d.script("return arguments[0].checked", box) != on:
        d.click(box)

    def saved():
        kind, status = d.invoke("runtime_call", {"method": "status", "params": {}})
        return kind == "ok" and status["settings"]["web"]["browser"] == on or None
    wait_for(f"the hidden browser {'on' if on else 'off'} in the settings", saved)


def check_web_search_and_script_page_in_private_chat(d, service, web, artifacts):
    """The consent card names DuckDuckGo; accepted, the hits arrive. A page
    built by its script is read through the real renderer without a second
    question, and web/consent.json keeps the chat."""
    use_fake_model(d, service)
    entry = wait_for("the web role on in config.toml", lambda: (e := web_entry(d)).get("enabled") and e or None,
                     timeout=30)
    expect("ZQV_TEST_WEB_ORIGIN" in entry.get("env_vars", []), f"the web role isn't given the test origin: {entry!r}")
    app_dir = entry.get("env", {}).get("ZQV_APP_DIR")
    expect(app_dir, f"the web role has no app folder: {entry!r}")

    new_chat_listening(d)
    send_in_chat(d, f"Please search for {QUERY}")
    accept_consent(d, "en", (artifacts, "web-consent-en.png"))
    reply(d, "")
    step, arguments, result = tool_call_shown(d, own_tool_label("web", "search"))
    shoot_element(d, one(d, "the search's step", step), artifacts, "web-search-step-en.png")
    expect(json.loads(arguments) == {"query": QUERY}, f"the search's arguments read {arguments!r}")
    expect(result.startswith(f'Search results for "{QUERY}" (from DuckDuckGo). Today is '), f"the hits read {result!r}")
    expect("\n1. The first result\n   https://one.example/guide?page=2\n   A snippet about the first result.\n" in result
           and "\n2. Second result\n   https://two.example/page\n" in result, f"the hits read {result!r}")
    expect("ads.example" not in result, f"an ad among the hits: {result!r}")
    asked = web_questions(d)
    expect(len(asked) == 1, f"the web role asked {len(asked)} times")
    meta = asked[0]["params"].get("_meta") or {}
    expect(meta.get("marrowby/web") == {"consent": True, "service": "DuckDuckGo"}, f"the question's _meta is {meta!r}")

    before = len(web.requests())
    page = web.origin + SCRIPT_PAGE
    send_in_chat(d, f"Now open {page} please")
    reply(d, SCRIPT_SENTENCE)
    shown = step_text(d, own_tool_label("web", "fetch"))
    expect(f"Page: {page} (read from the page, after its scripts ran)" in shown, f"the fetch shows {shown!r}")
    expect(len(web_questions(d)) == 1, "the second call asked again")
    # The renderer's own request for the page: a browser's navigation.
    rendered = [r for r in web.requests()[before:]
                if r["path"] == SCRIPT_PAGE and r["headers"].get("Sec-Fetch-Mode") == "navigate"]
    expect(rendered, f"the page renderer never asked for the page: {web.requests()[before:]!r}")

    thread = chat_thread(d)
    with open(os.path.join(app_dir, "web", "consent.json"), encoding="utf-8") as f:
        chats = json.load(f).get("chats")
    expect(isinstance(chats, list) and thread in chats, f"web/consent.json lists {chats!r}, not {thread!r}")


def check_web_page_with_scripts_off(d, service, web, artifacts):
    """With the hidden browser off in Settings ▸ Web, the same page gets the
    answer that it shows nothing without its scripts, which are off."""
    use_fake_model(d, service)
    set_hidden_browser(d, False)
    try:
        before = len(web.requests())
        new_chat_listening(d)
        page = web.origin + SCRIPT_PAGE
        # Asked on the Korean page, the question is Korean too.
        choose_language(d, "ko")
        d.click(one(d, "the Chat button", f"//nav//button[normalize-space()={literal(text_in('app.nav.chat', 'ko'))}]"))
        send_in_chat(d, f"Please open {page} for me")
        accept_consent(d, "ko", (artifacts, "web-consent-ko.png"))  # a new chat asks again
        answer = (f"{page} builds its content with scripts and shows nothing without running them, {SCRIPTS_OFF}. "
                  "Look for another source for this, or tell the person the page can't be read.")
        reply(d, SCRIPTS_OFF)
        # The step names the tool in the page's words, not by its name for the agent.
        shown = step_text(d, own_tool_label("web", "fetch", lambda key: text_in(key, "ko")),
                          (artifacts, "web-fetch-step-ko.png"))
        expect(answer in shown, f"the fetch shows {shown!r}")
        choose_language(d, "en")
        asked = [r for r in web.requests()[before:] if r["path"] == SCRIPT_PAGE]
        expect(len(asked) == 1 and asked[0]["headers"].get("Sec-Fetch-Mode") is None,
               f"the page was asked for by {asked!r}")
    finally:
        choose_language(d, "en")
        set_hidden_browser(d, True)


def check_web_search_follows_go_online(d, service, web):
    """A new conversation set not to go online before its first message: the
    agent isn't offered the web tools, nothing asks, and no search leaves the
    computer. Switched online, the same conversation's search reaches the
    search service once."""
    use_fake_model(d, service)
    wait_for("the web role on in config.toml", lambda: web_entry(d).get("enabled") or None, timeout=30)
    new_chat_listening(d)
    open_permissions(d)
    set_switch(d, "online", False)
    searched = len(web.requests())
    asked = len(service.requests())
    send_in_chat(d, f"Please search for {QUERY}")
    one(d, "the plain reply", f"//*[@data-testid='agent-message' and normalize-space()={literal(FAKE_REPLY)}]",
        timeout=120)
    _, tools = turn_sandbox(service, asked)
    expect(not offers_web(tools), f"offline, the model was offered {sorted(t for t in tools if t)!r}")
    expect(not web_questions(d), "offline, the web role asked")
    expect(not web.searches(searched), f"offline, the search service was asked {web.searches(searched)!r}")
    thread = active_thread(d, service)
    d.defer("the conversation's own permissions", d.invoke, "runtime_call",
            {"method": "setChatPermissions", "params": {"threadId": thread, "permissions": None}})
    wait_for("the first turn's permissions kept", lambda: (own_permissions(d, thread) or {}).get("online") is False)

    open_permissions(d)
    set_switch(d, "online", True)
    wait_for("going online saved", lambda: (own_permissions(d, thread) or {}).get("online") is True)
    send_in_chat(d, f"Please search for {QUERY} again")
    accept_consent(d)
    reply(d, "")
    searches = web.searches(searched)
    expect(len(searches) == 1, f"online, the search service was asked {searches!r}")


def web_checks(service, web, artifacts):
    """The checks above, bound to the fake model service, the fake web origin and the artifact folder."""
    return [bind(check_web_search_and_script_page_in_private_chat, service, web, artifacts),
            bind(check_web_page_with_scripts_off, service, web, artifacts),
            bind(check_web_search_follows_go_online, service, web)]
