"""End-to-end checks of the Chats page: tokens after a native confirmation,
the started gateway's status, pairing codes, and a conversation kept private;
then a whole Telegram chat against a fake Bot API on loopback
(scripts/fixtures/fake-telegram.py, reached through ZQV_TEST_TELEGRAM_API):
pairing from a chat, a question answered by the real agent, and a desktop
conversation continued in the chat; and a Slack DM against a fake Slack app
(scripts/fixtures/fake-slack.py, reached through ZQV_TEST_SLACK_API and
ZQV_TEST_SLACK_FILES): pairing with the slash command and a question
answered by the real agent."""

import hashlib
import html
import json
import os
import re
import secrets
import subprocess
import tempfile
import threading
import time
import urllib.parse
import urllib.request

from e2e_agent import (FAKE_REPLY, accept_dialog, ask_in_chat, files_holding, literal, one, open_page, runtime_status,
                       text, use_fake_model, visible_window_named)
from e2e_attention import choose_language
from e2e_attention import text as text_in
from e2e_conversation import PERMISSIONS, offers_web, open_permissions, own_permissions, set_switch, turn_sandbox
from e2e_driver import LoopbackFixture, bind, element_id, expect, wait_for
from e2e_tray import click_tray_item, tray_menu
from e2e_mail import (AGENT_ADDRESS, LISTED_SUBJECT, RECIPIENT, Dovecot, add_account_on_page, listed_message,
                      remove_account, set_agent_actions)
from e2e_pages import shoot
from e2e_web import reply

TOKEN = "123456789:" + "AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr"


def open_chats(d):
    d.click(one(d, "the Chats button", f"//nav//button[normalize-space()={literal(text('app.nav.chats'))}]"))
    one(d, "the Chats page", f"//h1[normalize-space()={literal(text('chats.title'))}]")


def telegram_section(d, xpath):
    return one(d, "the Telegram section", f"//section[h2='Telegram']{xpath}")


def save_token(d, token):
    field = telegram_section(d, f"//input[@type='password']")
    d.replace_text(field, token)
    d.press(telegram_section(d, f"//button[normalize-space()={literal(text('chats.saveToken'))}]"))


def cancel_dialog(title):
    window = wait_for(f"the dialog {title!r}", lambda: visible_window_named(title))
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)  # the focus starts on Cancel
    wait_for(f"the dialog {title!r} to close", lambda: not visible_window_named(title))


def configured(d):
    kind, snapshot = d.invoke("gateway_call", {"method": "snapshot", "params": {}})
    expect(kind == "ok", f"snapshot failed: {snapshot!r}")
    return snapshot["channels"]["telegram"]["configured"]


def check_chat_token_and_pairing(d):
    open_chats(d)
    bad = text("problem.badToken").replace("{channel}", "Telegram")
    save_token(d, "not a token")
    one(d, "the bad-token text", f"//*[@role='alert'][contains(., {literal(bad)})]")

    title = text("confirm.channel.title").replace("{channel}", "Telegram")
    save_token(d, TOKEN)
    cancel_dialog(title)
    # A declined change shows nothing and stores nothing.
    wait_for("the bad-token text to go", lambda: not d.find("//*[@role='alert']"))
    expect(not configured(d), "a cancelled token was stored")

    save_token(d, TOKEN)
    accept_dialog(title)
    wait_for("the token to be stored", lambda: configured(d))
    # The token is in the keyring only, never in the app's files.
    home = os.environ.get("ZQV_HOME") or os.path.join(os.environ["HOME"], ".marrowby")
    for folder, _, files in os.walk(home):
        for name in files:
            try:
                with open(os.path.join(folder, name), "rb") as f:
                    expect(TOKEN.encode() not in f.read(), f"the token is in {os.path.join(folder, name)}")
            except OSError:
                pass
    # The gateway started and reports on the channel (it can't reach Telegram here).
    off = text("chats.status.off")
    wait_for("the gateway's status", lambda: (lambda s: s and s != off and s)(
        d.text(telegram_section(d, "//p[@data-channel='telegram']"))), timeout=30)

    d.press(telegram_section(d, f"//button[normalize-space()={literal(text('chats.pair'))}]"))
    command = one(d, "the pairing command", "//code[contains(@class, 'chats-command')]")
    expect(d.text(command).startswith("/start "), f"the pairing command is {d.text(command)!r}")

    # Back to no token: the gateway stops.
    d.press(telegram_section(d, f"//button[normalize-space()={literal(text('chats.removeToken'))}]"))
    wait_for("the token to be removed", lambda: not configured(d))


def started_thread(d):
    """A conversation the agent starts for the page (so it names it to the app): its id."""
    source = """
      const done = arguments[arguments.length - 1];
      const id = 'e2e-start-' + Date.now();
      window.zqv.listen('codex://line', (line) => {
        const message = JSON.parse(line);
        if (message.id === id) done(message);
      });
      window.zqv.invoke('codex_send', {line: JSON.stringify({id, method: 'thread/start', params: {}})})
        .catch((e) => done({error: String(e)}));
      setTimeout(() => done({error: 'no reply'}), 60000);
    """
    reply = d.call("POST", "/execute/async", {"script": source, "args": []})
    thread = (reply.get("result") or {}).get("thread", {}).get("id")
    expect(thread, f"thread/start answered {reply!r}")
    return thread


