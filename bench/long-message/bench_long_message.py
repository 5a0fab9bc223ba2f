#!/usr/bin/env python3
"""Typing and opening beside a long message, through the real window. Run
inside scripts/e2e-session (see bench_long_message.in).

    bench_long_message.py <path/to/quorlin> [runs] [sizes in kB, e.g. 100,1000]

For each size, in one app on a fresh home with the fake model service: ten
short conversations first, then one whose first message is that long (a
pasted log). Before and after the long one is sent, in the same run, it
prints:
  - each key's time to land: from the key sent through the window's
    automation until the page has drawn the frame after it, for 30 keys
    typed one at a time in a new conversation's message box and in a short
    conversation's, and, once sent, in the long one's; the median and the
    95th percentile (goal: with the long message, within 10 ms of the same
    without it at the 95th percentile);
  - opening from the list: the time from the click until the conversation's
    first message shows and until it is open for a new message, the long one
    and a short one in turn (goal: the long one open within 1 s), and each
    opened first after a start of the app, when the agent reads it afresh.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
sys.path.insert(0, SCRIPTS)
from e2e_agent import FAKE_REPLY, FakeModelService, button, literal, one, open_page, use_fake_model  # noqa: E402
from e2e_driver import Driver, element_id, wait_for  # noqa: E402

SHORT = 10  # short conversations in the list
KEYS = "What does the log say at noon?"  # 30 keys
BOX = "//*[@data-testid='composer-input']"
SEND = "//*[@data-testid='composer-send' and not(@disabled)]"
OPENING = "Opening the conversation…"  # chat.opening in locales/en.json


def short_question(n):
    return f"Short question {n}"


def long_message(kb):
    """A pasted log of about `kb` kB: its first line, then many."""
    first = f"A pasted log of {kb} kB"
    lines = [first]
    size = len(first)
    n = 0
    while size < kb * 1000:
        line = f"{n:07d} 12:00:{n % 60:02d} the service answered GET /items/{n} in {n % 97} ms"
        lines.append(line)
        size += len(line) + 1
        n += 1
    return first, "\n".join(lines)


def replies(d):
    return len(d.find(f"//*[@data-testid='agent-message' and normalize-space()={literal(FAKE_REPLY)}]"))


def send(d, message, paste=False):
    """Sends `message` in the conversation shown and waits for its reply."""
    before = replies(d)
    box = one(d, "the message box", BOX)
    if paste:
        d.paste_text(box, message)
    else:
        d.type(box, message)
    d.click(one(d, "the send button", SEND))
    wait_for("the reply", lambda: replies(d) > before, timeout=300, interval=0.25)
    one(d, "the send button back", f"//*[@data-testid='composer-send']", timeout=120)


def list_entry(d, title_start):
    return one(d, f"the conversation {title_start!r} in the list",
               f"//nav//button[contains(@class, 'chat-thread')][starts-with(@title, {literal(title_start)})]")


# Answers once the page has drawn the frame after the key: the box's length then.
DRAWN = """
const done = arguments[arguments.length - 1], field = arguments[0];
requestAnimationFrame(() => setTimeout(() => done(field.value.length), 0));
"""


def key_times(d):
    """Each key's seconds from being sent until the frame after it is drawn."""
    box = one(d, "the message box", BOX)
    d.click(box)
    times = []
    for n, key in enumerate(KEYS, 1):
        started = time.perf_counter()
        d.call("POST", f"/element/{element_id(box)}/value", {"text": key})
        wait_for("the key in the box", lambda: d.call("POST", "/execute/async", {"script": DRAWN, "args": [box]}) >= n,
                 timeout=120, interval=0)
        times.append(time.perf_counter() - started)
    typed = d.call("GET", f"/element/{element_id(box)}/property/value")
    if typed != KEYS:
        raise RuntimeError(f"the box holds {typed!r}, not every key typed")
    d.type(box, "\ue009a\ue000\ue003")  # Ctrl+A, release, Backspace
    wait_for("the box emptied", lambda: d.call("GET", f"/element/{element_id(box)}/property/value") == "")
    return times


# Installed before the click on a conversation in the list: when its first
# message first shows and when it stops opening, in the page's ms.
WATCH = """
const first = arguments[0], opening = arguments[1];
const seen = window.__benchOpen = {};
document.addEventListener('click', () => {
  seen.clicked = performance.now();
  const frame = () => {
    const now = performance.now();
    if (seen.drawn === undefined &&
        [...document.querySelectorAll('[data-testid="user-message"]')].some((e) => e.textContent.startsWith(first)))
      seen.drawn = now;
    if (seen.drawn !== undefined &&
        ![...document.querySelectorAll('.chat-progress')].some((e) => e.textContent.trim() === opening))
      seen.open = now;
    if (seen.open === undefined) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}, { capture: true, once: true });
"""


