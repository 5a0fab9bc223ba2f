#!/usr/bin/env python3
"""Long conversations through the real window. Run inside scripts/e2e-session
(see bench_conversation.in).

    bench_conversation.py <path/to/quorlin> <folder for the recordings> [runs] [reply|opening]

A long reply that runs to its end ("reply"): 5,000, 20,000 and 40,000
numbered words from the fake model service, through the shim and the real
agent to the page, then its conversation opened again from the list. For
each size it prints, as medians over the runs:
  - the longest time the page drew no frame at the reply's end, from a
    second before the model's last word to a second after the turn's end was
    drawn (goal at 40,000 words: at most 100 ms), and while it streamed;
  - the times from the model's last word to that word and to the turn's end
    on the page (the Stop button gone);
  - the web process's private memory after the reply, beyond what it held
    before the question;
  - opened again: the time from the click until the reply's last word shows
    (goal at 40,000 words: within 1 s), and the longest frame gap meanwhile.

Opening a long conversation ("opening"): a conversation of 1,000 and one of
10,000 messages (500 and 5,000 turns of a question and its answer), recorded
once by the real agent in an agent home of its own, opened from the
conversation list of a freshly started app.

For each size it prints, from the click on the conversation:
  - the time until the page shows the newest turn (the page draws the last
    50 turns), the figure the goal is about (at most 1 s at 10,000);
  - the time until the conversation is open for a new message (the agent has
    resumed it: "Opening the conversation…" is gone).
Side by side, in the same run and in turn with the app, the same requests sent
to the agent alone over its standard input, in the same agent home: how long
the agent itself takes to list the last 50 turns and to resume the
conversation. What the page takes beyond the agent is ours.

Every run starts from the same recorded home (copied afresh), so every
opening finds the agent cold: the conversation not yet loaded, as after a
start of the app. A recording is made once and kept in the folder given; a
new version of the agent records again.
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPTS = os.path.join(HERE, "..", "..", "scripts")
sys.path.insert(0, SCRIPTS)
sys.path.insert(0, os.path.join(HERE, "..", "..", "codex-responses-shim", "integration"))
import peers  # noqa: E402
from e2e_agent import FakeModelService, button, literal, one, open_page, use_fake_model  # noqa: E402
from e2e_driver import Driver, LoopbackFixture, child_processes, wait_for  # noqa: E402

AGENT = os.environ.get("ZQV_CODEX_APP_SERVER") or os.path.join(SCRIPTS, "codex-app-server")
FAKE_MODEL = os.path.join(SCRIPTS, "fixtures", "fake-responses.py")
SIZES = (500, 5000)  # turns
REPLY_WORDS = (5000, 20000, 40000)
REPLY_RATE = 2000  # words a second
SHOWN_TURNS = 50  # as many as the page asks for
OPENING = "Opening the conversation…"  # chat.opening in locales/en.json


def question(n):
    return f"Question {n}"


def title(turns):
    return f"A long conversation ({turns:,} turns)"


class Agent:
    """The real agent over standard input and output, as the app's link runs it."""

    def __init__(self, home, workspace):
        env = dict(os.environ, CODEX_HOME=home, ZQV_LOCAL_API_KEY="bench", NO_COLOR="1",
                   TMPDIR=os.path.join(os.path.dirname(home), "tmp"))
        os.makedirs(env["TMPDIR"], exist_ok=True)
        self.process = subprocess.Popen([AGENT], cwd=workspace, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.next_id = 0
        self.user_agent = self.request("initialize", {"clientInfo": {"name": "zqv_agent", "title": "Bench", "version": "0"},
                                    "capabilities": {"experimentalApi": True, "requestAttestation": False}})["userAgent"]
        self.send({"method": "initialized"})

    def send(self, message):
        self.process.stdin.write(json.dumps(message, separators=(",", ":"), sort_keys=True) + "\n")
        self.process.stdin.flush()

    def start(self, method, params):
        self.next_id += 1
        self.send({"id": self.next_id, "method": method, "params": params})
        return self.next_id

    def until(self, done):
        for line in self.process.stdout:
            message = json.loads(line)
            if done(message):
                return message
        raise RuntimeError("the agent ended")

    def request(self, method, params):
        id_ = self.start(method, params)
        reply = self.until(lambda m: m.get("id") == id_ and "method" not in m)
        if "error" in reply:
            raise RuntimeError(f"{method}: {reply['error']}")
        return reply["result"]

    def close(self):
        self.process.stdin.close()
        self.process.wait(timeout=60)


def write_config(home, model_origin):
    with open(os.path.join(home, "config.toml"), "w") as f:
        f.write(peers.agent_config("zqv-precise", model_origin, ""))


def agent_version(root):
    """The agent's name and version, as it gives them in its first answer."""
    folder = os.path.join(root, "version")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "home"))
    agent = Agent(os.path.join(folder, "home"), folder)
    agent.close()
    shutil.rmtree(folder, ignore_errors=True)
    return agent.user_agent.split(" ")[0]