def check_private_conversation_asks_to_share(d):
    """A conversation the agent knows is kept private, and sharing it again
    asks first; one it doesn't know is refused and nothing is kept for it."""
    thread = started_thread(d)
    kind, refused = d.invoke("gateway_call", {"method": "setPrivate", "params": {"thread": "e2e-made-up", "private": True}})
    expect(kind == "err" and refused.get("code") == "conversationUnknown", f"an unknown one gave {kind} {refused!r}")
    kind, links = d.invoke("gateway_call", {"method": "setPrivate", "params": {"thread": thread, "private": True}})
    expect(kind == "ok" and thread in links["private"] and "e2e-made-up" not in links["private"],
           f"setPrivate gave {kind} {links!r}")
    # Sharing it again asks first; Cancel keeps it private.
    answer = {}
    call = threading.Thread(target=lambda: answer.update(r=d.invoke(
        "gateway_call", {"method": "setPrivate", "params": {"thread": thread, "private": False}})))
    call.start()
    cancel_dialog(text("confirm.shareThread.title").replace("{channel}", ""))
    call.join(timeout=30)
    expect(answer.get("r", (None,))[0] == "err", f"a cancelled share gave {answer!r}")
    kind, links = d.invoke("gateway_call", {"method": "links", "params": {}})
    expect(thread in links["private"], "the conversation is no longer private")


def chats_checks():
    return [check_chat_token_and_pairing, check_private_conversation_asks_to_share]


# ---- a Telegram chat against the fake Bot API ---------------------------------

FAKE_TELEGRAM = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "fake-telegram.py")
BOT_USERNAME = "quorlin_test_bot"  # the fake's defaults
PERSON = 4242                      # the fake's default sender; a private chat has the sender's id
PERSON_SHOWN = "Test (@tester)"
# "unhurried" has the fake model wait a moment: the turn outlasts the channel's first typing tick.
CHAT_QUESTION = "An unhurried question from Telegram: what does the fake model say?"
DESK_QUESTION = "A desktop question to carry on in Telegram"


class FakeTelegram(LoopbackFixture):
    """fake-telegram.py on a free loopback port; the app reaches it through
    ZQV_TEST_TELEGRAM_API (set before the app starts: the gateway inherits it)."""

    def __init__(self):
        super().__init__("the fake Bot API", FAKE_TELEGRAM)
        self.env = {"ZQV_TEST_TELEGRAM_API": self.origin}

    def control(self, route, body=None, **query):
        url = f"{self.origin}/control/{route}" + ("?" + urllib.parse.urlencode(query) if query else "")
        data = None if body is None else json.dumps(body).encode()
        with urllib.request.urlopen(urllib.request.Request(url, data=data, method="POST" if data else "GET"),
                                    timeout=30) as reply:
            return json.load(reply)

    def say(self, message_text):
        """A private message from the fake's person to the bot."""
        return self.control("message", {"text": message_text})

    def chat_texts(self):
        """The bot's messages in the person's chat as they read them now (edits applied, markup removed)."""
        return [plain(m["text"]) for m in self.control("chat", chat_id=PERSON)["messages"] if "text" in m]

    def stop(self, log_path=None):
        """Ends the fake, keeping what the bot asked of it in `log_path`."""
        if log_path:
            try:
                with open(log_path, "w") as f:
                    json.dump(self.control("log")["requests"], f, indent=1)
            except OSError:
                pass
        super().stop()


def plain(markup):
    return html.unescape(re.sub(r"<[^>]*>", "", markup))


def decoded_qr(d, svg):
    """The text of the QR code drawn in the page, read by zbarimg from the
    window's screenshot cut to the code (the driver's element screenshot of
    an SVG comes out blank). The code is in the page before it is painted
    (long before, on a busy machine): screenshots are taken until one holds it."""
    def read():
        rect = d.call("GET", f"/element/{element_id(svg)}/rect")
        png = d.screenshot()
        with tempfile.TemporaryDirectory() as folder:
            page, code = os.path.join(folder, "page.png"), os.path.join(folder, "code.png")
            with open(page, "wb") as f:
                f.write(png)
            box = "%dx%d+%d+%d" % (round(rect["width"]), round(rect["height"]), round(rect["x"]), round(rect["y"]))
            subprocess.run(["convert", page, "-crop", box, "+repage", code], check=True, timeout=30)
            out = subprocess.run(["zbarimg", "--raw", "-q", code], capture_output=True, text=True, timeout=30)
        expect(out.returncode == 0, f"zbarimg read no code (exit {out.returncode}: {out.stderr.strip()})")
        return out.stdout.strip()

    return wait_for("a readable QR code in the window", read, interval=0.5)


def answers_since(telegram, since):
    """The bot's messages carrying the fake model's answer, from log entry `since` on."""
    return [r for r in telegram.control("log", since=since)["requests"]
            if r["method"] in ("sendMessage", "editMessageText") and FAKE_REPLY in plain(r["params"].get("text", ""))]


def links(d):
    kind, value = d.invoke("gateway_call", {"method": "links", "params": {}})
    expect(kind == "ok", f"links answered {kind} {value!r}")
    return value


def telegram_threads(d):
    return [thread for thread, channels in links(d)["bound"].items() if "telegram" in channels]


