#!/usr/bin/env python3
"""Where the local road's time goes while a reply streams, in a controlled
run: the same request, with the same greedy sampling and the same length,
sent by turns straight to a llama-server and through the shim
(zqv_shim_host) in front of the same server, so that both roads meet the
same machine within seconds of each other; and straight to llama-server
again while spinning processes take as much of the processor as the app
does while a reply streams (the page drawing the reply, the shim and the
agent), which is what llama-server meets through the app and not by hand.
That share is the one bench_local_turns measured in the run whose work
folder is given (its app-cores.json), unless the cores are given here.

The shim joins the deltas that come faster than one each 50 ms, so its road
sends a few text events where llama-server sent one a token: each road is
timed by what the joining is to keep, not by its events. Reports, for each
road, the time to the first word and to the whole reply, the reply's tokens
per second at the client (llama-server's count of them over the time from
the first piece of text to the last, as bench_local_turns counts them) and
by llama-server's own count, the text events, whether the text is the same
byte for byte as straight from llama-server, and the processor time the
shim took.

    road_cost.py <llama.cpp programs folder> <work folder of bench/local-turns> <zqv_shim_host> [rounds [cores,...]]

The work folder is the one bench_local_turns leaves with LOCAL_TURNS_KEEP=1:
its record gives llama-server's arguments and the shim's request of turn 2,
its agent-record the agent's own request of that turn. Standard library only.
"""

import collections
import http.client
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import http_record  # noqa: E402
import relay  # noqa: E402

KEY = "road-cost-key"
REPLY_TOKENS = 160
# Greedy, without a stop: every reply is the same and as long on both roads.
CONTROLLED = {"temperature": 0, "max_output_tokens": REPLY_TOKENS}


def latest(folder):
    starts = sorted(n for n in os.listdir(folder) if n.startswith("start-"))
    return os.path.join(folder, starts[-1])


def kind(body):
    metadata = json.loads(body).get("client_metadata", {}).get("x-codex-turn-metadata", "{}")
    return json.loads(metadata).get("request_kind")


def turn_requests(record):
    return [e["body"] for e in http_record.exchanges(record)
            if e["method"] == "POST" and e["path"].endswith("/responses") and kind(e["body"]) == "turn"]


def turn_id(body):
    return json.loads(body).get("client_metadata", {}).get("turn_id")


def agents_request(agent_records, upstream):
    """The agent's own request that the shim sent on as `upstream`: the same
    turn of the same conversation, in whichever of the agent's starts."""
    for start in sorted(n for n in os.listdir(agent_records) if n.startswith("start-")):
        for body in turn_requests(os.path.join(agent_records, start)):
            if turn_id(body) == turn_id(upstream):
                return body
    raise SystemExit("road-cost: the agent's record lacks the request of that turn")


def controlled(body):
    request = json.loads(body)
    request.update(CONTROLLED)
    return json.dumps(request).encode()


def wait_port(port, process, limit=300):
    until = time.time() + limit
    while time.time() < until:
        if process.poll() is not None:
            raise SystemExit(f"road-cost: a server ended with {process.returncode}")
        try:
            connection = http.client.HTTPConnection("127.0.0.1", port, timeout=2)
            connection.request("GET", "/health")
            if connection.getresponse().status == 200:
                return
        except OSError:
            pass
        time.sleep(0.5)
    raise SystemExit("road-cost: a server never answered")


Streamed = collections.namedtuple("Streamed", "first whole rate text events timings")


def stream(port, body, key=None):
    """One streamed request: the seconds to its first piece of text and to
    its end, its tokens per second at the client, its text and text events,
    and llama-server's timings."""
    headers = {"Content-Type": "application/json"}
    if key:
        headers["Authorization"] = "Bearer " + key
    started = time.time()
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    connection.request("POST", "/v1/responses", body, headers)
    reply = connection.getresponse()
    arrived, texts, timings = [], [], {}
    for event in http_record.live_events(reply):
        if event.get("type") == "response.output_text.delta" and event.get("delta"):
            arrived.append(time.time())
            texts.append(event["delta"])
        timings = event.get("timings", timings)
        usage = (event.get("response") or {}).get("usage") if event.get("type") == "response.completed" else None
        if usage and not timings:
            timings = {"predicted_n": usage.get("output_tokens")}
    whole = time.time() - started
    connection.close()
    tokens = timings.get("predicted_n")
    timed = tokens and len(arrived) > 1 and arrived[-1] > arrived[0]
    rate = (tokens - 1) / (arrived[-1] - arrived[0]) if timed else None
    first = arrived[0] - started if arrived else None
    return Streamed(first, whole, rate, "".join(texts), len(arrived), timings)