def opening(d, title_start, first):
    """Seconds from the click on the conversation until its first message
    shows, and until it is open."""
    entry = list_entry(d, title_start)
    d.script(WATCH, first, OPENING)
    d.click(entry)
    seen = wait_for("the conversation to open",
                    lambda: (lambda s: s if s and "open" in s else None)(d.script("return window.__benchOpen")),
                    timeout=120, interval=0.1)
    return (seen["drawn"] - seen["clicked"]) / 1000, (seen["open"] - seen["clicked"]) / 1000


def ms(values):
    return f"{statistics.median(values) * 1000:.0f} ms"


def p95(values):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, round(0.95 * (len(ordered) - 1)))]


def one_size(app, service, kb, runs, artifacts):
    first, message = long_message(kb)
    with tempfile.TemporaryDirectory() as home:
        os.environ["ZQV_HOME"] = home
        d = Driver(app, os.path.join(artifacts, f"app-{kb}.log"))
        try:
            d.start_app()
            use_fake_model(d, service)
            open_page(d, "app.nav.chat")
            for n in range(SHORT):
                d.click(button(d, "chat.list.new"))
                send(d, short_question(n))

            def typing():
                d.click(button(d, "chat.list.new"))
                drafted = key_times(d)
                opening(d, short_question(0), short_question(0))
                in_short = key_times(d)
                return drafted, in_short

            typed = {"without": [], "with": []}
            for _ in range(runs):
                typed["without"].append(typing())
            d.click(button(d, "chat.list.new"))
            started = time.monotonic()
            send(d, message, paste=True)
            sent_in = time.monotonic() - started
            in_long = []
            for _ in range(runs):
                typed["with"].append(typing())
                opening(d, first, first)
                in_long += key_times(d)

            opened = {"long": [], "short": []}
            for _ in range(runs):
                opened["short"].append(opening(d, short_question(1), short_question(1)))
                opened["long"].append(opening(d, first, first))
            # After a start of the app, the agent reads the conversation afresh.
            cold = {"long": [], "short": []}
            for _ in range(runs):
                for which, title in (("long", first), ("short", short_question(2))):
                    d.close()
                    d = Driver(app, os.path.join(artifacts, f"app-{kb}.log"))
                    d.start_app()
                    open_page(d, "app.nav.chat")
                    list_entry(d, title)
                    time.sleep(3.0)  # the agent has answered the list and started its tools: it is idle
                    cold[which].append(opening(d, title, title))
        finally:
            d.close()
            del os.environ["ZQV_HOME"]

    def keys(label, times):
        return f"{label} median {ms(times)}, 95th percentile {p95(times) * 1000:.0f} ms"

    for case in ("without", "with"):
        drafted = [t for run in typed[case] for t in run[0]]
        in_short = [t for run in typed[case] for t in run[1]]
        print(f"long message: {kb:,} kB, {case} it, {runs} x {len(KEYS)} keys, each key until drawn: "
              f"{keys('in a new conversation', drafted)}; {keys('in a short one', in_short)}", flush=True)
    print(f"long message: {kb:,} kB, keys in its own conversation: {keys('', in_long).strip()}; "
          f"sent and answered in {sent_in:.1f} s", flush=True)
    without = p95([t for run in typed["without"] for part in run for t in part])
    with_it = p95([t for run in typed["with"] for part in run for t in part])
    print(f"long message: {kb:,} kB, keys' 95th percentile with it {with_it * 1000:.0f} ms, without "
          f"{without * 1000:.0f} ms: {(with_it - without) * 1000:+.0f} ms (goal: within 10 ms)", flush=True)
    for which in ("long", "short"):
        seen = opened[which]
        print(f"long message: {kb:,} kB, the {which} conversation opened from the list, median of {runs}: "
              f"first message shown {ms([s for s, _ in seen])}, open {ms([o for _, o in seen])} "
              f"(runs: {', '.join(f'{o:.2f}' for _, o in seen)} s)"
              + (" (goal: open within 1 s)" if which == "long" else ""), flush=True)
    for which in ("long", "short"):
        seen = cold[which]
        print(f"long message: {kb:,} kB, the {which} conversation opened first after a start of the app, median "
              f"of {runs}: first message shown {ms([s for s, _ in seen])}, open {ms([o for _, o in seen])} "
              f"(runs: {', '.join(f'{o:.2f}' for _, o in seen)} s)", flush=True)


def main():
    app = os.path.realpath(sys.argv[1])
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    sizes = [int(s) for s in sys.argv[3].split(",")] if len(sys.argv) > 3 else [100, 1000]
    # A window manager, for the confirmation the model's address asks for.
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    service = FakeModelService()
    try:
        with tempfile.TemporaryDirectory() as artifacts:
            for kb in sizes:
                one_size(app, service, kb, runs, artifacts)
    finally:
        service.stop()
        wm.terminate()


if __name__ == "__main__":
    main()