def followed_in_telegram():
    return f"//*[normalize-space()={literal(text('chats.thread.bound').replace('{channels}', 'Telegram'))}]"


def continue_in_telegram(d):
    """Moves the open conversation to the paired Telegram chat with "Continue
    in a chat"; the ids of the conversations that were bound to it by that."""
    bound_before = set(telegram_threads(d))
    choice = f"//select[@aria-label={literal(text('chats.thread.continue'))}]"
    d.click(one(d, "the continue-in-chat choice", choice))
    d.click(one(d, "the paired person among the choices",
                f"{choice}/option[normalize-space()={literal(PERSON_SHOWN + ' (Telegram)')}]"))
    one(d, "the conversation marked as followed in Telegram", followed_in_telegram())
    moved = wait_for("the conversation bound to Telegram", lambda: set(telegram_threads(d)) - bound_before)
    expect(len(moved) == 1, f"continuing bound {moved!r}")
    return moved


def check_telegram_chat_pairs(d, telegram):
    """A stored token connects as the fake's bot; the pairing code's QR holds
    the bot's link; "/start CODE" from the chat asks on the computer and, once
    accepted, the chat hears the confirm and done notices."""
    open_chats(d)
    before = telegram.control("log")["next"]
    save_token(d, TOKEN)
    accept_dialog(text("confirm.channel.title").replace("{channel}", "Telegram"))
    connected = text("chats.status.connected").replace("{bot}", "@" + BOT_USERNAME)
    wait_for("the status to show the fake's bot", lambda: d.text(
        telegram_section(d, "//p[@data-channel='telegram']")) == connected, timeout=30)
    calls = telegram.control("log", since=before)["requests"]
    expect(all(r["token"] == TOKEN for r in calls), "a Bot API call carried another token")
    expect([r["method"] for r in calls][:2] == ["getMe", "deleteWebhook"], f"the bot started with {calls[:2]!r}")
    polls = wait_for("the bot to poll", lambda: [r for r in telegram.control("log", since=before)["requests"]
                                                 if r["method"] == "getUpdates"])
    expect( int(polls[-1]["params"].get("timeout", 0)) > 0, f"getUpdates doesn't long-poll: {polls[-1:]!r}")

    d.press(telegram_section(d, f"//button[normalize-space()={literal(text('chats.pair'))}]"))
    command = d.text(one(d, "the pairing command", "//code[contains(@class, 'chats-command')]"))
    code = command.removeprefix("/start ")
    expect(command.startswith("/start ") and code, f"the pairing command is {command!r}")
    qr = one(d, "the QR code", f"//*[name()='svg'][@aria-label={literal(text('chats.qr'))}]")
    link = decoded_qr(d, qr)
    expect(link == f"https://t.me/{BOT_USERNAME}?start={code}", f"the QR code reads {link!r}")

    telegram.say(command)
    accept_dialog(text("confirm.pairing.title").replace("{name}", PERSON_SHOWN).replace("{channel}", "Telegram"))
    wanted = [text("gateway.pair.confirm"), text("gateway.pair.done")]
    wait_for("the confirm and done notices in the chat",
             lambda: all(w in telegram.chat_texts() for w in wanted), timeout=30)
    one(d, "the paired person on the Chats page",
        f"//ul[contains(@class, 'chats-owners')]//span[normalize-space()={literal(PERSON_SHOWN)}]")


def check_telegram_status_says_why(d, telegram, artifacts):
    """The Bot API refusing the bot's polls because another program reads
    its updates (409): the Chats page says so in a sentence, in English and
    in Korean, not by the reason's code; once the refusals are over the bot
    is connected again."""
    open_chats(d)

    def status():
        return d.text(telegram_section(d, "//p[@data-channel='telegram']"))
    connected = text("chats.status.connected").replace("{bot}", "@" + BOT_USERNAME)
    wait_for("the bot connected", lambda: status() == connected, timeout=30)
    # Each refusal keeps the bot waiting 15 s; an update nobody reads ends the poll under way.
    telegram.control("script", {"method": "getUpdates", "replies": ["conflict"] * 3})
    telegram.control("update", {"e2e_nudge": {}})

    def back_in_english_and_connected():
        choose_language(d, "en")
        open_chats(d)

        def connected_again():
            telegram.control("update", {"e2e_nudge": {}})  # the poll under way ends at once
            return status() == connected
        wait_for("the bot connected again", connected_again, timeout=90, interval=3)
    d.defer("the page in English and the bot connected", back_in_english_and_connected)
    for lang in ("en", "ko"):
        choose_language(d, lang)
        open_chats_in(d, lang)
        sentence = text_in("chats.status.detail.otherReader", lang)
        wait_for(f"the reason in {lang}", lambda: status() == sentence, timeout=30)
        shoot(d, artifacts, f"chats-status-{lang}.png")


def open_chats_in(d, lang):
    label = text_in("app.nav.chats", lang)
    d.click(one(d, "the Chats button", f"//nav//button[normalize-space()={literal(label)}]"))