def app_cores(work):
    """The cores the app used while bench_local_turns streamed its replies,
    as that run left them in its work folder."""
    try:
        with open(os.path.join(work, "app-cores.json")) as f:
            return (float(json.load(f)["cores"]),)
    except (OSError, KeyError, ValueError, TypeError):
        raise SystemExit("road-cost: the work folder has no app-cores.json (a run of bench_local_turns with "
                         "LOCAL_TURNS_KEEP=1 leaves it); give the cores to keep busy instead")


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")


def spin(share):
    """A process that keeps `share` of one core busy (in 10 ms steps)."""
    code = ("import time\nwhile True:\n    end = time.time() + %f\n    while time.time() < end: pass\n"
            "    time.sleep(%f)\n" % (0.01 * share, 0.01 * (1 - share)))
    return subprocess.Popen([sys.executable, "-c", code])


def busy(cores):
    whole, rest = int(cores), cores - int(cores)
    return [spin(1.0) for _ in range(whole)] + ([spin(rest)] if rest > 0 else [])


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def main():
    llama_bin, work, shim_host = (os.path.realpath(a) for a in sys.argv[1:4])
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 5
    loads = tuple(float(c) for c in sys.argv[5].split(",")) if len(sys.argv) > 5 else app_cores(work)
    record = latest(os.path.join(work, "record"))
    with open(os.path.join(record, "args.json")) as f:
        args = json.load(f)["server"]
    upstream = turn_requests(record)
    if len(upstream) < 2:
        raise SystemExit("road-cost: the record holds fewer than two turns")
    direct_body = controlled(upstream[1])
    agent_body = controlled(agents_request(os.path.join(work, "agent-record"), upstream[1]))

    folder = tempfile.mkdtemp(prefix="road-cost-")
    port = relay.free_port()
    args[args.index("--port") + 1] = str(port)
    server_log = open(os.path.join(folder, "llama-server.log"), "wb")
    server = subprocess.Popen([os.path.join(llama_bin, "llama-server"), *args], stdin=subprocess.DEVNULL,
                              stdout=server_log, stderr=subprocess.STDOUT)
    port_file = os.path.join(folder, "shim.port")
    served = args[args.index("--alias") + 1] if "--alias" in args else "local-model"
    shim = subprocess.Popen([shim_host, "--port-file", port_file, "--local", f"http://127.0.0.1:{port}", "--slots",
                             "2", "--context", "65536", "--served", served], env=dict(os.environ, ZQV_LOCAL_API_KEY=KEY),
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(port, server)
        while not os.path.exists(port_file):
            time.sleep(0.1)
        with open(port_file) as f:
            shim_port = int(f.read())
        # The prompt read once on each road (the shim may pin the request to
        # the other slot): every round after that reads one token, and every
        # round meets the same cache.
        stream(port, direct_body)
        stream(shim_port, agent_body, KEY)
        loaded = {f"straight to llama-server, {cores} cores busy beside it": cores for cores in loads}
        figures = {"straight to llama-server": [], "through the shim": [], **{road: [] for road in loaded}}
        for number in range(rounds):
            for road in (list(figures) if number % 2 == 0 else list(reversed(list(figures)))):
                before = cpu_seconds(shim.pid)
                spinning = busy(loaded[road]) if road in loaded else []
                if road == "through the shim":
                    streamed = stream(shim_port, agent_body, KEY)
                else:
                    streamed = stream(port, direct_body)
                for process in spinning:
                    process.kill()
                    process.wait()
                figures[road].append((streamed, cpu_seconds(shim.pid) - before))
        print(f"road-cost: {rounds} rounds of turn 2's request, greedy, {REPLY_TOKENS} tokens at most, the roads "
              f"taken by turns, {', '.join(f'{c:.2f}' for c in loads)} cores busy beside it as the app; "
              f"llama-server {' '.join(args)}")
        straight = figures["straight to llama-server"][0][0].text
        for road, rows in figures.items():
            replies = [r[0] for r in rows]
            same = sum(r.text == straight for r in replies)
            print(f"  {road}: first word {median(r.first for r in replies) * 1000:.0f} ms, whole reply "
                  f"{median(r.whole for r in replies) * 1000:.0f} ms; {median(r.rate for r in replies):.0f} tok/s at "
                  f"the client, {median(r.timings.get('predicted_per_second') for r in replies):.0f} tok/s by "
                  f"llama-server's own count, replies of {sorted({r.timings.get('predicted_n') for r in replies})} "
                  f"tokens in {sorted({r.events for r in replies})} text events; the same text as straight to "
                  f"llama-server in {same} of {len(replies)}; the shim's processor time "
                  f"{median(r[1] for r in rows):.3f} s a reply")
    finally:
        shim.terminate()
        server.kill()
        server.wait()
        server_log.close()


if __name__ == "__main__":
    main()
