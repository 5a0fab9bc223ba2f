#!/usr/bin/env python3
"""Four turns of one conversation with a model on this computer, through the
whole road and by hand, with the real llama-server. Run inside
scripts/e2e-session (see bench_local_turns.in).

    bench_local_turns.py <quorlin> <llama.cpp programs folder> <model.gguf> [runs [work folder]]

(a) The whole road: a GGUF file is added in Settings through the file
    dialog, made the model in use and started by the app with its own
    context plan (only the thread count is set); four questions are asked
    in a new conversation on the chat page, and the real agent sends them
    (with the compactions it makes between them) through the shim to the
    app's llama-server. The times are the page's: from the click on Send to
    the first piece of the reply, and the reply's tokens per second from
    its first piece to its last.
(b) By hand: the requests the shim sent to llama-server in (a), byte for
    byte and in the same order, are sent again, streamed, by a plain client
    to a llama-server started with the same arguments, its cache empty; the
    same two figures, from the client's side.

Each run restarts the app's server, so turn 1 starts from an empty cache on
both roads. Goals: every later turn's time to the first token at most 25 %
of turn 1's, with llama-server working only on the new tokens of each turn
(its "timings" and its log say how many it took from its cache); through
the app at most 10 % slower than by hand on both figures. On a machine
shared with other work llama-server's own speed swings from one minute to
the next, so each time to the first token also comes with the road's own
part of it: the time less what llama-server says it spent on the turn's
requests.

The app's llama-server is the wrapper beside this script: this llama.cpp
build doesn't know "--kv-unified-per-slot", which the app passes, and the
wrapper drops that one argument (and relays the server's port to keep the
record of (a)). The app's agent is the wrapper codex-app-server beside it,
which keeps the agent's own requests (before the shim rewrote them) in
work/agent-record. After the runs the web tool is switched off and one more
question is asked in a new conversation: its request must hold no web
tool, and Stop pressed while llama-server works on it must make the server
let go. LOCAL_TURNS_KEEP=1 keeps the records of a run that succeeded.

The output also says what turn 1's request is made of (instructions, each
tool server's tools, the conversation), in bytes and in the model's tokens,
the machine's load with each figure, and the processor time each kind of
process used while the replies streamed: the page's web process (the app's
child WebKitWebProcess) per second of stream on its own line.
"""

import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts"))
import http_record  # noqa: E402
from e2e_agent import button, literal, one, runtime_status, text  # noqa: E402
from e2e_driver import Driver, Failed, expect, free_port, wait_for  # noqa: E402

# The turns of each run's conversation, then the question asked with the web
# tool switched off.
TURNS = ("Hello! What can you do for me?", "Tell me more about that, please.", "And how would I start?",
         "Thank you. One last thing, please.")
LAST_QUESTION = "And one more thing, please."
# The same on both roads: a thread for each core this run may use (all of
# the machine's, or those taskset gave it), as a person's llama-server has
# one for each of their cores; the app's road shares them with the app.
THREADS = len(os.sched_getaffinity(0))
TURN_LIMIT = 1200  # seconds; a cold turn takes one to two minutes
MIN_TIMED_REPLY = 16  # tokens: a shorter reply gives no rate worth the name


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


# ---- where the processor's time goes ---------------------------------------------