def check_telegram_question_answered(d, service, telegram):
    """A question from the paired chat: typing shows, the real agent asks the
    fake model, and the answer comes back as one final HTML message; the
    window shows the conversation followed in Telegram."""
    use_fake_model(d, service)
    before = telegram.control("log")["next"]
    asked_before = len(service.requests())
    telegram.say(CHAT_QUESTION)

    final = wait_for("the answer in the chat", lambda: answers_since(telegram, before)[-1:], timeout=120)[0]
    expect(str(final["params"].get("parse_mode", "")).upper() == "HTML", f"the answer was sent as {final['params']!r}")
    typing = [r for r in telegram.control("log", since=before)["requests"] if r["method"] == "sendChatAction"]
    expect(typing and typing[0]["params"].get("action") == "typing" and int(typing[0]["params"]["chat_id"]) == PERSON,
           f"no typing in the chat: {typing!r}")
    asked = service.model_requests(asked_before)
    expect(asked and CHAT_QUESTION in json.dumps(asked[-1]["body"]["input"]), "the question never reached the model")

    threads = wait_for("a conversation bound to Telegram", lambda: telegram_threads(d))
    open_page(d, "app.nav.chat")
    # Named after the chat app and the person.
    d.click(one(d, "the chat's conversation in the list",
                f"//button[contains(@class, 'chat-thread')][@title={literal('Telegram · ' + PERSON_SHOWN)}]",
                timeout=30))
    one(d, "the question in the conversation",
        f"//*[@data-testid='user-message'][contains(normalize-space(), {literal(CHAT_QUESTION)})]")
    one(d, "the conversation marked as followed in Telegram", followed_in_telegram())
    expect(len(threads) == 1, f"{len(threads)} conversations are bound to Telegram")


def check_desktop_conversation_continues_in_telegram(d, service, web, telegram, artifacts):
    """"Continue in a chat" on the conversation page moves a desktop
    conversation to the paired chat, which hears so and carries it on; the
    chat is asked before a tool runs there, as in a conversation it began,
    though the window let the conversation's tools run unasked."""
    use_fake_model(d, service)
    ask_in_chat(d, DESK_QUESTION, FAKE_REPLY)
    moved = continue_in_telegram(d)
    notice = text("gateway.continued").replace("{name}", DESK_QUESTION)
    wait_for("the chat to hear of it", lambda: any(t.startswith(notice) for t in telegram.chat_texts()), timeout=30)

    # The chat's next message lands in that conversation, and its answer in the chat.
    follow_up = "And from the chat: carry on"
    before = telegram.control("log")["next"]
    telegram.say(follow_up)
    one(d, "the chat's message in the desktop conversation",
        f"//*[@data-testid='user-message'][contains(normalize-space(), {literal(follow_up)})]", timeout=60)
    wait_for("the answer in the chat", lambda: answers_since(telegram, before), timeout=120)

    def window_meanwhile():
        one(d, "the search's card in the window", "//section[contains(concat(' ', @class, ' '), ' approval ')]",
            timeout=30)
        shoot(d, artifacts, "telegram-continued-search-asks-en.png")
    _, searches, asked = search_from_chat(telegram, service, web, "Please search for tide tables from the chat",
                                          window_meanwhile)
    expect(asked[:1] == ["tool"], f"before the search tool ran the chat was asked {asked!r}")
    expect(len(searches) == 1, f"once allowed the chat searched {searches!r}")


def check_telegram_file_kept_in_inbox(d, service, telegram):
    """A file from the paired person is fetched with the bot's token, kept in
    the workspace's inbox byte for byte and handed to the agent; a download
    redirected to another origin is not followed."""
    use_fake_model(d, service)
    marker = "notes-" + secrets.token_hex(8)
    data = f"Shopping list {marker}\nmilk\nbread\n"
    upload = telegram.control("file", {"text": data, "name": "notes.txt", "mime": "text/plain"})
    before = telegram.control("log")["next"]
    asked_before = len(service.requests())
    telegram.control("message", {"document": upload["file_id"], "caption": "Here are my notes"})

    def told_of_file():
        asked = service.model_requests(asked_before)
        return [r for r in asked if "notes.txt" in json.dumps(r["body"]["input"])]
    wait_for("the agent to hear of the file", told_of_file, timeout=120)
    wait_for("the answer in the chat", lambda: answers_since(telegram, before), timeout=120)
    downloads = [r for r in telegram.control("log", since=before)["requests"] if r["method"] == "download"]
    expect([(r["params"]["path"], r["token"]) for r in downloads] == [(upload["file_path"], TOKEN)],
           f"the file was fetched as {downloads!r}")
    # Kept under a name made from its content, in the channel's folder of the inbox.
    kept = [p for p in files_holding(os.environ["HOME"], marker.encode()) if f"{os.sep}inbox{os.sep}" in p]
    named = hashlib.sha256(data.encode()).hexdigest()[:16] + ".txt"
    expect(len(kept) == 1 and kept[0].endswith(os.path.join("inbox", "telegram", time.strftime("%Y-%m", time.gmtime()),
                                                           named)), f"the file was kept as {kept!r}")
    with open(kept[0], encoding="utf-8") as f:
        expect(f.read() == data, "the kept file differs from the one sent")

    # A download sent to another origin: the token never goes there.
    moved = telegram.control("file", {"text": "moved away", "name": "moved.txt", "mime": "text/plain"})
    telegram.control("script", {"method": "download", "replies": ["redirect"]})
    before = telegram.control("log")["next"]
    telegram.control("message", {"document": moved["file_id"]})
    wait_for("the chat to hear back", lambda: [r for r in telegram.control("log", since=before)["requests"]
                                               if r["method"] == "sendMessage"], timeout=60)
    calls = telegram.control("log", since=before)["requests"]
    expect([r["method"] for r in calls if r["method"] in ("download", "elsewhere")] == ["download"],
           f"the redirect was followed: {calls!r}")


