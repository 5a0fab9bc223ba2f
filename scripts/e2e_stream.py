"""A fast reply through the real window, and Stop pressed while it streams;
a slow reply cut off by killing the app, then its conversation opened again.

The fake model service (scripts/fixtures/fake-upstream.py) streams numbered
words ("pace N R": N words at R a second) through the shim and the real
agent to the page. The page keeps a record of the last word it showed at
each frame; the fake notes when its client hung up. Used by e2e_desktop.py
(a short stream, Stop must stop it) and bench/chat-stream (a long one, with
the page's lag and CPU). Standard library only.
"""

import json
import os
import signal
import time

from e2e_agent import button, literal, new_chat_listening, one, open_page, text, use_fake_model
from e2e_attention import choose_language, current_language, nav_button
from e2e_attention import text as text_in
from e2e_driver import Failed, bind, child_processes, expect, is_gone, wait_for
from e2e_pages import shoot

# Each frame, the number of the last word the newest reply shows, with the
# time; the time each word reached the page; the ticks of a 10 ms timer of
# the page's own (a moment without them is one the page's process lost); and
# how often the conversation's view scrolled.
SAMPLER = """
window.__e2eFrames = [];
window.__e2eArrived = [];
window.__e2eTicks = [];
window.__e2eScrolls = 0;
if (!window.__e2eScrollsCounted) {
  window.__e2eScrollsCounted = true;
  document.querySelector('.chat-stream').addEventListener('scroll', () => window.__e2eScrolls++);
}
if (window.__e2eTicking) clearInterval(window.__e2eTicking);
window.__e2eTicking = setInterval(() => window.__e2eTicks.push(Date.now()), 10);
if (!window.__e2eArrivals) {
  window.__e2eArrivals = true;
  window.zqv.listen('codex://line', (line) => {
    if (!line.includes('item/agentMessage/delta')) return;
    const words = line.match(/w(\\d+)/g);
    if (words) window.__e2eArrived.push([Date.now(), Number(words[words.length - 1].slice(1)), Number(words[0].slice(1))]);
  });
}
const tick = () => {
  const replies = document.querySelectorAll('[data-testid="agent-message"] .markdown');
  const last = replies.length ? replies[replies.length - 1] : null;
  const words = last && last.lastElementChild ? last.lastElementChild.textContent.match(/w(\\d+)/g) : null;
  if (words) window.__e2eFrames.push([Date.now(), Number(words[words.length - 1].slice(1))]);
  if (window.__e2eSampling) requestAnimationFrame(tick);
};
window.__e2eSampling = true;
requestAnimationFrame(tick);
"""

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(path):
    """User and system time a process (/proc/PID) or thread (/proc/PID/task/TID) has used so far."""
    with open(f"{path}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS



def stream_ends(service):
    """The fake's notes on its paced streams, oldest first."""
    path = service.log_path + ".streams"
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [json.loads(line) for line in f if line.strip()]


def note_shown(d, key, lang="en"):
    """The conversation's note with this catalog text, in `lang`."""
    return d.find(f"//p[contains(concat(' ', @class, ' '), ' item-note ') and "
                  f"normalize-space()={literal(text_in(key, lang))}]")


def stopped_shown(d):
    return note_shown(d, "chat.note.stopped")


def lags(frames, sent_at):
    """How far the page was behind at each frame: (seconds since the first
    frame, how long the first word it had not shown yet had waited), with
    `sent_at(n)` the time word n became available (None: unknown)."""
    out = []
    for (_, shown_before), (at, _) in zip(frames, frames[1:]):
        waited = sent_at(shown_before + 1)
        if waited is not None:
            out.append(((at - frames[0][0]) / 1000, max(0.0, at / 1000 - waited)))
    return out


def arrival_times(arrived):
    """When each word reached the page: word n by the first delta that held it
    (a delta may hold several: the shim joins those that come fast)."""
    times = {}
    for at, last, first in arrived:
        for word in range(first, last + 1):
            times.setdefault(word, at / 1000)
    return times


def last_word_by(arrived, moment):
    """The number of the last word that had reached the page by `moment` (-1: none)."""
    return max((word for at, word, _ in arrived if at / 1000 <= moment), default=-1)


def stream_and_stop(d, service, count, rate, stop_after, watch=None):
    """Streams `count` words at `rate` a second and presses Stop after
    `stop_after` seconds of it. `watch(app_pid)`, when given, starts
    something that watches the app from before the stream until after Stop,
    and gives it with stop(). Gives what happened, times in seconds, None for
    what never happened:
      lags          per frame until Stop, the page behind the words that reached it
      behind_model  the same, behind the words the model sent
      cpu           per second of stream: the app, each web process and its main thread, the agent
      words_measured the words that reached the page while the CPU was measured
      stop_to_close Stop pressed until the fake saw its client hang up
      stop_to_shown until "Stopped." showed on the page
      click         how long the click on Stop took
      sent          the words the model sent
      measured      (from, until) the CPU was measured
      started, pressed  when the stream started and when Stop was pressed
      arrived, frames, ticks  the page's records until Stop: (time, word)
                    for each delta and each frame, and its 10 ms timer's times
      scrolls       how many times the conversation's view scrolled, until the record was read
      watched       what `watch` gave, stopped"""
    use_fake_model(d, service)
    new_chat_listening(d)
    app = d.app_pid()
    watched = watch(app) if watch else None
    streams_before = len(stream_ends(service))
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), f"pace {count} {rate}")
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    # Found while the page is still quiet: the press is what is measured.
    stop = button(d, "chat.composer.stop")
    started = wait_for("the paced stream to start",
                       lambda: [e for e in stream_ends(service)[streams_before:] if e["event"] == "started"],
                       timeout=120)[0]["at"]
    d.script(SAMPLER)
    # Each process, the main thread of each web process (scripts, layout), and the agent.
    paths = {"app": f"/proc/{app}"}
    for pid in child_processes(app, "codex"):
        paths[f"agent {pid}"] = f"/proc/{pid}"
    for pid in child_processes(app, "WebKitWebProcess"):
        paths[f"web {pid}"] = f"/proc/{pid}"
        paths[f"web {pid} main thread"] = f"/proc/{pid}/task/{pid}"
    cpu_before = {name: cpu_seconds(path) for name, path in paths.items()}
    measured_from = time.time()
    time.sleep(max(0.0, started + stop_after - time.time()))
    measured_until = time.time()
    cpu = {name: (cpu_seconds(path) - cpu_before[name]) / (measured_until - measured_from)
           for name, path in paths.items()}

    pressed = time.time()
    try:
        d.click(stop)
        clicked = time.time() - pressed
    except (Failed, OSError):  # a page too busy to take the click within the driver's time
        clicked = None
    end = wait_for("the fake to see the stream end",
                   lambda: [e for e in stream_ends(service)[streams_before:] if e["event"] != "started"],
                   timeout=count / rate + 60)[0]
    try:
        wait_for("Stopped. on the page", lambda: stopped_shown(d), timeout=60, interval=0.02)
        shown = time.time() - pressed
    except (Failed, OSError):
        shown = None
    # A page that fell behind answers once it has caught up, if ever.
    try:
        frames, arrived, ticks, scrolls = wait_for("the page's record of its frames",
                                                   lambda: d.script("window.__e2eSampling = false;"
                                                                    "clearInterval(window.__e2eTicking);"
                                                                    "return [window.__e2eFrames, window.__e2eArrived,"
                                                                    " window.__e2eTicks, window.__e2eScrolls];"),
                                                   timeout=120)
    except Failed:
        frames, arrived, ticks, scrolls = [], [], [], 0
    if watched:
        watched.stop()
    frames = [f for f in frames if f[0] / 1000 <= pressed]
    reached = arrival_times(arrived)
    return {
        "lags": lags(frames, reached.get),
        "behind_model": lags(frames, lambda n: started + n / rate),
        "cpu": cpu,
        "words_measured": last_word_by(arrived, measured_until) - last_word_by(arrived, measured_from),
        "measured": (measured_from, measured_until),
        "started": started,
        "pressed": pressed,
        "arrived": [(at / 1000, word) for at, word, _ in arrived if at / 1000 <= pressed],
        "frames": [(at / 1000, word) for at, word in frames],
        "ticks": [at / 1000 for at in ticks if at / 1000 <= pressed],
        "scrolls": scrolls,
        "watched": watched,
        "stop_to_close": end["at"] - pressed if end["event"] == "closed" else None,
        "stop_to_shown": shown,
        "click": clicked,
        "sent": end["sent"],
    }