def process_label(pid):
    """What a process of the session is, by its program."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv = [a.decode(errors="replace") for a in f.read().split(b"\0") if a]
    except OSError:
        return None
    if not argv:
        return None
    program = os.path.basename(argv[0])
    if program.startswith("python") and len(argv) > 1:
        script = os.path.basename(argv[1])
        return {"llama-server": "the llama-server wrapper (bench)", "codex-app-server": "the agent wrapper (bench)",
                "bench_local_turns.py": "this script"}.get(script, script)
    if program == "quorlin":
        role = next((a for a in argv[1:] if a.startswith("--") and a != "--automation"), None)
        return f"the app's {role} role" if role else "the app (shim, runtime, window)"
    if program == "codex":
        return "the agent"
    return program


class CpuSampler:
    """Processor time of every process under `root` (the session's), sampled
    a few times a second in a thread of its own: what each kind of process
    used between two moments."""

    def __init__(self, root):
        self.root, self.samples, self.stopped = root, [], threading.Event()
        self.ticks = os.sysconf("SC_CLK_TCK")
        self.labels, self.parents = {}, {}
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def snapshot(self):
        parents, used = {}, {}
        for entry in os.listdir("/proc"):
            if not entry.isdigit():
                continue
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            parents[int(entry)] = int(fields[1])
            used[int(entry)] = int(fields[11]) + int(fields[12])  # utime, stime
        ours, todo = set(), [self.root]
        while todo:
            pid = todo.pop()
            ours.add(pid)
            todo += [child for child, parent in parents.items() if parent == pid and child not in ours]
        for pid in ours:
            if pid not in self.labels:
                self.labels[pid] = process_label(pid)
                self.parents[pid] = parents.get(pid)
        return {pid: used[pid] for pid in ours if pid in used}

    def run(self):
        while not self.stopped.is_set():
            self.samples.append((time.time(), self.snapshot()))
            self.stopped.wait(0.25)

    def stop(self):
        self.stopped.set()
        self.thread.join()

    def used(self, start, end):
        """Seconds of processor time by kind of process from `start` to `end`."""
        before = next((s for t, s in reversed(self.samples) if t <= start), None)
        after = next((s for t, s in self.samples if t >= end), None)
        if before is None or after is None:
            return {}
        out = {}
        for pid, ticks in after.items():
            label = self.labels.get(pid) or "other"
            out[label] = out.get(label, 0) + (ticks - before.get(pid, 0)) / self.ticks
        return {label: seconds for label, seconds in out.items() if seconds > 0}

    def web_process_share(self, app, start, end):
        """The cores the app's page (its child WebKitWebProcess) used from
        `start` to `end`: its utime and stime read at the samples around
        each moment, taken in proportion between them."""
        pids = [pid for pid, label in self.labels.items()
                if label == "WebKitWebProcess" and self.parents.get(pid) == app]
        if not pids or end <= start:
            return None
        seconds = sum(self.ticks_at(pid, end) - self.ticks_at(pid, start) for pid in pids) / self.ticks
        return seconds / (end - start)

    def ticks_at(self, pid, moment):
        before = next(((t, s.get(pid, 0)) for t, s in reversed(self.samples) if t <= moment), None)
        after = next(((t, s.get(pid, 0)) for t, s in self.samples if t >= moment), None)
        if before is None or after is None or after[0] == before[0]:
            return (after or before or (0, 0))[1]
        return before[1] + (after[1] - before[1]) * (moment - before[0]) / (after[0] - before[0])


# ---- the page ------------------------------------------------------------------

def press(d, element):
    """Clicks through the page's own event: after the native file dialog the
    driver's pointer clicks can be refused as "not interactable"."""
    d.script("arguments[0].click();", element)


def app_windows(d):
    listed = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(d.app_pid())],
                            capture_output=True, text=True, timeout=30).stdout.split()
    return set(listed)


def card(name):
    return f"//article[@aria-label={literal(name)}]"


def add_model_file(d, path, name, folder):
    """Settings: "Add a GGUF file…", the path typed into the file dialog."""
    press(d, button(d, "app.nav.settings", "//nav"))
    for attempt in range(3):
        before = app_windows(d)
        press(d, button(d, "model.addFile"))
        dialog = sorted(wait_for("the file dialog", lambda: app_windows(d) - before))[0]
        subprocess.run(["xdotool", "windowactivate", "--sync", dialog], check=False, timeout=10)
        time.sleep(0.5)
        subprocess.run(["xdotool", "key", "ctrl+l"], check=True, timeout=10)
        time.sleep(1)  # the location field opens before it takes keys
        subprocess.run(["xdotool", "type", "--delay", "20", path], check=True, timeout=60)
        try:
            # The first Return can go to the name completion that typing opened.
            for wait in (5, 15):
                time.sleep(0.5)
                subprocess.run(["xdotool", "key", "Return"], check=True, timeout=10)
                try:
                    wait_for("the file dialog to close", lambda: not (app_windows(d) - before), timeout=wait)
                    break
                except Failed:
                    if wait == 15:
                        raise
            return one(d, "the added model's card", card(name), timeout=15)
        except Failed:
            subprocess.run(["import", "-window", "root", os.path.join(folder, f"dialog-{attempt}.png")],
                           check=False, timeout=30)
            # A key lost on a busy machine: close whatever is open and type again.
            for _ in range(3):
                subprocess.run(["xdotool", "key", "Escape"], check=False, timeout=10)
                time.sleep(0.5)
    raise Failed(f"the file dialog never added {path}")


def runtime_call(d, method, params=None):
    kind, answer = d.invoke("runtime_call", {"method": method, "params": params or {}})
    expect(kind == "ok", f"{method} answered {kind} {answer!r}")
    return answer