def telegram_asks(telegram, since, ask_text):
    """The questions with buttons the bot sent from log entry `since` on whose text holds `ask_text`."""
    return [r for r in telegram.control("log", since=since)["requests"]
            if r["method"] == "sendMessage" and "reply_markup" in r["params"]
            and ask_text in plain(r["params"].get("text", ""))]


def press(telegram, asked, label):
    """Presses the button `label` of the question `asked` (a logged sendMessage)."""
    markup = asked["params"]["reply_markup"]
    rows = (json.loads(markup) if isinstance(markup, str) else markup)["inline_keyboard"]
    chosen = [b for row in rows for b in row if b["text"] == label]
    expect(chosen, f"the question has no button {label!r}: {rows!r}")
    telegram.control("callback", {"data": chosen[0]["callback_data"]})


def ko(key):
    return text_in(key, "ko")


def say_in_korean(telegram, message):
    telegram.control("message", {"text": message, "language_code": "ko"})


def check_telegram_web_consent_in_korean(d, service, telegram):
    """A search asked from a Korean chat on a private model: the agent's
    question before the search tool runs, when it asks one, and the web
    tool's own question naming the search service both reach the chat in
    Korean, and the answers reach the agent."""
    use_fake_model(d, service)
    say_in_korean(telegram, "/new")
    start = telegram.control("log")["next"]
    say_in_korean(telegram, "Please search for tide tables")
    tool = ko("gateway.ask.tool").replace("{server}", ko("gateway.part.web")).replace("{tool}", ko("chat.tools.web.search"))
    consent = ko("gateway.ask.web").replace("{service}", "DuckDuckGo")

    def asked(wanted):
        return telegram_asks(telegram, start, wanted)
    first = wait_for("a question in Korean", lambda: asked(tool) or asked(consent), timeout=120)[0]
    if tool in plain(first["params"]["text"]):
        press(telegram, first, ko("gateway.choice.accept"))
    press(telegram, wait_for("the web tool's question in Korean", lambda: asked(consent), timeout=120)[0],
          ko("gateway.choice.decline"))
    # The fake model quotes what the declined search told it.
    wait_for("the reply in the chat", lambda: [r for r in telegram.control("log", since=start)["requests"]
                                               if r["method"] in ("sendMessage", "editMessageText")
                                               and "The tool said: " in plain(r["params"].get("text", ""))],
             timeout=120)


def ko_tool_question(tool):
    """The agent's question before a mail tool runs, as a Korean chat reads it: the tool by what it does."""
    return ko("gateway.ask.tool").replace("{server}", ko("gateway.part.mail")).replace("{tool}", ko(f"chat.tools.mail.{tool}"))


