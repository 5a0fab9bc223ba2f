#!/usr/bin/env python3
"""What the Responses shim adds to a streamed reply. The same reply is fetched
directly from the fake upstream and through the shim (zqv_shim_host), for a
Responses upstream (the shim repairs every event) and a chat-completions
upstream (the shim translates every event): once as 1,000 small events, once
as one 200 KB event. The same upstream reply is also relayed by the shim's
passthrough, which rewrites nothing, to show what the HTTP layer costs on
its own (for the chat upstream the shim host also serves it as its local
server, so that the passthrough reaches it). Prints, per case, the medians
of the time to the first event and of the whole reply, the event rate, the
bytes the agent receives, the shim's CPU time per 1,000 events, and the
ratios against the goals: at most 1 ms added to the first event and at least
90 % of the direct event rate; for the chat upstream's small events at most
0.5 ms and at least 95 %; for its one long event at least 90 % of the
relay's rate, since the Responses events the shim writes repeat the text
in their closing events (five times the upstream's bytes) where the relay
passes the upstream's reply on as it came.

    bench_shim.py <path/to/zqv_shim_host> [runs]
"""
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
CASES = [("1,000 small events", 1000, 0), ("one 200 KB event", 0, 200 * 1024)]
# (least share of the event rate in %, the reply whose rate it is compared with,
# most time added to the first event in ms)
GOALS = {("chat", "1,000 small events"): (95, "direct", 0.5), ("chat", "one 200 KB event"): (90, "relay", 1.0)}
DEFAULT_GOAL = (90, "direct", 1.0)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def dechunk(body):
    """The body of a chunked reply."""
    out, at = bytearray(), 0
    while True:
        line_end = body.index(b"\r\n", at)
        size = int(body[at:line_end].split(b";")[0], 16)
        if size == 0:
            return bytes(out)
        out += body[line_end + 2:line_end + 2 + size]
        at = line_end + 2 + size + 2


def fetch(url, path, body, headers):
    """Seconds to the first complete event, to the end, the number of
    text-delta events received and the bytes of the reply's body. The same plain socket reader for the direct
    and the shim's replies: the request asks to close the connection after
    the reply, so both end at the close, and the framing is undone after the
    clock has stopped (a chunked reply costs a library reader a call per
    chunk, which would be charged to the shim). The reader receives into one
    buffer kept from call to call: a reader that joins the pieces it gets
    spends a millisecond or two per MiB of its own, which would be charged
    to whichever reply is the longer (the shim's, whose closing events repeat
    the text)."""
    global READ_BUFFER
    host, port = url.split("//")[1].split(":")
    data = json.dumps(body).encode()
    head = "POST %s HTTP/1.1\r\nHost: %s:%s\r\nContent-Type: application/json\r\nContent-Length: %d\r\n" \
           "Connection: close\r\n%s\r\n" % (path, host, port, len(data),
                                              "".join("%s: %s\r\n" % item for item in headers.items()))
    buffer = READ_BUFFER
    view, size = memoryview(buffer), 0
    start = time.perf_counter()
    connection = socket.create_connection((host, int(port)), timeout=60)
    connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    connection.sendall(head.encode() + data)
    first = None
    while True:
        if size == len(buffer):
            view.release()
            buffer.extend(bytes(len(buffer)))
            READ_BUFFER, view = buffer, memoryview(buffer)
        got = connection.recv_into(view[size:])
        if not got:
            break
        # An event's end may straddle two reads.
        if first is None and buffer.find(b"\n\n", max(size - 1, 0), size + got) >= 0:
            first = time.perf_counter() - start
        size += got
    total = time.perf_counter() - start
    connection.close()
    view.release()
    received = bytes(buffer[:size])
    header_end = received.index(b"\r\n\r\n")
    status_line, *header_lines = received[:header_end].decode("latin-1").split("\r\n")
    reply = received[header_end + 4:]
    assert status_line.split()[1] == "200", (status_line, reply[:300])
    if any(line.lower().replace(" ", "") == "transfer-encoding:chunked" for line in header_lines):
        reply = dechunk(reply)
    deltas = reply.count(b'"delta"') if b"chat.completion" not in reply else reply.count(b'"content"')
    return first, total, deltas, len(reply)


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
    """Medians (first event, total, deltas, bytes) per fetcher. The fetchers
    take turns, so that a change in the machine's load falls on all of them
    alike; the first rounds warm every path up and are not counted."""
    samples = [[] for _ in fetchers]
    for round_number in range(runs + WARM_UP):
        for kept, do_fetch in zip(samples, fetchers):
            sample = do_fetch()
            if round_number >= WARM_UP:
                kept.append(sample)
    return [(statistics.median(s[0] for s in kept), statistics.median(s[1] for s in kept), kept[0][2], kept[0][3])
            for kept in samples]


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
    (d_first, d_total, d_events, d_bytes), (s_first, s_total, s_events, s_bytes), \
        (r_first, r_total, _, r_bytes) = measure(runs, fetchers)
    cpu = meter.per_call()
    events = max(count + (1 if size else 0), 1)
    d_rate, s_rate, r_rate = events / d_total, events / s_total, events / r_total
    added = (s_first - d_first) * 1000
    rate_goal, against, first_goal = GOALS.get((dialect, label), DEFAULT_GOAL)
    goal_rate = r_rate if against == "relay" else d_rate
    lines = [
        "%-10s %-19s relay alone (no rewriting): first event %7.2f ms, total %8.2f ms = %.0f %% of the direct rate"
        % (dialect, label, r_first * 1000, r_total * 1000, 100 * d_total / r_total),
        "%-10s %-19s first event %7.2f ms direct, %7.2f ms via shim (%+.2f ms; goal <= %.1f ms: %s)"
        % (dialect, label, d_first * 1000, s_first * 1000, added, first_goal, "met" if added <= first_goal else "missed"),
        "%-10s %-19s total %8.2f ms direct, %8.2f ms via shim; %9.0f vs %9.0f events/s = %.0f %% of direct, "
        "%.0f %% of the relay (goal >= %d %% of %s: %s)"
        % (dialect, label, d_total * 1000, s_total * 1000, d_rate, s_rate, 100 * s_rate / d_rate,
           100 * s_rate / r_rate, rate_goal, "the relay" if against == "relay" else "direct",
           "met" if s_rate * 100 >= rate_goal * goal_rate else "missed"),
        "%-10s %-19s bytes received: %d direct, %d via shim, %d via the relay"
        % (dialect, label, d_bytes, s_bytes, r_bytes),
        "%-10s %-19s shim CPU %.2f ms per 1,000 events (%d events per reply)"
        % (dialect, label, cpu * 1000 * 1000 / events, events),
    ]
    assert s_events >= events and d_events >= events, (s_events, d_events, events)
    return lines


def main():
    host_binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    for dialect in ("responses", "chat"):
        for line in run_dialect(host_binary, dialect, runs):
            print(line)


if __name__ == "__main__":
    main()