def measured_fit(d, name):
    """The added model's fit, as the model list and the runtime form show it,
    is what the real llama-fit-params measures for the shape its start would
    use: weights and context memory, the context growing with the slots
    asked for; the start then serves it as measured. Returns the fits the
    model list and the form's one-slot preview gave."""
    row = next((r for r in runtime_call(d, "catalog") if r["displayName"] == name), None)
    expect(row and row["custom"] == "file", f"the model list has no added {name!r}")
    listed = row["fit"]
    expect(listed and listed["weightsMib"] > 0 and listed["contextMib"] > 0, f"the listed fit is {listed!r}")
    runtime = runtime_status(d)["settings"]["runtime"]
    fits = {slots: runtime_call(d, "assess", {"modelId": row["id"], "runtime": dict(runtime, slots=slots)})
            for slots in (1, 2)}
    expect(fits[2]["contextMib"] > fits[1]["contextMib"], f"the context memory doesn't follow the slots: {fits!r}")
    same_shape = fits[listed["slots"]]
    expect(same_shape == listed, f"the form's answer {same_shape!r} for the saved settings isn't the list's {listed!r}")
    print(f"local-turns: llama-fit-params measured the added model at {listed['weightsMib']} MiB of weights; "
          f"its context takes {fits[1]['contextMib']} MiB with one slot of {fits[1]['ctxPerSlot']} tokens, "
          f"{fits[2]['contextMib']} MiB with two")
    return row["id"], listed


def server_ready(d):
    phase = runtime_status(d)["phase"]
    expect(phase["kind"] != "error", f"the local server failed: {phase!r}")
    return phase["kind"] == "ready"


def use_model(d, name):
    """The added model becomes the model in use, with the app's own context
    plan: only the thread count is set."""
    runtime = dict(runtime_status(d)["settings"]["runtime"], threads=THREADS)
    expect(d.invoke("runtime_call", {"method": "setRuntime", "params": {"runtime": runtime}}) == ("ok", None),
           "setRuntime was refused")
    press(d, one(d, "the card's use button", f"{card(name)}//button[normalize-space()={literal(text('model.use'))}]"))
    wait_for("the local model to be ready", lambda: server_ready(d), timeout=300)
    result = d.invoke("runtime_call", {"method": "setDefaultModel", "params": {"id": "local"}})
    expect(result == ("ok", None), f"setDefaultModel answered {result!r}")
    # The first chat shows the model's check; a random model fails it.
    press(d, button(d, "app.nav.chat", "//nav"))
    go_on = " or ".join(f"normalize-space()={literal(text(key))}"
                        for key in ("setup.check.continueAnyway", "setup.check.continue"))

    def chat_shown():
        for found in d.find(f"//section[contains(@class, 'gate')]//button[({go_on}) and not(@disabled)]"):
            press(d, found)
        return d.find("//div[contains(@class, 'gate-covered') and not(@hidden)]")

    wait_for("the chat, past the model's check", chat_shown, timeout=300, interval=0.5)


def restart_server(d):
    for method in ("stop", "start"):
        kind, answer = d.invoke("runtime_call", {"method": method, "params": {}})
        expect(kind == "ok", f"{method} answered {answer!r}")
    wait_for("the local model to be ready again", lambda: server_ready(d), timeout=300)


LISTENER = """
window.__lt = [];
if (!window.__ltListening) {
  window.__ltListening = true;
  window.zqv.listen('codex://line', (line) => {
    if (line.includes('"item/agentMessage/delta"') || line.includes('"turn/completed"') ||
        (line.includes('"item/started"') && line.includes('"userMessage"')))
      window.__lt.push([Date.now(), line]);
  });
  document.addEventListener('click', (e) => {
    if (e.target.closest && e.target.closest('[data-testid="composer-send"]')) window.__lt.push([Date.now(), 'send']);
  }, true);
}
"""


def new_conversation(d):
    press(d, button(d, "app.nav.chat", "//nav"))
    press(d, button(d, "chat.list.new"))
    d.script(LISTENER)