def check_telegram_mail_questions(d, service, telegram, artifacts):
    """Mail from a Korean chat, with every tool call asked about in Korean:
    "Allow once" on the agent's question about mail_list carries on to the mail
    server's own consent, which the chat is asked in Korean, and the list
    comes back. A send, whose approval needs the computer, tells the chat
    so; the open window lists the conversation by its name, marked as
    waiting, and the tray offers "Answer the agent…", which opens it at the
    send's card."""
    password = "e2e-" + secrets.token_hex(6)
    dovecot = Dovecot(AGENT_ADDRESS, password)
    d.defer("the Dovecot fixture", dovecot.stop)
    dovecot.save(listed_message())
    use_fake_model(d, service)
    set_agent_actions(d, True)
    d.defer("the agent's mail actions", set_agent_actions, d, False)
    open_page(d, "app.nav.mail")
    # Registered first: the account is kept only once its certificate is trusted.
    d.defer("the mail account", remove_account, d, AGENT_ADDRESS)
    add_account_on_page(d, dovecot, AGENT_ADDRESS, password)
    one(d, "the account in the list, ok", f"//li[span[normalize-space()={literal(AGENT_ADDRESS)}]]"
                                          "/span[@data-state='ok']", timeout=40)
    d.click(one(d, "the sync button", f"//button[normalize-space()={literal(text('mail.inbox.sync'))}]"))
    one(d, "the message in the inbox", f"//button[contains(@class, 'mail-row-open')]"
                                       f"[span[normalize-space()={literal(LISTED_SUBJECT)}]]", timeout=60)
    status = runtime_status(d)
    asked_before = status["settings"]["toolApproval"]
    kind, _ = d.invoke("runtime_call", {"method": "setToolApproval", "params": {"toolApproval": "ask"}})
    expect(kind == "ok", "the tool approval couldn't be set")
    d.defer("the tool approval", d.invoke, "runtime_call",
            {"method": "setToolApproval", "params": {"toolApproval": asked_before}})
    open_page(d, "app.nav.chat")

    def korean(message):
        say_in_korean(telegram, message)

    korean("/new")
    start = telegram.control("log")["next"]
    korean("Please list my mail.")
    tool = wait_for("the agent's question in Korean", lambda: telegram_asks(
        telegram, start, ko_tool_question("mail_list")), timeout=120)[0]
    press(telegram, tool, ko("gateway.choice.accept"))
    consent = wait_for("the mail server's consent in Korean", lambda: telegram_asks(
        telegram, start, ko("gateway.ask.mail").split("\n")[0]), timeout=120)[0]
    expect(plain(consent["params"]["text"]) == ko("gateway.ask.mail"), f"the consent reads {consent['params']!r}")
    press(telegram, consent, ko("gateway.choice.accept"))
    wait_for("the list in the chat", lambda: [r for r in telegram.control("log", since=start)["requests"]
                                              if r["method"] in ("sendMessage", "editMessageText")
                                              and LISTED_SUBJECT in plain(r["params"].get("text", ""))], timeout=120)
    expect(ko("gateway.onComputer") not in telegram.chat_texts() and text("gateway.onComputer") not in
           telegram.chat_texts(), "the chat was sent to the computer although it answered")

    start = telegram.control("log")["next"]
    korean(f"Now send mail to {RECIPIENT} from {AGENT_ADDRESS} about the tour.")
    tool = wait_for("the agent's question about the send", lambda: telegram_asks(
        telegram, start, ko_tool_question("mail_send")), timeout=120)[0]
    press(telegram, tool, ko("gateway.choice.accept"))
    wait_for("the chat sent to the computer", lambda: ko("gateway.onComputer") in telegram.chat_texts(), timeout=120)
    name = "Telegram · " + PERSON_SHOWN
    entry = f"//button[contains(@class, 'chat-thread')][@title={literal(name)}]"
    one(d, "the chat's conversation in the open window's list, marked as waiting",
        f"{entry}[.//span[normalize-space()={literal(text('chat.list.needsYou'))}]]", timeout=30)
    wait_for("the tray to offer the question", lambda: text("tray.waiting") in [l for _, l, _ in tray_menu()],
             timeout=30)
    click_tray_item(text("tray.waiting"))
    sending = f"//section[contains(concat(' ', @class, ' '), ' approval ')][h2[normalize-space()={literal(text('chat.mail.sendTitle'))}]]"
    one(d, "the send's card in the conversation", sending, timeout=30)
    one(d, "the conversation's name as its title", f"//h1[normalize-space()={literal(name)}]")
    shoot(d, artifacts, "chat-waiting-from-telegram.png")
    d.click(one(d, "the card's deny button", f"{sending}//button[normalize-space()={literal(text('chat.approval.deny'))}]"))
    wait_for("the tray's offer to go", lambda: text("tray.waiting") not in [l for _, l, _ in tray_menu()], timeout=60)


def search_from_chat(telegram, service, web, words, on_first_question=None):
    """Asks for a search from the chat, allowing what the chat is asked
    before the search tool runs (`on_first_question()` is called before the
    first is answered); the tools the turn's model request offered, the
    searches that reached the search service, and what the chat was asked,
    in order ("tool": whether the search tool may run, "consent": the web
    tool's own question about the search service)."""
    start = telegram.control("log")["next"]
    asked_before, searched_before = len(service.requests()), len(web.requests())
    telegram.say(words)
    tool = text("gateway.ask.tool").replace("{server}", text("gateway.part.web")).replace("{tool}", text("chat.tools.web.search"))
    consent = text("gateway.ask.web").replace("{service}", "DuckDuckGo")
    answered = set()
    asked = []

    def replied():
        for kind, wanted in (("tool", tool), ("consent", consent)):
            for question in telegram_asks(telegram, start, wanted):
                key = json.dumps(question["params"], sort_keys=True)
                if key not in answered:
                    if not answered and on_first_question:
                        on_first_question()
                    answered.add(key)
                    asked.append(kind)
                    press(telegram, question, text("gateway.choice.accept"))
        return [r for r in telegram.control("log", since=start)["requests"]
                if r["method"] in ("sendMessage", "editMessageText")
                and ("The tool said: " in plain(r["params"].get("text", "")) or
                     FAKE_REPLY in plain(r["params"].get("text", "")))]
    wait_for("the reply in the chat", replied, timeout=120, interval=1)
    _, tools = turn_sandbox(service, asked_before)
    return tools, web.searches(searched_before), asked


def open_telegram_conversation(d, lang):
    d.click(one(d, "the conversation page", f"//nav//button[normalize-space()={literal(text_in('app.nav.chat', lang))}]"))
    d.click(one(d, "the chat's conversation in the list",
                f"//button[contains(@class, 'chat-thread')][@title={literal('Telegram · ' + PERSON_SHOWN)}]",
                timeout=30))
    open_permissions(d)


def shoot_conversation_in_korean(d, artifacts, name):
    """The chat's conversation with its permissions open, shown in Korean;
    then back in English, as it was."""
    choose_language(d, "ko")
    try:
        open_telegram_conversation(d, "ko")
        shoot(d, artifacts, name)
    finally:
        choose_language(d, "en")
    open_telegram_conversation(d, "en")