class Recording:
    """A recorded conversation of `turns` turns: the agent home that holds it
    (kept as recorded) and the folder a run works in. The agent keeps
    absolute paths to its files, so every run uses the same folder."""

    def __init__(self, root, turns):
        self.turns = turns
        self.recorded = os.path.join(root, f"recorded-{turns}")
        self.run_folder = os.path.join(root, f"run-{turns}")
        self.home = os.path.join(self.run_folder, "home")
        self.workspace = os.path.join(self.run_folder, "workspace")
        self.stamp = os.path.join(root, f"recorded-{turns}.json")

    def thread(self):
        with open(self.stamp) as f:
            return json.load(f)["thread"]

    def ensure(self, version):
        if os.path.exists(self.stamp):
            with open(self.stamp) as f:
                if json.load(f).get("agent") == version and os.path.isdir(self.recorded):
                    return
        shutil.rmtree(self.run_folder, ignore_errors=True)
        shutil.rmtree(self.recorded, ignore_errors=True)
        os.makedirs(self.home)
        os.makedirs(self.workspace)
        print(f"conversation: recording {self.turns:,} turns with the real agent (once)", flush=True)
        model = LoopbackFixture("the fake model service", FAKE_MODEL)
        try:
            write_config(self.home, model.origin)
            agent = Agent(self.home, self.workspace)
            thread = agent.request("thread/start", {})["thread"]["id"]
            started = time.monotonic()
            for n in range(self.turns):
                agent.request("turn/start", {"threadId": thread, "clientUserMessageId": f"q{n}",
                                             "input": [{"type": "text", "text": question(n), "text_elements": []}]})
                agent.until(lambda m: m.get("method") == "turn/completed")
                if (n + 1) % 500 == 0:
                    print(f"conversation: {n + 1:,} turns recorded ({time.monotonic() - started:.0f} s)", flush=True)
            agent.request("thread/name/set", {"threadId": thread, "name": title(self.turns)})
            agent.close()
        finally:
            model.stop()
        shutil.copytree(self.run_folder, self.recorded, symlinks=True)
        with open(self.stamp, "w") as f:
            json.dump({"agent": version, "thread": thread, "turns": self.turns}, f)

    def restore(self):
        """The run folder as recorded: the conversation not yet opened by anyone."""
        shutil.rmtree(self.run_folder, ignore_errors=True)
        shutil.copytree(self.recorded, self.run_folder, symlinks=True)


# Installed before the click: the time of the click on the conversation, and,
# from a check at every frame, when the newest turn first shows and when the
# conversation stops opening. Times are the page's clock, in ms.
WATCH = """
const newest = arguments[0], opening = arguments[1];
const seen = window.__benchOpen = {};
document.addEventListener('click', () => {
  seen.clicked = performance.now();
  const frame = () => {
    const now = performance.now();
    if (seen.drawn === undefined &&
        [...document.querySelectorAll('[data-testid="user-message"]')].some((e) => e.textContent.trim() === newest))
      seen.drawn = now;
    if (seen.drawn !== undefined &&
        ![...document.querySelectorAll('.chat-progress')].some((e) => e.textContent.trim() === opening))
      seen.open = now;
    if (seen.open === undefined) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}, { capture: true, once: true });
"""


def open_in_app(app, recording, service, artifacts):
    """Starts the app on the recorded home, opens the conversation from the
    list; gives (drawn, open) in seconds from the click."""
    recording.restore()
    os.environ["ZQV_HOME"] = recording.home
    driver = Driver(app, os.path.join(artifacts, f"app-{recording.turns}.log"))
    try:
        driver.start_app()
        # A model to answer, so that the conversation page shows; the agent
        # is started again for it, and given time to settle.
        use_fake_model(driver, service)
        time.sleep(3.0)
        name = title(recording.turns)
        entry = wait_for("the conversation in the list",
                         lambda: [e for e in driver.find(f"//button[@title='{name}']")
                                  if driver.script("return arguments[0].offsetParent !== null", e)],
                         timeout=120)[0]
        # The agent has answered the list: it is up and idle.
        time.sleep(1.0)
        driver.script(WATCH, question(recording.turns - 1), OPENING)
        driver.click(entry)
        seen = wait_for("the conversation to open",
                        lambda: (lambda s: s if s and "open" in s else None)(driver.script("return window.__benchOpen")),
                        timeout=300, interval=0.25)
        return (seen["drawn"] - seen["clicked"]) / 1000, (seen["open"] - seen["clicked"]) / 1000
    finally:
        driver.close()