def check_stop_during_fast_stream(d, service, artifacts):
    """Stop pressed while a reply streams at 500 words a second: the view
    scrolled at most once in two draws, the turn ends as stopped, the
    request to the model is closed long before the reply would have ended,
    and the page still takes clicks afterwards (page-chat-stopped.png shows
    it)."""
    count, rate = 5000, 500.0
    seen = stream_and_stop(d, service, count, rate, stop_after=3.0)
    expect(seen["stop_to_close"] is not None, f"the model's reply ran to its end ({seen['sent']} words)")
    expect(seen["sent"] < count * 0.8, f"the model sent {seen['sent']} of {count} words before its request closed")
    expect(seen["click"] is not None, "the page did not take the click on Stop")
    expect(seen["stop_to_shown"] is not None, "the page never showed that the reply stopped")
    expect(seen["lags"], "the page showed none of the streamed words")
    # The view keeps room below the words and scrolls by it, not at each new
    # line: every scroll has the window paint the whole view.
    draws = sum(1 for (_, before), (_, after) in zip(seen["frames"], seen["frames"][1:]) if after != before)
    expect(seen["scrolls"] <= draws / 2, f"the view scrolled {seen['scrolls']} times in {draws} draws")
    interrupts = [json.loads(line) for line in d.script("return window.__e2eLines")]
    expect(any(m.get("method") == "turn/completed" and m["params"]["turn"]["status"] == "interrupted"
               for m in interrupts), "the agent never reported the turn as interrupted")
    # The composer is usable again.
    one(d, "the message box", "//*[@data-testid='composer-input']")
    button(d, "chat.list.new")
    shoot(d, artifacts, "page-chat-stopped.png")