def check_telegram_search_follows_go_online(d, service, web, telegram, artifacts):
    """A chat's conversation that the window holds open too: once "Go online"
    is off for it in the window, the chat's next search isn't offered the web
    tools and reaches no search service; back on the defaults ("Use the
    defaults"), the chat's search goes out again."""
    use_fake_model(d, service)
    telegram.say("/new")
    first = "Please search for tide tables at the harbour"
    tools, searches, _ = search_from_chat(telegram, service, web, first)
    expect(offers_web(tools) and len(searches) == 1, f"on the defaults the chat searched {searches!r}")

    # The window opens the chat's conversation, and so holds it at the agent too.
    open_page(d, "app.nav.chat")
    d.click(one(d, "the chat's conversation in the list",
                f"//button[contains(@class, 'chat-thread')][@title={literal('Telegram · ' + PERSON_SHOWN)}]",
                timeout=30))
    one(d, "the chat's search in the conversation",
        f"//*[@data-testid='user-message'][contains(normalize-space(), {literal(first)})]", timeout=60)
    reply(d, "")
    bound = telegram_threads(d)
    expect(len(bound) == 1, f"{len(bound)} conversations are bound to Telegram")
    thread = bound[0]
    d.defer("the conversation's own permissions", d.invoke, "runtime_call",
            {"method": "setChatPermissions", "params": {"threadId": thread, "permissions": None}})
    open_permissions(d)
    set_switch(d, "online", False)
    wait_for("going offline saved", lambda: (own_permissions(d, thread) or {}).get("online") is False)
    shoot(d, artifacts, "telegram-conversation-offline-en.png")
    shoot_conversation_in_korean(d, artifacts, "telegram-conversation-offline-ko.png")

    tools, searches, _ = search_from_chat(telegram, service, web, "Please search for tide tables once more")
    expect(not offers_web(tools), f"offline, the chat's model was offered {sorted(t for t in tools if t)!r}")
    expect(not searches, f"offline, the chat's search reached the service: {searches!r}")

    open_permissions(d)
    d.click(one(d, "the button back to the defaults",
                f"{PERMISSIONS}//button[normalize-space()={literal(text('chat.permissions.useDefaults'))}]"))
    wait_for("the conversation back on the defaults", lambda: own_permissions(d, thread) is None)
    tools, searches, _ = search_from_chat(telegram, service, web, "Please search for tide tables on the defaults")
    expect(offers_web(tools) and len(searches) == 1, f"back on the defaults the chat searched {searches!r}")


def telegram_checks(service, web, telegram, artifacts):
    """The Telegram chat's checks, bound to the fake model, the fake web
    origin, the fake Bot API and the artifact folder, in their order."""
    return [bind(check_telegram_chat_pairs, telegram), bind(check_telegram_status_says_why, telegram, artifacts),
            bind(check_telegram_question_answered, service, telegram),
            bind(check_desktop_conversation_continues_in_telegram, service, web, telegram, artifacts),
            bind(check_telegram_file_kept_in_inbox, service, telegram),
            bind(check_telegram_web_consent_in_korean, service, telegram),
            bind(check_telegram_search_follows_go_online, service, web, telegram, artifacts),
            bind(check_telegram_mail_questions, service, telegram, artifacts)]


# ---- a Slack DM against the fake Slack app --------------------------------------

FAKE_SLACK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fixtures", "fake-slack.py")
SLACK_TOKENS = {"app": "xapp-1-AE2E-" + secrets.token_hex(8), "bot": "xoxb-e2e-" + secrets.token_hex(8)}
SLACK_BOT = "@zqv"        # the fake's bot user
SLACK_TEAM = "T1"         # the fake's workspace
SLACK_PERSON = "UE2E1"
SLACK_PERSON_SHOWN = "Ann"  # the fake's users.info names everybody Ann
SLACK_DM = "DE2E1"          # a "D" channel is a direct message
SLACK_QUESTION = "An unhurried question from Slack: what does the fake model say?"