def send(d, question):
    d.type(one(d, "the message box", "//*[@data-testid='composer-input']"), question)
    press(d, one(d, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]"))


def question_turn(lines, clicked, question):
    """The id of the agent's turn that took `question`."""
    for at, line in lines:
        if at < clicked or '"userMessage"' not in line:
            continue
        params = json.loads(line)["params"]
        texts = [part.get("text") for part in params["item"].get("content") or [] if isinstance(part, dict)]
        if question in texts:
            return params["turnId"]
    return None


def answered_turn_request(record, after):
    """When the app's llama-server finished answering the first turn request
    sent after `after` (a compaction the agent makes first doesn't count)."""
    for exchange in http_record.exchanges(record):
        if (exchange["sent"] >= after and exchange["method"] == "POST" and exchange["path"].endswith("/responses")
                and request_kind(exchange["body"]) == "turn" and exchange["answered"]
                and (b"response.completed" in exchange["reply"] or b"response.failed" in exchange["reply"])):
            return exchange["answered"]
    return None


def ask(d, question, record):
    """One turn on the page. Times in seconds: "sent", "first" and "last" on
    the page's clock (the click, the first and last pieces of the turn's
    reply); "clock" what to add to them for this script's clock, which the
    record keeps; "answered" (this script's clock) when the app's server sent
    the last byte of the turn's request. The turn is over once the app's
    server has answered its turn request (a compaction the agent makes first
    doesn't count) and the page has heard a turn end."""
    before = time.time()
    send(d, question)
    clicked = [at for at, line in d.script("return window.__lt") if line == "send"][-1]
    clock = (before + time.time()) / 2 - clicked / 1000

    # What the page said while the model read the request: the highest share it showed.
    read = []

    def completed():
        try:
            for bar in d.find("//p[contains(@class, 'chat-progress')]//progress"):
                read.append(int(d.script("return arguments[0].value", bar) or 0))
        except Failed:
            pass  # the bar went as it was read
        answered = answered_turn_request(record, before)
        if answered is None or time.time() < answered + 0.5:
            return None
        lines = d.script("return window.__lt")
        ends = [json.loads(line) for at, line in lines if at >= clicked and '"turn/completed"' in line]
        return (lines, answered, ends[-1]) if ends else None

    lines, answered, end = wait_for(f"the reply to {question!r}", completed, timeout=TURN_LIMIT, interval=0.5)
    expect(end["params"]["turn"]["status"] == "completed", f"the turn ended as {end['params']['turn']!r}")
    turn = question_turn(lines, clicked, question)
    deltas = [at for at, line in lines if at >= clicked and '"item/agentMessage/delta"' in line
              and (turn is None or json.loads(line)["params"]["turnId"] == turn)]
    return {"sent": clicked / 1000, "first": deltas[0] / 1000 if deltas else None,
            "last": deltas[-1] / 1000 if deltas else None, "clock": clock, "asked": before, "answered": answered,
            "read": max(read) if read else None}


# ---- the record of the app's server ---------------------------------------------

def latest_start(record_root):
    starts = sorted(name for name in os.listdir(record_root) if name.startswith("start-"))
    return os.path.join(record_root, starts[-1])


def request_kind(body):
    metadata = json.loads(body).get("client_metadata", {}).get("x-codex-turn-metadata", "{}")
    return json.loads(metadata).get("request_kind", "?")


def requests_of_turns(record, turns):
    """The model requests the shim sent for each turn, in order: from its
    click to the next one's, the last one's until its answer."""
    asked = [e for e in http_record.exchanges(record) if e["method"] == "POST" and e["path"].endswith("/responses")]
    ends = [turn["asked"] for turn in turns[1:]] + [turns[-1]["answered"] + 0.5]
    return [[e for e in asked if turn["asked"] <= e["sent"] < end] for turn, end in zip(turns, ends)]


def tokens_per_second(turn):
    """The reply's tokens (llama-server's count) over the time from its first
    piece to its last."""
    count, first, last = turn["timings"].get("predicted_n"), turn["first"], turn["last"]
    if count is None or count < MIN_TIMED_REPLY or first is None or last is None or last <= first:
        return None
    return (count - 1) / (last - first)


# ---- llama-server by hand -----------------------------------------------------------

class HandServer:
    """llama-server started with the app's arguments on a port of its own."""

    def __init__(self, llama_bin, args, log_path):
        args = list(args)
        self.port = free_port()
        args[args.index("--port") + 1] = str(self.port)
        self.log = open(log_path, "wb")
        self.process = subprocess.Popen([os.path.join(llama_bin, "llama-server"), *args], stdin=subprocess.DEVNULL,
                                        stdout=self.log, stderr=subprocess.STDOUT)

        def healthy():
            expect(self.process.poll() is None, f"llama-server ended with {self.process.returncode}")
            return self.call("GET", "/health")[0] == 200

        wait_for("llama-server by hand", healthy, timeout=300)

    def call(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            connection.request(method, path, body, {"Content-Type": "application/json"} if body else {})
            reply = connection.getresponse()
            return reply.status, reply.read()
        finally:
            connection.close()

    def stream(self, body):
        """Sends one recorded request; gives the time of the first piece of
        text, of the last, and llama-server's timings."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=TURN_LIMIT)
        connection.request("POST", "/v1/responses", body, {"Content-Type": "application/json"})
        reply = connection.getresponse()
        first = last = None
        timings = {}
        for event in http_record.live_events(reply):
            if event.get("type") == "response.output_text.delta":
                last = time.time()
                first = first or last
            timings = event.get("timings", timings)
        connection.close()
        return first, last, timings

    def tokens(self, content):
        status, body = self.call("POST", "/tokenize", json.dumps({"content": content}).encode())
        expect(status == 200, f"/tokenize answered {status}")
        return len(json.loads(body)["tokens"])

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=30)
        self.log.close()


def replay(server, turns_requests):
    """Each turn's requests sent one after the other, as the shim did; the
    figures of the last one (the turn itself)."""
    out = []
    for requests in turns_requests:
        started, load_before, every = time.time(), load(), []
        for exchange in requests:
            first, last, timings = server.stream(exchange["body"])
            every.append(timings)
        out.append({"ttft": first - started if first else None, "first": first, "last": last, "timings": timings,
                    "every": every, "load": (load_before + load()) / 2})
    return out


def server_work(turn):
    """Seconds llama-server itself worked before the turn's first token: the
    whole of the requests before the last, and the last one's prompt and
    first token."""
    *before, last = turn["every"]
    seconds = sum(t.get("prompt_ms", 0) + t.get("predicted_ms", 0) for t in before)
    return (seconds + last.get("prompt_ms", 0) + last.get("predicted_per_token_ms", 0)) / 1000


def own_time(turn):
    """The road's own share of the time to the first token."""
    return turn["ttft"] - server_work(turn) if turn["ttft"] is not None else None


def summary_time(turn):
    """Seconds llama-server spent writing the replies of the requests before
    the turn's own (the compaction's summary). Neither road fixes a seed, so
    the summary's length, and with it this time, differs from run to run."""
    return sum(t.get("predicted_ms", 0) for t in turn["every"][:-1]) / 1000


def summary_tokens(turn):
    return sum(t.get("predicted_n", 0) for t in turn["every"][:-1])


def without_summary(turn):
    """The time to the first token less the writing of the summary: the
    reading of the requests and the road's own part."""
    return turn["ttft"] - summary_time(turn) if turn["ttft"] is not None else None


# ---- what the request is made of -------------------------------------------------------

def tool_group(name):
    """Who offers a tool, by its name as the shim flattened it."""
    if name.startswith("mcp__"):
        return "tool server " + name.split("__")[1]
    if "__" in name:
        return "the agent's " + name.split("__")[0]
    return "the agent's own tools"


def makeup(server, body):
    """Bytes and tokens of turn 1's request by part, as the chat template
    lays them out: the instructions, the tools by who offers them (with each
    tool's tokens), each input item. Rows of (label, bytes, tokens, tools)."""
    request = json.loads(body)
    groups = {}
    for tool in request.get("tools") or []:
        groups.setdefault(tool_group(tool.get("name", "?")), []).append(tool)
    rows = [("instructions", request.get("instructions") or "", [])]
    for group, tools in groups.items():
        schemas = [json.dumps(t, ensure_ascii=False, separators=(",", ":")) for t in tools]
        rows.append((f"{group} ({len(tools)} tools)", "\n".join(schemas),
                     [(t.get("name", "?").split("__")[-1], server.tokens(s)) for t, s in zip(tools, schemas)]))
    for item in request.get("input") or []:
        words = " ".join(p.get("text", "") for p in item.get("content") or [] if isinstance(p, dict))
        label = "conversation: " + (item.get("role") or item.get("type") or "item")
        if words.startswith("<environment_context>"):
            label += " (environment)"
        rows.append((label, words or json.dumps(item), []))
    return [(label, len(content.encode()), server.tokens(content), tools) for label, content, tools in rows]


# ---- the runs ---------------------------------------------------------------------

def one_run(d, llama_bin, record_root, folder, number):
    sampler = CpuSampler(os.getppid())
    try:
        run = timed_run(d, llama_bin, record_root, folder, number, sampler)
    finally:
        sampler.stop()
    for turn in run["app"]:
        clock = turn.get("clock", 0)
        turn["web"] = (sampler.web_process_share(d.app_pid(), turn["first"] + clock, turn["last"] + clock)
                       if turn["first"] and turn["last"] else None)
    return run


def timed_run(d, llama_bin, record_root, folder, number, sampler):
    restart_server(d)
    new_conversation(d)
    record = latest_start(record_root)
    turns = []
    for question in TURNS:
        load_before = load()
        turn = ask(d, question, record)
        turn["load"] = (load_before + load()) / 2
        turns.append(turn)
    requests = requests_of_turns(record, turns)
    for turn, asked in zip(turns, requests):
        expect(asked and request_kind(asked[-1]["body"]) == "turn", f"no model request for a turn: {asked!r}")
        turn["kinds"] = [f"{request_kind(e['body'])} (slot {json.loads(e['body']).get('id_slot', '-')})"
                         for e in asked]
        turn["every"] = [http_record.timings(e["reply"]) for e in asked]
        turn["timings"] = turn["every"][-1]
        turn["ttft"] = turn["first"] - turn["sent"] if turn["first"] else None
    first = json.loads(requests[0][-1]["body"])
    for turn, asked in zip(turns, requests):
        later = json.loads(asked[-1]["body"])
        turn["same_prefix"] = all(first.get(k) == later.get(k) for k in ("instructions", "tools"))
    with open(os.path.join(record, "args.json")) as f:
        server_args = json.load(f)["server"]
    server = HandServer(llama_bin, server_args, os.path.join(folder, f"hand-{number}.log"))
    try:
        by_hand = replay(server, requests)
        rows = makeup(server, requests[0][-1]["body"]) if number == 1 else None
    finally:
        server.stop()
    for road in (turns, by_hand):
        for turn in road:
            clock = turn.get("clock", 0)
            turn["cpu"] = (sampler.used(turn["first"] + clock, turn["last"] + clock)
                           if turn["first"] and turn["last"] else {})
    return {"app": turns, "hand": by_hand, "makeup": rows, "args": server_args}


def switched_off_and_stopped(d, record_root):
    """With the web tool switched off, a third question in a new conversation:
    the request the shim sends holds no web tool (and only function tools,
    the shim's rewriting done); Stop pressed while llama-server works on it:
    the page says so, and the server lets go of the request."""
    result = d.invoke("runtime_call", {"method": "setMcpServerEnabled", "params": {"name": "web", "enabled": False}})
    expect(result == ("ok", None), f"setMcpServerEnabled answered {result!r}")
    record = latest_start(record_root)
    log = os.path.join(record, "server.log")

    def lines(word):
        with open(log, errors="replace") as f:
            return sum(word in line for line in f)

    launched_before = lines("launch_slot_")
    new_conversation(d)
    sent_at = time.time()
    send(d, LAST_QUESTION)
    stop = button(d, "chat.composer.stop")
    wait_for("llama-server to start on the third question", lambda: lines("launch_slot_") > launched_before,
             timeout=300, interval=0.2)
    pressed = time.time()
    press(d, stop)
    asked = [e for e in http_record.exchanges(record) if e["sent"] >= sent_at and e["path"].endswith("/responses")]
    expect(asked, "the third question's request is not in the record")
    tools = json.loads(asked[-1]["body"]).get("tools") or []
    names = [tool.get("name", "") for tool in tools]
    expect(not [n for n in names if n.startswith("mcp__web__")], f"the switched-off web tool was offered: {names}")
    expect([n for n in names if n.startswith("mcp__documents__")], f"the documents tools went missing: {names}")
    expect(all(tool.get("type") == "function" for tool in tools),
           f"tools the local server can't take went through: {[t.get('type') for t in tools]}")
    one(d, "Stopped. on the page", f"//p[contains(concat(' ', @class, ' '), ' item-note ') and "
                                    f"normalize-space()={literal(text('chat.note.stopped'))}]", timeout=60)
    wait_for("llama-server to let go of the stopped request",
             lambda: lines("stop processing") >= lines("launch_slot_"), timeout=60, interval=0.2)
    let_go = time.time() - pressed
    expect(d.app_pid() is not None, "the app ended")
    return {"let_go": let_go, "tools": len(tools)}


def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else None


def fmt(value, unit="", digits=2):
    return "—" if value is None else f"{value:.{digits}f}{unit}"


def server_rate(turn):
    """llama-server's own tokens per second for the reply."""
    timings = turn["timings"]
    return timings.get("predicted_per_second") if timings.get("predicted_n", 0) >= MIN_TIMED_REPLY else None


def worked_on(turn):
    """Prompt tokens llama-server worked on (not taken from its cache) over
    all of the turn's requests."""
    return sum(t.get("prompt_n", 0) for t in turn["every"])


def is_app(kind):
    """Whether a kind of process is the app's own: its process and roles, the
    page's WebKit processes, the agent (not llama-server, the bench's own
    wrappers or the session)."""
    return kind.startswith("the app") or kind.startswith("WebKit") or kind == "the agent"


def app_cores(runs):
    """The cores the app used while its replies streamed: the median over the
    turns of every run of the app's processes' time per second of stream."""
    shares = []
    for run in runs:
        for spent in run["app"]:
            length = (spent["last"] - spent["first"]) if spent["first"] and spent["last"] else 0
            if length > 0:
                shares.append(sum(s for kind, s in spent.get("cpu", {}).items() if is_app(kind)) / length)
    return statistics.median(shares) if shares else None


def report(runs, stopped):
    roads = {"app": "through the app", "hand": "by hand"}
    count, server_args = len(runs[0]["app"]), runs[0]["args"]
    slot = server_args[server_args.index("--ctx-size") + 1] if "--ctx-size" in server_args else "?"
    parallel = server_args[server_args.index("--parallel") + 1] if "--parallel" in server_args else "?"
    print(f"local-turns: {len(runs)} runs; each: {count} turns through the app (page -> agent -> shim -> the app's "
          f"llama-server), then the same requests by hand; -t {THREADS}, the cores this run may use; the app's own "
          f"context plan: --ctx-size {slot} --parallel {parallel}")
    for number, run in enumerate(runs, 1):
        for turn in range(count):
            app, hand = run["app"][turn], run["hand"][turn]
            print(f"  run {number} turn {turn + 1}: first token {fmt(app['ttft'], ' s')} through the app, "
                  f"{fmt(hand['ttft'], ' s')} by hand (the road's own part {fmt(own_time(app), ' s')} and "
                  f"{fmt(own_time(hand), ' s')}); {fmt(tokens_per_second(app), ' tok/s', 0)} and "
                  f"{fmt(tokens_per_second(hand), ' tok/s', 0)} over replies of {app['timings'].get('predicted_n')} "
                  f"and {hand['timings'].get('predicted_n')} tokens; llama-server worked on {worked_on(app)} prompt "
                  f"tokens over the turn's requests (the turn's own: {app['timings'].get('cache_n')} from its cache, "
                  f"{app['timings'].get('prompt_n')} processed; by hand {worked_on(hand)}, "
                  f"{hand['timings'].get('cache_n')} and {hand['timings'].get('prompt_n')}); requests: "
                  f"{' then '.join(app['kinds'])}; load {app['load']:.1f} / {hand['load']:.1f}")

    def med(road, turn, figure):
        return median([figure(run[road][turn]) for run in runs])

    print("local-turns: medians")
    for turn in range(count):
        for road, label in roads.items():
            print(f"  turn {turn + 1} {label}: first token {fmt(med(road, turn, lambda t: t['ttft']), ' s')} (the "
                  f"road's own part {fmt(med(road, turn, own_time), ' s')}), prompt tokens worked on "
                  f"{fmt(med(road, turn, worked_on), '', 0)}, {fmt(med(road, turn, tokens_per_second), ' tok/s', 0)} "
                  f"(llama-server's own count {fmt(med(road, turn, server_rate), ' tok/s', 0)})")
    for turn in range(1, count):
        print(f"  turn {turn + 1}: of its first token, the summary the agent asked for first was written in "
              + ", ".join(f"{fmt(med(road, turn, summary_time), ' s')} ({fmt(med(road, turn, summary_tokens), '', 0)} "
                          f"tokens) {label}" for road, label in roads.items()))
    for road, label in roads.items():
        first = med(road, 0, lambda t: t["ttft"])
        for figure, what in ((lambda t: t["ttft"], "first tokens"),
                             (without_summary, "first tokens less the writing of the summary")):
            shares = []
            for turn in range(1, count):
                later = med(road, turn, figure)
                shares.append(later / first * 100 if first and later is not None else None)
            met = all(share is not None and share <= 25 for share in shares)
            print(f"local-turns: {label}, the later turns' {what} came at "
                  f"{', '.join(fmt(share, ' %', 0) for share in shares)} of turn 1's (goal: each at most 25 %): "
                  f"{'met' if met else 'NOT MET'}")
    for turn in range(count):
        app_ttft, hand_ttft = med("app", turn, lambda t: t["ttft"]), med("hand", turn, lambda t: t["ttft"])
        app_rate, hand_rate = med("app", turn, tokens_per_second), med("hand", turn, tokens_per_second)
        slower = (app_ttft / hand_ttft - 1) * 100 if app_ttft and hand_ttft else None
        rate_slower = (hand_rate / app_rate - 1) * 100 if app_rate and hand_rate else None
        print(f"local-turns: turn {turn + 1} through the app: first token {fmt(slower, ' %', 0)} slower than by "
              f"hand, tokens per second {fmt(rate_slower, ' %', 0)} slower (goal: at most 10 % on both)")
    shown = [run["app"][0].get("read") for run in runs]
    print(f"local-turns: while llama-server read turn 1's request, the page showed it reading, up to "
          f"{', '.join('—' if s is None else f'{s} %' for s in shown)} in the runs (in place of a bare Working…)")
    print("local-turns: the page's web process while the replies streamed through the app, cores in use per "
          "second of stream (goal: at most 0.30): " +
          ", ".join(f"turn {turn + 1} {fmt(med('app', turn, lambda t: t.get('web')))} "
                    f"({' / '.join(fmt(run['app'][turn].get('web')) for run in runs)})" for turn in range(count)))
    print("local-turns: processor time while the replies streamed (cores in use, medians; the machine has "
          f"{os.cpu_count()}, this run may use {THREADS})")
    for turn in range(count):
        for road, label in roads.items():
            cores = {}
            for run in runs:
                spent = run[road][turn]
                length = (spent["last"] - spent["first"]) if spent["first"] and spent["last"] else 0
                for kind, seconds in spent.get("cpu", {}).items():
                    if length > 0:
                        cores.setdefault(kind, []).append(seconds / length)
            ranked = sorted(((statistics.median(v), k) for k, v in cores.items()), reverse=True)
            shown = ", ".join(f"{kind} {value:.2f}" for value, kind in ranked if value >= 0.01)
            print(f"  turn {turn + 1} {label}: {shown or '—'}")
    # A lost cache shows in what the turn took from it, not in how much it
    # read: after a compaction the summary and the history the agent rebuilt
    # around it are new tokens, as long as the summary the model wrote.
    reused = all(run["app"][turn]["timings"].get("cache_n", 0) * 100 >= run["app"][0]["timings"].get("prompt_n", 0) * 99
                 for run in runs for turn in range(1, count))
    print(f"local-turns: every later turn took turn 1's request from the cache and worked only on what followed it "
          f"in every run: {'yes' if reused else 'NO'}; "
          f"its request began with turn 1's instructions and tools, byte for byte: "
          f"{'yes' if all(run['app'][t]['same_prefix'] for run in runs for t in range(1, count)) else 'NO'}")
    rows = runs[0]["makeup"]
    total_bytes, total_tokens = sum(r[1] for r in rows), sum(r[2] for r in rows)
    print(f"local-turns: turn 1's request: {total_bytes} bytes of text in its parts, {total_tokens} tokens "
          f"({runs[0]['app'][0]['timings'].get('prompt_n')} as llama-server laid it out with the chat template)")
    for label, size, tokens, tools in rows:
        each = ": " + ", ".join(f"{name} {count}" for name, count in tools) if tools else ""
        print(f"  {label}: {size} bytes, {tokens} tokens ({tokens / total_tokens * 100:.0f} %){each}")
    print(f"local-turns: with the web tool switched off the request offered {stopped['tools']} tools, none of "
          f"them the web tool's; Stop on that question: the page said so, and llama-server let go of the request "
          f"{stopped['let_go']:.1f} s after the click")


def main():
    app = os.path.realpath(sys.argv[1])
    llama_bin = os.path.realpath(sys.argv[2])
    model = os.path.realpath(sys.argv[3])
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    # The records and the app's log stay there when the run fails.
    folder = os.path.realpath(sys.argv[5]) if len(sys.argv) > 5 else tempfile.mkdtemp(prefix="local-turns-")
    shutil.rmtree(folder, ignore_errors=True)
    # The app's programs folder: the real llama-fit-params and llama-bench,
    # and for llama-server the wrapper that drops "--kv-unified-per-slot",
    # which this llama.cpp build doesn't know, and keeps the record of (a).
    programs = os.path.join(folder, "programs")
    os.makedirs(programs)
    os.symlink(os.path.join(HERE, "llama-server"), os.path.join(programs, "llama-server"))
    for program in ("llama-fit-params", "llama-bench"):
        os.symlink(os.path.join(llama_bin, program), os.path.join(programs, program))
    record_root = os.path.join(folder, "record")
    os.environ.update(ZQV_RUNTIME_DIR=programs, LLAMA_SERVER=os.path.join(llama_bin, "llama-server"),
                      LOCAL_TURNS_RECORD=record_root)
    # The agent's own requests are kept too, before the shim rewrote them
    # (the fixture of the shim's test of a conversation through compactions
    # is made from them).
    os.environ.update(CODEX_APP_SERVER=os.environ.get("ZQV_CODEX_APP_SERVER", ""),
                      ZQV_CODEX_APP_SERVER=os.path.join(HERE, "codex-app-server"),
                      LOCAL_TURNS_AGENT_RECORD=os.path.join(folder, "agent-record"))
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    driver = None
    failed = True
    try:
        driver = Driver(app, os.path.join(folder, "app.log"))
        driver.start_app()
        add_model_file(driver, model, "tiny-random-llama", folder)
        model_id, listed = measured_fit(driver, "tiny-random-llama")
        use_model(driver, "tiny-random-llama")
        served = runtime_status(driver)["active"]
        expect(served["verdict"] == listed["verdict"] and served["slots"] == listed["slots"],
               f"{model_id} was served as {served!r}, listed as {listed!r}")
        runs = [one_run(driver, llama_bin, record_root, folder, number) for number in range(1, count + 1)]
        stopped = switched_off_and_stopped(driver, record_root)
        report(runs, stopped)
        cores = app_cores(runs)
        print(f"local-turns: the app (its processes, the page's, the agent) used {fmt(cores)} cores while its "
              f"replies streamed (median of the turns); road_cost.py keeps as many busy beside llama-server")
        with open(os.path.join(folder, "app-cores.json"), "w") as f:
            json.dump({"cores": cores}, f)
        failed = False
    finally:
        try:
            if driver:
                driver.close()
        except (Failed, OSError):
            driver.process.kill()
        wm.terminate()
        if failed or os.environ.get("LOCAL_TURNS_KEEP"):
            print(f"local-turns: the app's log and the records are in {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