def check_reply_cut_off_by_a_killed_app(d, service, artifacts):
    """A slow reply streams into the conversation's view, which keeps the
    room between its header and the message box, without "Working…" while
    the words come (chat-streaming.png); the app killed (SIGKILL) while it streams, then started again: its conversation shows the question and says that the reply was
    cut off and its unfinished text not kept (the agent's record keeps only
    the items that had completed), not "Stopped." (chat-cut-off-*.png)."""
    question = "Write slowly: pace 600 10"
    use_fake_model(d, service)
    new_chat_listening(d)
    streams_before = len(stream_ends(service))
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), question)
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    one(d, "a part of the reply", "//*[@data-testid='agent-message'][contains(., 'w5')]", timeout=120)
    # The conversation's view is laid out apart from the page, its size the
    # layout's alone: it still takes the room between its header and the
    # message box, and shows the reply as it streams (chat-streaming.png).
    room, view = d.script("""
      const view = document.querySelector('.chat-stream').getBoundingClientRect();
      const top = document.querySelector('.chat-header').getBoundingClientRect().bottom;
      const bottom = document.querySelector('[data-testid="composer-input"]').getBoundingClientRect().top;
      return [bottom - top, view.height];
    """)
    expect(view >= room * 0.8, f"the conversation's view is {view:.0f} px tall in {room:.0f} px of room")
    in_view, shown = last_block_in_view(d)
    expect(in_view and "w5" in shown, f"the streaming reply's last block is not in view: {shown!r}")
    # The words coming show that it works: no stepping spinner beside them.
    expect(not d.find("//p[contains(@class, 'chat-progress')]"), "\"Working…\" shows while the words come")
    shoot(d, artifacts, "chat-streaming.png")

    app = d.app_pid()
    os.kill(app, signal.SIGKILL)
    wait_for("the killed app to end", lambda: is_gone(app), timeout=20)
    ended = wait_for("the fake to see its client hang up",
                     lambda: [e for e in stream_ends(service)[streams_before:] if e["event"] != "started"],
                     timeout=30)[0]
    expect(ended["event"] == "closed" and ended["sent"] < 600, f"the reply was not cut off: {ended!r}")
    d.end_app()  # the driver's session went with the app
    d.start_app()
    # The list, read from the agent again, names each conversation by its typed text, not by its files.
    titles = wait_for("the conversations listed", lambda: d.script(
        "return [...document.querySelectorAll('.chat-thread-title')].map(t => t.textContent)"), timeout=60)
    expect(not [t for t in titles if "<file" in t or "Attached file" in t], f"the list reads {titles!r}")

    d.click(one(d, "the conversation in the list",
                f"//button[contains(@class, 'chat-thread')][@title={literal(question)}]", timeout=60))
    one(d, "the question", f"//*[@data-testid='user-message' and normalize-space()={literal(question)}]")
    wait_for("the note that the reply was cut off", lambda: note_shown(d, "chat.note.cutOff"), timeout=30)
    expect(not stopped_shown(d), "the conversation says the reply was stopped")
    shoot(d, artifacts, "chat-cut-off-en.png")
    try:
        choose_language(d, "ko")
        d.click(nav_button(d, "app.nav.chat"))
        d.click(one(d, "the conversation in the list",
                    f"//button[contains(@class, 'chat-thread')][@title={literal(question)}]"))
        wait_for("the note in Korean", lambda: note_shown(d, "chat.note.cutOff", "ko"), timeout=30)
        shoot(d, artifacts, "chat-cut-off-ko.png")
    finally:
        if current_language(d) != "en":
            choose_language(d, "en")


