#!/usr/bin/env python3
"""What the Responses shim adds to a streamed reply. The same reply is fetched
directly from the fake upstream and through the shim (zqv_shim_host), for a
Responses upstream (the shim repairs every event) and a chat-completions
upstream (the shim translates every event): once as 1,000 small text deltas,
once as one 200 KB delta. The same upstream reply is also relayed by the
shim's passthrough, which rewrites nothing, to show what the HTTP layer
costs on its own (for the chat upstream the shim host also serves it as its
local server, so that the passthrough reaches it).

The shim joins the deltas that come faster than one each 50 ms, so the agent
gets a few events where the upstream sent a thousand: what is measured is
what the joining keeps and saves, not one event per delta. Prints, per case,
the medians of the time to the first word (the end of the first event that
carries text) and of the whole reply, whether the text the agent gathers is
the upstream's byte for byte (in every run; a difference fails the
benchmark), the text events each side sent, the bytes the agent receives,
and the shim's CPU time per reply; and the ratios against the goals: at most
1 ms added to the first word and the whole reply at least 90 % as fast as
direct; for the chat upstream's small deltas at most 0.5 ms and at least
95 %; for its one long delta at least 90 % of the relay's speed, since the
Responses events the shim writes repeat the text in their closing events
(five times the upstream's bytes) where the relay passes the upstream's
reply on as it came.

    bench_shim.py <path/to/zqv_shim_host> [runs]
"""
import collections
import json
import os
import shutil
import socket
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "codex-responses-shim", "integration"))
import peers  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
# The reader's one buffer, taken and touched once: room for the longest
# reply (a little over 1 MiB) without growing.
READ_BUFFER = bytearray(2 * 1024 * 1024)
CASES = [("1,000 small deltas", 1000, 0), ("one 200 KB delta", 0, 200 * 1024)]
# (least speed of the whole reply in % of another's, that other reply, most
# time added to the first word in ms)
GOALS = {("chat", "1,000 small deltas"): (95, "direct", 0.5), ("chat", "one 200 KB delta"): (90, "relay", 1.0)}
DEFAULT_GOAL = (90, "direct", 1.0)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def dechunk(body):
    """The body of a chunked reply, and where each chunk's bytes stood in
    the reply as received: (offset there, offset in the body, length)."""
    out, at, pieces = bytearray(), 0, []
    while True:
        line_end = body.index(b"\r\n", at)
        size = int(body[at:line_end].split(b";")[0], 16)
        if size == 0:
            return bytes(out), pieces
        pieces.append((line_end + 2, len(out), size))
        out += body[line_end + 2:line_end + 2 + size]
        at = line_end + 2 + size + 2


def event_text(data):
    """The text an event's data adds to the reply: a Responses text delta's,
    a chat chunk's content; None for any other event."""
    if data.get("type") == "response.output_text.delta":
        return data.get("delta")
    choices = data.get("choices") if data.get("object") == "chat.completion.chunk" else None
    content = ((choices[0].get("delta") or {}).get("content") if choices else None)
    return content if isinstance(content, str) else None


def text_events(body):
    """The reply's text, its events that carry text, and the offset in the
    body where the first of them ends."""
    texts, first_end, at = [], None, 0
    while at < len(body):
        end = body.find(b"\n\n", at)
        end = len(body) if end < 0 else end + 2
        for line in body[at:end].split(b"\n"):
            if line.startswith(b"data:") and line[5:].strip() != b"[DONE]":
                text = event_text(json.loads(line[5:]))
                if text:
                    texts.append(text)
                    first_end = end if first_end is None else first_end
        at = end
    return "".join(texts), len(texts), first_end


Reply = collections.namedtuple("Reply", "first total text events size")