def open_with_agent_alone(recording):
    """The page's two requests sent together to the agent alone: the seconds
    until each answer (turns listed, resumed)."""
    recording.restore()
    agent = Agent(recording.home, recording.workspace)
    try:
        time.sleep(1.0)
        thread = recording.thread()
        page = {"limit": SHOWN_TURNS, "sortDirection": "desc", "itemsView": "full"}
        started = time.monotonic()
        resume = agent.start("thread/resume", {"threadId": thread, "excludeTurns": True, "initialTurnsPage": page})
        listing = agent.start("thread/turns/list", dict(page, threadId=thread))
        answered = {}
        while len(answered) < 2:
            reply = agent.until(lambda m: m.get("id") in (resume, listing) and "method" not in m)
            if "error" in reply:
                raise RuntimeError(f"the agent refused: {reply['error']}")
            answered[reply["id"]] = time.monotonic() - started
        return answered[listing], answered[resume]
    finally:
        agent.close()


def seconds(values):
    return f"{statistics.median(values):.2f} s (runs: {', '.join(f'{v:.2f}' for v in values)})"


def measure(app, recording, service, artifacts, runs):
    in_app, alone = [], []
    for run in range(runs):
        # Each goes first every other run.
        steps = (lambda: in_app.append(open_in_app(app, recording, service, artifacts)),
                 lambda: alone.append(open_with_agent_alone(recording)))
        for do in steps if run % 2 == 0 else steps[::-1]:
            do()
    messages = 2 * recording.turns
    print(f"conversation: {messages:,} messages, opened from the list, median of {runs}: "
          f"the newest turn shown {seconds([d for d, _ in in_app])}, open for a new message "
          f"{seconds([o for _, o in in_app])} (goal at 10,000 messages: shown within 1 s)", flush=True)
    print(f"conversation: {messages:,} messages, the agent alone, the same requests: "
          f"the last {SHOWN_TURNS} turns listed {seconds([t for t, _ in alone])}, "
          f"resumed {seconds([r for _, r in alone])}", flush=True)


# Installed before the question: every frame's time and, from a check at each
# frame, when the newest reply first shows its last word and when the turn's
# end is drawn (the send button back). Times are the epoch's, in ms.
REPLY_WATCH = """
const lastWord = arguments[0];
const seen = window.__benchReply = { gaps: [], frames: 0 };
let previous = null;
const shows = () => {
  const replies = document.querySelectorAll('[data-testid="agent-message"] .markdown');
  const last = replies.length ? replies[replies.length - 1].lastElementChild : null;
  return !!last && last.textContent.includes(lastWord);
};
const frame = () => {
  const now = Date.now();
  if (previous !== null) seen.gaps.push([now, now - previous]);
  previous = now;
  seen.frames += 1;
  if (seen.word === undefined && shows()) seen.word = now;
  if (seen.word !== undefined && seen.ended === undefined &&
      document.querySelector('[data-testid="composer-send"]')) seen.ended = now;
  if (!seen.stop) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
"""

# Installed before the click on the conversation in the list: the same record,
# until the reply's last word shows.
REOPEN_WATCH = """
const lastWord = arguments[0];
const seen = window.__benchReopen = { gaps: [] };
document.addEventListener('click', () => {
  seen.clicked = Date.now();
  let previous = seen.clicked;
  const frame = () => {
    const now = Date.now();
    seen.gaps.push([now, now - previous]);
    previous = now;
    const replies = document.querySelectorAll('[data-testid="agent-message"] .markdown');
    const last = replies.length ? replies[replies.length - 1].lastElementChild : null;
    if (last && last.textContent.includes(lastWord)) seen.word = now;
    else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
}, { capture: true, once: true });
"""


def private_bytes(pids):
    """The private memory (clean and dirty) of these processes, added up."""
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith(("Private_Clean:", "Private_Dirty:")):
                    total += int(line.split()[1]) * 1024
    return total


def paced_stream_end(service, streams_before):
    path = service.log_path + ".streams"
    if not os.path.exists(path):
        return None
    with open(path) as f:
        ends = [json.loads(line) for line in f if line.strip()][streams_before:]
    return next((e for e in ends if e["event"] != "started"), None)


def stream_count(service):
    path = service.log_path + ".streams"
    if not os.path.exists(path):
        return 0
    with open(path) as f:
        return sum(1 for line in f if line.strip())