def last_block_in_view(d):
    """Whether the newest reply's last block shows inside the conversation's
    scrolled view, and its text."""
    return d.script("""
      const replies = document.querySelectorAll('[data-testid="agent-message"] .markdown');
      const last = replies.length ? replies[replies.length - 1].lastElementChild : null;
      const view = document.querySelector('.chat-stream');
      if (!last || !view) return [false, ''];
      const a = last.getBoundingClientRect(), b = view.getBoundingClientRect();
      return [a.bottom > b.top && a.top < b.bottom, last.textContent];
    """)


def check_long_reply_opened_again(d, service, artifacts):
    """A reply of 20,000 words runs to its end, then its conversation is
    opened again from the list: the page draws such a reply a part per
    frame, and the view follows it to its last word
    (chat-long-reply-opened.png)."""
    count = 20000
    question = f"pace {count} 4000"
    last_word = f"w{count - 1}"
    use_fake_model(d, service)
    open_page(d, "app.nav.chat")
    d.click(button(d, "chat.list.new"))
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), question)
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    one(d, "the turn's end", "//*[@data-testid='composer-send']", timeout=120)
    wait_for("the reply's last word", lambda: last_word in last_block_in_view(d)[1], timeout=30)

    d.click(button(d, "chat.list.new"))
    d.click(one(d, "the conversation in the list",
                f"//button[contains(@class, 'chat-thread')][@title={literal(question)}]", timeout=60))
    in_view, shown = wait_for("the reply's last word, opened again",
                              lambda: (lambda seen: seen if last_word in seen[1] else None)(last_block_in_view(d)),
                              timeout=30)
    expect(in_view, "the reply opened again is not scrolled to its last word")
    shoot(d, artifacts, "chat-long-reply-opened.png")


def check_deeply_nested_reply_drawn(d, service, artifacts):
    """A reply of quotes nested 20,000 deep, as a model stuck on "> " writes
    it, is drawn as deep as the page reads Markdown, the rest as its text,
    and the page goes on: the reader recursed once a level until the
    engine's stack ran out and took the page with it (chat-nested-reply.png)."""
    use_fake_model(d, service)
    open_page(d, "app.nav.chat")
    d.click(button(d, "chat.list.new"))
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), "nest 20000")
    d.click(one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))
    one(d, "the turn's end", "//*[@data-testid='composer-send']", timeout=120)
    wait_for("the reply's last words", lambda: "nested end" in last_block_in_view(d)[1], timeout=30)

    # The words can show before the turn's last draw lays them out in quotes.
    def quotes_deep():
        depth = len(d.find("//*[@data-testid='agent-message']//blockquote[contains(., 'nested end')]"))
        return depth if depth > 1 else None

    depth = wait_for("the reply drawn in quotes", quotes_deep)
    expect(depth <= 32, f"the reply is drawn {depth} quotes deep")
    shoot(d, artifacts, "chat-nested-reply.png")
    d.click(button(d, "chat.list.new"))
    one(d, "the message box of a new conversation", "//*[@data-testid='composer-input']")


def stream_checks(service, artifacts):
    return [bind(check_stop_during_fast_stream, service, artifacts),
            bind(check_reply_cut_off_by_a_killed_app, service, artifacts),
            bind(check_long_reply_opened_again, service, artifacts),
            bind(check_deeply_nested_reply_drawn, service, artifacts)]