def fetch(url, path, body, headers):
    """One streamed reply: the seconds to its first word and to its end, its
    text, its text events and the bytes of its body. The same plain socket
    reader for the direct and the shim's replies: the request asks to close
    the connection after the reply, so both end at the close, and the framing
    and the events are read after the clock has stopped (from the time of
    each read), which a chunked reply or a parser would otherwise charge to
    the shim. The reader receives into one buffer kept from call to call: a
    reader that joins the pieces it gets spends a millisecond or two per MiB
    of its own, which would be charged to whichever reply is the longer (the
    shim's, whose closing events repeat the text)."""
    global READ_BUFFER
    host, port = url.split("//")[1].split(":")
    data = json.dumps(body).encode()
    head = "POST %s HTTP/1.1\r\nHost: %s:%s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n" \
           "Connection: close\r\n%s\r\n" % (path, host, port, len(data),
                                              "".join("%s: %s\r\n" % item for item in headers.items()))
    buffer = READ_BUFFER
    view, size = memoryview(buffer), 0
    reads = []  # (bytes received by then, seconds)
    start = time.perf_counter()
    connection = socket.create_connection((host, int(port)), timeout=60)
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    connection.sendall(head.encode() + data)
    while True:
        if size == len(buffer):
            view.release()
            buffer.extend(bytes(len(buffer)))
            READ_BUFFER, view = buffer, memoryview(buffer)
        got = connection.recv_into(view[size:])
        if not got:
            break
        size += got
        reads.append((size, time.perf_counter() - start))
    total = time.perf_counter() - start
    connection.close()
    view.release()
    received = bytes(buffer[:size])
    header_end = received.index(b"\r\n\r\n") + 4
    status_line, *header_lines = received[:header_end - 4].decode("latin-1").split("\r\n")
    reply = received[header_end:]
    assert status_line.split()[1] == "200", (status_line, reply[:300])
    pieces = [(0, 0, len(reply))]
    if any(line.lower().replace(" ", "") == "transfer-encoding:chunked" for line in header_lines):
        reply, pieces = dechunk(reply)
    text, events, first_end = text_events(reply)
    assert first_end is not None, reply[:300]
    # Where the first text event's last byte stood in what was received.
    raw_end = next(header_end + raw + (first_end - 1 - at) for raw, at, length in pieces
                   if at <= first_end - 1 < at + length) + 1
    first = next(seconds for received_by, seconds in reads if received_by >= raw_end)
    return Reply(first, total, text, events, len(reply))


def direct_request(dialect, text):
    if dialect == "chat":
        return "/chat/completions", {"model": "m", "stream": True, "messages": [{"role": "user", "content": text}]}
    return "/v1/responses", {"model": "m", "stream": True,
                             "input": [{"type": "message", "role": "user", "content": text}]}


def shim_request(dialect, text):
    model = "zqv-precise" if dialect == "responses" else "zqv-m-fake"
    return "/v1/responses", {"model": model, "stream": True,
                             "input": [{"type": "message", "role": "user", "content": text}]}


WARM_UP = 2


def measure(runs, fetchers):
    """The replies of each fetcher. The fetchers take turns, so that a change
    in the machine's load falls on all of them alike; the first rounds warm
    every path up and are not counted."""
    samples = [[] for _ in fetchers]
    for round_number in range(runs + WARM_UP):
        for kept, do_fetch in zip(samples, fetchers):
            sample = do_fetch()
            if round_number >= WARM_UP:
                kept.append(sample)
    return samples


def median_of(replies, field):
    return statistics.median(getattr(r, field) for r in replies)


def event_counts(replies):
    counts = sorted(r.events for r in replies)
    return "%d" % counts[0] if counts[0] == counts[-1] else "%d-%d" % (counts[0], counts[-1])


class CpuMeter:
    """The CPU time a process spends inside the calls it wraps."""

    def __init__(self, pid):
        self.pid, self.seconds, self.calls = pid, 0.0, 0

    def around(self, do_fetch):
        def measured():
            before = cpu_seconds(self.pid)
            result = do_fetch()
            self.seconds += cpu_seconds(self.pid) - before
            self.calls += 1
            return result
        return measured

    def per_call(self):
        return self.seconds / max(self.calls, 1)


def relay_request(dialect, text):
    """The direct request, sent through the shim's passthrough ("/relay" and
    the upstream's own path), which hands the upstream's reply on untouched."""
    if dialect == "chat":
        path, body = direct_request(dialect, text)
        return "/relay" + path, body
    return "/relay/v1/responses", shim_request(dialect, text)[1]


