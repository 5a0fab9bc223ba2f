#!/usr/bin/env python3
"""A long, fast reply through the real window: 20,000 numbered words at 500
a second from the fake model service, through the shim and the real agent to
the page, and Stop pressed after 30 s of it. Run inside scripts/e2e-session
(see bench_chat_stream.in).

    bench_chat_stream.py <path/to/quorlin> [words] [rate] [stop after, s]

Prints how far the page fell behind the stream (the time since the model
sent the last word the page showed, at each frame), the CPU the page's web
process (the app's child WebKitWebProcess, its utime and stime over the
stream's span) and the app used per second of stream, the app's own
processor time per streamed word and each of its threads' part of it, the
agent's processor time per streamed word, and
the times from Stop to the model's socket closing and to "Stopped." on the
page. Goals: the page within 60 ms of the words that reached it at the 95th
percentile and 100 ms at most, never more than 250 ms behind the model; its
web process at most 0.3 of a core at a local model's rate (bench_chat_stream
3000 80); the socket closed within 1 s of Stop.

The longest moment in which no word reached the page is looked at as well:
the frames the page drew and the ticks its 10 ms timer made in it, and whose
it was, the app's or the machine's, from the app's threads and the machine's
processor times sampled all through the stream (stall_watch.py); when it is
longer than 250 ms, the samples around it are printed too.
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))
from e2e_agent import FakeModelService  # noqa: E402
from e2e_driver import Driver  # noqa: E402
from e2e_stream import stream_and_stop  # noqa: E402
from stall_watch import StallWatch  # noqa: E402

# A moment without words longer than this gets its samples printed.
SHOWN_GAP = 0.25


def main():
    app = os.path.realpath(sys.argv[1])
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 20000
    rate = float(sys.argv[3]) if len(sys.argv) > 3 else 500.0
    stop_after = float(sys.argv[4]) if len(sys.argv) > 4 else 30.0
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    service = FakeModelService()
    driver = None
    with tempfile.TemporaryDirectory() as tmp:
        try:
            driver = Driver(app, os.path.join(tmp, "app.log"))
            driver.start_app()
            seen = stream_and_stop(driver, service, count, rate, stop_after, watch=StallWatch)
            report(seen, count, rate, stop_after)
            report_own_cost(seen, rate)
            report_worst_gap(seen)
        finally:
            service.stop()
            try:
                if driver:
                    driver.close()
            except OSError:  # a page that never caught up may not answer the driver's goodbye
                driver.process.kill()
            wm.terminate()


def report(seen, count, rate, stop_after):
    print(f"chat-stream: {count} words at {rate:.0f}/s, Stop after {stop_after:.0f} s; "
          f"{seen['sent']} words sent, {len(seen['lags'])} frames shown")
    for label, series, goal in (("the words that reached it", seen["lags"], "95th percentile 60 ms, max 100 ms"),
                                ("the model", seen["behind_model"], "max 250 ms")):
        lags = sorted(lag for _, lag in series) or [float("nan")]
        worst = max(series, key=lambda pair: pair[1], default=(float("nan"), 0))
        print(f"chat-stream: page behind {label}: max {lags[-1] * 1000:.0f} ms ({worst[0]:.1f} s in), "
              f"95th percentile {lags[int(len(lags) * 0.95)] * 1000:.0f} ms, "
              f"median {statistics.median(lags) * 1000:.0f} ms (goal: {goal})")
    print("chat-stream: CPU per second of stream: " +
          ", ".join(f"{name} {share * 100:.0f} %" for name, share in seen["cpu"].items()))
    web = [(name, share) for name, share in seen["cpu"].items() if name.startswith("web ") and "thread" not in name]
    print("chat-stream: the page's web process used " +
          ", ".join(f"{share:.2f} of a core ({name})" for name, share in web) +
          f" per second of stream at {rate:.0f} words a second (goal at a local model's rate: at most 0.30)")

    def ms(seconds, never):
        return never if seconds is None else f"{seconds * 1000:.0f} ms"

    print(f"chat-stream: Stop to the model's socket closing: {ms(seen['stop_to_close'], 'never (the reply ran to its end)')} "
          f"(goal: 1000 ms); to \"Stopped.\" on the page: {ms(seen['stop_to_shown'], 'not within 60 s')}; "
          f"the click took {ms(seen['click'], 'longer than the driver waits (30 s)')}")


def report_own_cost(seen, rate):
    """The app's processor time per word that reached the page, and its threads' parts of it."""
    words = seen["words_measured"]
    if words <= 0:
        print("chat-stream: no word reached the page while the app's processor time was measured")
        return
    span = seen["measured"][1] - seen["measured"][0]
    per_word = seen["cpu"]["app"] * span * 1000 / words
    use = seen["watched"].use(*seen["measured"])
    parts = ""
    if use:
        threads = sorted(use["threads"].items(), key=lambda item: -item[1]["ran"])
        parts = "; its threads per word: " + ", ".join(
            f"{seen['watched'].label(tid)} {t['ran'] * 1000 / words:.3f} ms" for tid, t in threads[:5] if t["ran"] > 0)
    print(f"chat-stream: the app's own process used {per_word:.3f} ms of processor time per streamed word "
          f"({words} words in {span:.1f} s at {rate:.0f} words a second, {seen['cpu']['app']:.2f} of a core){parts}")
    for name, share in seen["cpu"].items():
        if name.startswith("agent "):
            print(f"chat-stream: the agent ({name[6:]}) used {share * span * 1000 / words:.3f} ms of processor time "
                  f"per streamed word ({share:.2f} of a core)")


def longest_gap(times, start, end):
    """(from, until) of the longest stretch between `start`, the times in
    `times` and `end`."""
    marks = [start] + sorted(t for t in times if start < t < end) + [end]
    return max(zip(marks, marks[1:]), key=lambda pair: pair[1] - pair[0])


def report_worst_gap(seen):
    """The longest moment in which no word reached the page, while it streamed, and whose it was."""
    arrivals = [at for at, _ in seen["arrived"]]
    if len(arrivals) < 2:
        return
    # From the first word on: the stream's start is the agent's and the model's.
    start, end = longest_gap(arrivals, arrivals[0], arrivals[-1])
    frames = sum(1 for at, _ in seen["frames"] if start < at < end)
    ticks = [t for t in seen["ticks"] if start <= t <= end]
    tick_start, tick_end = longest_gap(ticks, start, end)
    print(f"chat-stream: the longest moment without a word reaching the page: {(end - start) * 1000:.0f} ms, "
          f"{start - seen['started']:.1f} s into the stream (at {time.strftime('%H:%M:%S', time.localtime(start))}"
          f"{f'{start % 1:.3f}'[1:]}); the page drew {frames} frames in it and its 10 ms timer "
          f"ticked {len(ticks)} times (at most {(tick_end - tick_start) * 1000:.0f} ms apart)")
    if end - start <= SHOWN_GAP:
        print(f"chat-stream: no moment without words was longer than {SHOWN_GAP * 1000:.0f} ms")
        return
    whose, why = seen["watched"].verdict(start, end)
    print(f"chat-stream: that moment was {whose}'s: {why}")
    print("chat-stream: around it, in steps of 50 ms or more from its start (the share of the app's cores busy and "
          "stolen; main: the main thread's state; each thread that ran or waited for a core, in ms):")
    for line in seen["watched"].timeline(start - 0.2, end + 0.2, origin=start):
        print("  " + line)


if __name__ == "__main__":
    main()