class FakeSlack(LoopbackFixture):
    """fake-slack.py on a free loopback port: its Web API, file host and
    socket; the app reaches it through ZQV_TEST_SLACK_API and
    ZQV_TEST_SLACK_FILES (set before the app starts: the gateway inherits them)."""

    def __init__(self):
        super().__init__("the fake Slack app", FAKE_SLACK)
        self.env = {"ZQV_TEST_SLACK_API": self.origin, "ZQV_TEST_SLACK_FILES": self.origin}
        self.next_ts = 1

    def control(self, route, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(f"{self.origin}/control/{route}", data=data,
                                         method="POST" if data else "GET")
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.load(reply)

    def requests(self, since=0):
        """The Web API calls and downloads the app made, from the `since`-th on."""
        return self.control("log")["requests"][since:]

    def calls(self, method, since=0):
        return [r for r in self.requests(since) if r["path"] == "/api/" + method]

    def slash(self, command_text):
        """"/zqv COMMAND_TEXT" typed by the person in their DM."""
        self.control("event", {"type": "slash_commands", "payload": {
            "command": "/zqv", "text": command_text, "channel_id": SLACK_DM, "user_id": SLACK_PERSON,
            "team_id": SLACK_TEAM, "trigger_id": "tr-" + secrets.token_hex(4)}})

    def say(self, message_text):
        """A message from the person in their DM with the bot."""
        ts = f"{1_700_000_000 + self.next_ts}.000100"
        self.next_ts += 1
        self.control("event", {"type": "events_api", "payload": {"team_id": SLACK_TEAM, "event": {
            "type": "message", "channel_type": "im", "user": SLACK_PERSON, "channel": SLACK_DM, "ts": ts,
            "text": message_text}}})

    def dm_texts(self, since=0):
        """What the bot posted or edited in the DM, as a person reads it."""
        return [html.unescape(r["params"].get("text", "")) for r in self.requests(since)
                if r["path"] in ("/api/chat.postMessage", "/api/chat.update")
                and r["params"].get("channel") == SLACK_DM]

    def stop(self, log_path=None):
        """Ends the fake, keeping what the app asked of it in `log_path`."""
        if log_path:
            try:
                with open(log_path, "w") as f:
                    json.dump(self.requests(), f, indent=1)
            except OSError:
                pass
        super().stop()


def slack_section(d, xpath):
    return one(d, "the Slack section", f"//section[h2='Slack']{xpath}")


def slack_token_field(d, label_key):
    return slack_section(d, f"//input[@id=//section[h2='Slack']//label[normalize-space()="
                            f"{literal(text(label_key))}]/@for]")


def slack_threads(d):
    return [thread for thread, channels in links(d)["bound"].items() if "slack" in channels]


def check_slack_dm_pairs(d, slack):
    """The app and bot tokens connect as the fake's bot, each on its own
    calls; "/zqv pair CODE" from the DM asks on the computer and, once
    accepted, the DM hears the confirm and done notices."""
    open_chats(d)
    before = len(slack.requests())
    for key, token in (("chats.appToken", SLACK_TOKENS["app"]), ("chats.botToken", SLACK_TOKENS["bot"])):
        field = slack_token_field(d, key)
        d.replace_text(field, token)
    d.press(slack_section(d, f"//button[normalize-space()={literal(text('chats.saveToken'))}]"))
    accept_dialog(text("confirm.channel.title").replace("{channel}", "Slack"))
    connected = text("chats.status.connected").replace("{bot}", SLACK_BOT)
    wait_for("the status to show the fake's bot", lambda: d.text(
        slack_section(d, "//p[@data-channel='slack']")) == connected, timeout=30)
    calls = slack.requests(before)
    opened = [r for r in calls if r["path"] == "/api/apps.connections.open"]
    expect(opened and all(r["auth"] == "Bearer " + SLACK_TOKENS["app"] for r in opened),
           f"the socket was opened with {opened!r}")
    expect(all(r["auth"] == "Bearer " + SLACK_TOKENS["bot"] for r in calls if r not in opened),
           "a Web API call carried another token than the bot's")
    expect(slack.control("log")["sockets"] >= 1, "the app never opened the socket")

    d.press(slack_section(d, f"//button[normalize-space()={literal(text('chats.pair'))}]"))
    command = d.text(slack_section(d, "//code[contains(@class, 'chats-command')]"))
    code = command.removeprefix("/zqv pair ")
    expect(command.startswith("/zqv pair ") and code, f"the pairing command is {command!r}")

    asked = len(slack.requests())
    slack.slash(command.removeprefix("/zqv "))
    accept_dialog(text("confirm.pairing.title").replace("{name}", SLACK_PERSON_SHOWN).replace("{channel}", "Slack"))
    wanted = [text("gateway.pair.confirm"), text("gateway.pair.done")]
    wait_for("the confirm and done notices in the DM",
             lambda: all(w in slack.dm_texts(asked) for w in wanted), timeout=30)
    slack_section(d, f"//ul[contains(@class, 'chats-owners')]//span[normalize-space()={literal(SLACK_PERSON_SHOWN)}]")


def check_slack_question_answered(d, service, slack):
    """A question from the paired DM: a progress message shows, the real
    agent asks the fake model, and the answer takes the progress message's
    place; the conversation is bound to Slack."""
    use_fake_model(d, service)
    before = len(slack.requests())
    asked_before = len(service.requests())
    slack.say(SLACK_QUESTION)

    def answer():
        return [r for r in slack.requests(before) if r["path"] in ("/api/chat.postMessage", "/api/chat.update")
                and FAKE_REPLY in html.unescape(r["params"].get("text", ""))]
    final = wait_for("the answer in the DM", answer, timeout=120)[-1]
    # The first message in the DM is the progress one ("…" or the agent's status).
    progress = [r for r in slack.calls("chat.postMessage", before) if r["params"].get("channel") == SLACK_DM]
    expect(progress and FAKE_REPLY not in progress[0]["params"].get("text", ""),
           f"no progress message before the answer: {slack.requests(before)!r}")
    expect(final["path"] == "/api/chat.update" and final["params"]["channel"] == SLACK_DM
           and final["params"]["ts"] == progress[0].get("reply", {}).get("ts"),
           f"the answer did not replace the progress message: {final!r}")
    blocks = json.loads(final["params"].get("blocks", "[]"))
    expect(blocks and blocks[0].get("type") == "markdown" and FAKE_REPLY in blocks[0].get("text", ""),
           f"the answer's blocks are {blocks!r}")
    asked = service.model_requests(asked_before)
    expect(asked and SLACK_QUESTION in json.dumps(asked[-1]["body"]["input"]), "the question never reached the model")

    threads = wait_for("a conversation bound to Slack", lambda: slack_threads(d))
    expect(len(threads) == 1, f"{len(threads)} conversations are bound to Slack")


def slack_checks(service, slack):
    """The Slack DM's checks, bound to the fake model and the fake Slack app, in their order."""
    return [bind(check_slack_dm_pairs, slack), bind(check_slack_question_answered, service, slack)]