def long_reply(app, service, words, artifacts):
    """A reply of `words` words run to its end, then its conversation opened
    again; gives what the page did, times in seconds."""
    with tempfile.TemporaryDirectory() as home:
        os.environ["ZQV_HOME"] = home
        driver = Driver(app, os.path.join(artifacts, f"reply-{words}.log"))
        try:
            driver.start_app()
            use_fake_model(driver, service)
            open_page(driver, "app.nav.chat")
            driver.click(button(driver, "chat.list.new"))
            question = f"pace {words} {REPLY_RATE}"
            driver.type(one(driver, "the message box", "//*[@data-testid='composer-input']"), question)
            send = one(driver, "the send button", "//*[@data-testid='composer-send' and not(@disabled)]")
            web = child_processes(driver.app_pid(), "WebKitWebProcess")
            time.sleep(2.0)  # the page settled after its first frames
            memory_before = private_bytes(web)
            last_word = f"w{words - 1}"
            streams_before = stream_count(service)
            driver.script(REPLY_WATCH, last_word)
            driver.click(send)
            seen = wait_for("the turn's end on the page",
                            lambda: (lambda s: s if s and "ended" in s else None)(
                                driver.script("return window.__benchReply")),
                            timeout=words / REPLY_RATE + 300, interval=0.25)
            time.sleep(1.0)
            seen = driver.script("window.__benchReply.stop = true; return window.__benchReply")
            end = wait_for("the fake's note of the stream's end", lambda: paced_stream_end(service, streams_before))
            time.sleep(2.0)
            memory_after = private_bytes(web)
            sent = end["at"]
            # Each gap by the time its frame came, from the model's last word.
            gaps = [(at / 1000 - sent, gap / 1000) for at, gap in seen["gaps"] if at <= seen["ended"] + 1000]
            at_end = max((g for g in gaps if g[0] >= -1.0), key=lambda g: g[1], default=(0.0, 0.0))
            streaming = max((g for g in gaps if g[0] < -1.0), key=lambda g: g[1], default=(0.0, 0.0))

            # Opened again: another conversation first, then this one from the list.
            driver.click(button(driver, "chat.list.new"))
            time.sleep(1.0)
            entry = one(driver, "the conversation in the list",
                        f"//button[contains(@class, 'chat-thread')][@title={literal(question)}]")
            driver.script(REOPEN_WATCH, last_word)
            driver.click(entry)
            reopen = wait_for("the reply's last word", lambda: (lambda s: s if s and "word" in s else None)(
                driver.script("return window.__benchReopen")), timeout=120, interval=0.25)
            return {
                "gap": at_end[1],
                "gap_at": at_end[0],
                "stream_gap": streaming[1],
                "stream_gap_at": streaming[0],
                "word": seen["word"] / 1000 - sent,
                "ended": seen["ended"] / 1000 - sent,
                "memory": (memory_after - memory_before) / 2**20,
                "reopen": (reopen["word"] - reopen["clicked"]) / 1000,
                "reopen_gap": max((gap for _, gap in reopen["gaps"]), default=0) / 1000,
            }
        finally:
            driver.close()
            del os.environ["ZQV_HOME"]


def measure_reply(app, service, artifacts, runs):
    for words in REPLY_WORDS:
        seen = [long_reply(app, service, words, artifacts) for _ in range(runs)]

        def ms(key):
            values = [s[key] * 1000 for s in seen]
            return f"{statistics.median(values):.0f} ms (runs: {', '.join(f'{v:.0f}' for v in values)})"

        def where(key):
            return ", ".join(f"{s[key]:+.2f} s" for s in seen)

        memory = [s["memory"] for s in seen]
        print(f"conversation: a reply of {words:,} words at {REPLY_RATE:,} a second, median of {runs}: "
              f"longest frame gap at its end {ms('gap')} (goal at 40,000 words: at most 100 ms), while it "
              f"streamed {ms('stream_gap')} (their frames at {where('gap_at')} and {where('stream_gap_at')} "
              f"from the model's last word); the last word shown "
              f"{ms('word')} and the turn's end {ms('ended')} after the model sent it; the web process kept "
              f"{statistics.median(memory):.0f} MiB more (runs: {', '.join(f'{m:.0f}' for m in memory)})",
              flush=True)
        print(f"conversation: the reply of {words:,} words opened again, median of {runs}: its last word shown "
              f"{ms('reopen')} after the click (goal at 40,000 words: within 1 s), longest frame gap "
              f"{ms('reopen_gap')}", flush=True)


def main():
    app = os.path.realpath(sys.argv[1])
    root = os.path.realpath(sys.argv[2])
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    parts = sys.argv[4:5] or ["reply", "opening"]
    os.makedirs(root, exist_ok=True)
    recordings = []
    if "opening" in parts:
        version = agent_version(root)
        recordings = [Recording(root, turns) for turns in SIZES]
        for recording in recordings:
            recording.ensure(version)
    # A window manager, for the confirmation the model's address asks for.
    wm = subprocess.Popen(["openbox"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    service = FakeModelService()
    try:
        with tempfile.TemporaryDirectory() as artifacts:
            if "reply" in parts:
                measure_reply(app, service, artifacts, runs)
            for recording in recordings:
                measure(app, recording, service, artifacts, runs)
    finally:
        service.stop()
        wm.terminate()


if __name__ == "__main__":
    main()
