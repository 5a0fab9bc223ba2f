"""End-to-end checks of the Chats page: tokens after a native confirmation,
the started gateway's status, pairing codes, and a conversation kept private."""

import os
import subprocess
import threading

from e2e_agent import accept_dialog, literal, one, text, visible_window_named
from e2e_driver import element_id, expect, wait_for

TOKEN = "123456789:" + "AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr"


def open_chats(d):
    d.click(one(d, "the Chats button", f"//nav//button[normalize-space()={literal(text('app.nav.chats'))}]"))
    one(d, "the Chats page", f"//h1[normalize-space()={literal(text('chats.title'))}]")


def telegram_section(d, xpath):
    return one(d, "the Telegram section", f"//section[h2='Telegram']{xpath}")


def save_token(d, token):
    field = telegram_section(d, f"//input[@type='password']")
    d.call("POST", f"/element/{element_id(field)}/clear", {})
    d.type(field, token)
    d.click(telegram_section(d, f"//button[normalize-space()={literal(text('chats.saveToken'))}]"))


def cancel_dialog(title):
    window = wait_for(f"the dialog {title!r}", lambda: visible_window_named(title), timeout=30)
    subprocess.run(["xdotool", "windowactivate", "--sync", window], check=True, timeout=10)
    subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)  # the focus starts on Cancel
    wait_for(f"the dialog {title!r} to close", lambda: not visible_window_named(title), timeout=10)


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

    d.click(telegram_section(d, f"//button[normalize-space()={literal(text('chats.pair'))}]"))
    command = one(d, "the pairing command", "//code[contains(@class, 'chats-command')]")
    expect(d.text(command).startswith("/start "), f"the pairing command is {d.text(command)!r}")

    # Back to no token: the gateway stops.
    d.click(telegram_section(d, f"//button[normalize-space()={literal(text('chats.removeToken'))}]"))
    wait_for("the token to be removed", lambda: not configured(d))


def check_private_conversation_asks_to_share(d):
    kind, links = d.invoke("gateway_call", {"method": "setPrivate", "params": {"thread": "e2e-thread", "private": True}})
    expect(kind == "ok" and "e2e-thread" in links["private"], f"setPrivate gave {kind} {links!r}")
    # Sharing it again asks first; Cancel keeps it private.
    answer = {}
    call = threading.Thread(target=lambda: answer.update(r=d.invoke(
        "gateway_call", {"method": "setPrivate", "params": {"thread": "e2e-thread", "private": False}})))
    call.start()
    cancel_dialog(text("confirm.shareThread.title").replace("{channel}", ""))
    call.join(timeout=30)
    expect(answer.get("r", (None,))[0] == "err", f"a cancelled share gave {answer!r}")
    kind, links = d.invoke("gateway_call", {"method": "links", "params": {}})
    expect("e2e-thread" in links["private"], "the conversation is no longer private")


def chats_checks():
    return [check_chat_token_and_pairing, check_private_conversation_asks_to_share]
