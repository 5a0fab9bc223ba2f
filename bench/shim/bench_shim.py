#!/usr/bin/env python3
"""What the Responses shim adds to a streamed reply. The same reply is fetched
directly from the fake upstream and through the shim (zqv_shim_host), for a
Responses upstream (the shim repairs every event) and a chat-completions
upstream (the shim translates every event): once as 1,000 small events, once
as one 200 KB event. For the Responses upstream the reply is also relayed by
the shim's passthrough, which rewrites nothing, to show what the HTTP layer
costs on its own. Prints, per case, the medians of the time to the first
event and of the whole reply, the event rate, the shim's CPU time per 1,000
events, and the ratios against the goals (under 1 ms added to the first event,
at least 90 % of the direct event rate).

    bench_shim.py <path/to/zqv_shim_host> [runs]
"""
import http.client
import json
import os
import shutil
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "codex-responses-shim", "integration"))
import peers  # noqa: E402

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
CASES = [("1,000 small events", 1000, 0), ("one 200 KB event", 0, 200 * 1024)]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


def fetch(url, path, body, headers):
    """Seconds to the first complete event, to the end, and the number of
    text-delta events received."""
    host, port = url.split("//")[1].split(":")
    connection = http.client.HTTPConnection(host, int(port), timeout=60)
    start = time.perf_counter()
    connection.request("POST", path, body=json.dumps(body), headers=dict(headers, **{"content-type": "application/json"}))
    response = connection.getresponse()
    assert response.status == 200, (response.status, response.read()[:300])
    first = None
    received = bytearray()
    while True:
        piece = response.read1(65536)
        if not piece:
            break
        received += piece
        if first is None and b"\n\n" in received:
            first = time.perf_counter() - start
    total = time.perf_counter() - start
    connection.close()
    deltas = received.count(b'"delta"') if b"chat.completion" not in received else received.count(b'"content"')
    return first, total, deltas


def direct_request(dialect, text):
    if dialect == "chat":
        return "/chat/completions", {"model": "m", "stream": True, "messages": [{"role": "user", "content": text}]}
    return "/v1/responses", {"model": "m", "stream": True,
                             "input": [{"type": "message", "role": "user", "content": text}]}


def shim_request(dialect, text):
    model = "zqv-precise" if dialect == "responses" else "zqv-m-fake"
    return "/v1/responses", {"model": model, "stream": True,
                             "input": [{"type": "message", "role": "user", "content": text}]}


def measure(runs, do_fetch):
    samples = [do_fetch() for _ in range(runs + 2)][2:]  # two warm-up fetches
    first = statistics.median(s[0] for s in samples)
    total = statistics.median(s[1] for s in samples)
    deltas = samples[0][2]
    return first, total, deltas


def run_dialect(host_binary, dialect, runs):
    folder = peers.work_folder("zqv-bench-shim-")
    lines = []
    with peers.fake_upstream(folder, dialect) as (upstream_url, _), \
            peers.shim_process(host_binary, folder,
                               peers.route_arguments(dialect, upstream_url, "zqv-m-fake")) as (shim_url, shim):
        for label, count, size in CASES:
            text = "bench %d %d" % (count, size)
            path, body = direct_request(dialect, text)
            d_first, d_total, d_events = measure(runs, lambda: fetch(upstream_url, path, body, {}))
            path, body = shim_request(dialect, text)
            auth = {"authorization": "Bearer " + peers.SHIM_KEY}
            if dialect == "responses":
                # The same reply relayed by the passthrough, which rewrites
                # nothing: what the HTTP client and server cost on their own.
                r_first, r_total, _ = measure(runs, lambda: fetch(shim_url, "/relay/v1/responses", body, auth))
                lines.append("%-10s %-19s relay alone (no rewriting): first event %7.2f ms, total %8.2f ms = %.0f %% "
                             "of the direct rate" % (dialect, label, r_first * 1000, r_total * 1000,
                                                     100 * d_total / r_total))
            cpu_before = cpu_seconds(shim.pid)
            s_first, s_total, s_events = measure(runs, lambda: fetch(shim_url, path, body, auth))
            cpu = (cpu_seconds(shim.pid) - cpu_before) / (runs + 2)
            events = max(count + (1 if size else 0), 1)
            d_rate, s_rate = events / d_total, events / s_total
            added = (s_first - d_first) * 1000
            lines.append("%-10s %-19s first event %7.2f ms direct, %7.2f ms via shim (+%.2f ms; goal < 1 ms: %s)"
                         % (dialect, label, d_first * 1000, s_first * 1000, added, "met" if added < 1 else "missed"))
            lines.append("%-10s %-19s total %8.2f ms direct, %8.2f ms via shim; %9.0f vs %9.0f events/s = %.0f %% "
                         "(goal >= 90 %%: %s)" % (dialect, label, d_total * 1000, s_total * 1000, d_rate, s_rate,
                                                  100 * s_rate / d_rate, "met" if s_rate >= 0.9 * d_rate else "missed"))
            lines.append("%-10s %-19s shim CPU %.2f ms per 1,000 events (%d events per reply)"
                             % (dialect, label, cpu * 1000 * 1000 / events, events))
            assert s_events >= events and d_events >= events, (s_events, d_events, events)
    shutil.rmtree(folder, ignore_errors=True)
    return lines


def main():
    host_binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    for dialect in ("responses", "chat"):
        for line in run_dialect(host_binary, dialect, runs):
            print(line)


if __name__ == "__main__":
    main()