def run_dialect(host_binary, dialect, runs):
    folder = peers.work_folder("zqv-bench-shim-")
    lines = []
    with peers.fake_upstream(folder, dialect) as (upstream_url, _):
        arguments = peers.route_arguments(dialect, upstream_url, "zqv-m-fake")
        if dialect == "chat":
            # The chat route stays the one the shim's requests take; the local
            # server is what the passthrough forwards to.
            arguments += ["--local", upstream_url]
        with peers.shim_process(host_binary, folder, arguments) as (shim_url, shim):
            for label, count, size in CASES:
                lines += run_case(dialect, label, count, size, upstream_url, shim_url, shim, runs)
    shutil.rmtree(folder, ignore_errors=True)
    return lines


def run_case(dialect, label, count, size, upstream_url, shim_url, shim, runs):
    text = "bench %d %d" % (count, size)
    direct_path, direct_body = direct_request(dialect, text)
    path, body = shim_request(dialect, text)
    relay_path, relay_body = relay_request(dialect, text)
    auth = {"authorization": "Bearer " + peers.SHIM_KEY}
    meter = CpuMeter(shim.pid)
    fetchers = [lambda: fetch(upstream_url, direct_path, direct_body, {}),
                meter.around(lambda: fetch(shim_url, path, body, auth)),
                lambda: fetch(shim_url, relay_path, relay_body, auth)]
    direct, shimmed, relayed = measure(runs, fetchers)
    expected = direct[0].text
    assert len(expected) == count + size, (len(expected), count, size)
    # The joining keeps the text as it was written, in every run.
    for road, replies in (("direct", direct), ("via shim", shimmed), ("via the relay", relayed)):
        differing = [r for r in replies if r.text != expected]
        assert not differing, "%s %s: the text %s differs from the upstream's in %d of %d runs" % (
            dialect, label, road, len(differing), len(replies))
    d_first, s_first, r_first = (median_of(r, "first") for r in (direct, shimmed, relayed))
    d_total, s_total, r_total = (median_of(r, "total") for r in (direct, shimmed, relayed))
    cpu = meter.per_call()
    upstream_events = max(count + (1 if size else 0), 1)
    added = (s_first - d_first) * 1000
    speed_goal, against, first_goal = GOALS.get((dialect, label), DEFAULT_GOAL)
    goal_total = r_total if against == "relay" else d_total
    saved = 100 * (1 - median_of(shimmed, "events") / median_of(direct, "events"))
    return [
        "%-10s %-19s relay alone (no rewriting): first word %7.2f ms, whole reply %8.2f ms = %.0f %% of direct's speed"
        % (dialect, label, r_first * 1000, r_total * 1000, 100 * d_total / r_total),
        "%-10s %-19s first word %7.2f ms direct, %7.2f ms via shim (%+.2f ms; goal <= %.1f ms: %s)"
        % (dialect, label, d_first * 1000, s_first * 1000, added, first_goal, "met" if added <= first_goal else "missed"),
        "%-10s %-19s whole reply %8.2f ms direct, %8.2f ms via shim = %.0f %% of direct's speed, %.0f %% of the "
        "relay's (goal >= %d %% of %s: %s)"
        % (dialect, label, d_total * 1000, s_total * 1000, 100 * d_total / s_total, 100 * r_total / s_total,
           speed_goal, "the relay's" if against == "relay" else "direct's",
           "met" if goal_total * 100 >= speed_goal * s_total else "missed"),
        "%-10s %-19s text the same byte for byte in all %d runs (%d bytes); text events: %s direct, %s via shim "
        "(the joining saved %.1f %%)"
        % (dialect, label, runs, len(expected.encode()), event_counts(direct), event_counts(shimmed), saved),
        "%-10s %-19s bytes received: %d direct, %d via shim, %d via the relay"
        % (dialect, label, direct[0].size, shimmed[0].size, relayed[0].size),
        "%-10s %-19s shim CPU %.2f ms per reply, %.2f ms per 1,000 upstream events (%d events per reply)"
        % (dialect, label, cpu * 1000, cpu * 1000 * 1000 / upstream_events, upstream_events),
    ]


def main():
    host_binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    for dialect in ("responses", "chat"):
        for line in run_dialect(host_binary, dialect, runs):
            print(line)


if __name__ == "__main__":
    main()
