#!/usr/bin/python3
"""Telegram throughput: 5,000 private text updates, taken by getUpdates in
batches of 100 from the fake Bot API (scripts/fixtures/fake-telegram.py),
each answered with one HTML message of the same text. Two contestants:

  quorlin --gateway   the real role; this driver answers each inbound line
                      with a final stream line of the same text
  echo bot            python-telegram-bot 13 (echo_bot.py)

The updates wait on the fake before each bot starts (its "deleteWebhook" is
answered without dropping them), and the clock starts at the bot's first
getUpdates. Prints updates in and replies out per second, and the bot
process's peak resident memory. Goal: at least 5x the echo bot's rate each
way, at most half its memory.

The fake runs in its lean mode (a hand-written HTTP loop, a short log), so
that it is not what bounds the bots. As the ceiling of a bot that sends one
message at a time, it also prints the rate of sendMessage calls made back to
back from C on one reused libcurl handle (round_trips.cpp), and through our
own HTTP client (client_round_trips.cpp).

    bench_telegram.py <quorlin> <telegram_round_trips> <telegram_client_round_trips> [updates] [rounds]

The machine's load moves both bots' rates a lot from run to run, so the bots
take turns for a few rounds (3 by default) and the ratios are of the medians.
"""
import http.client
import json
import os
import queue
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "..", "scripts", "fixtures", "fake-telegram.py")
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "fixtures"))
from loopback import wait_for_port  # noqa: E402
ECHO_BOT = os.path.join(HERE, "echo_bot.py")
TOKEN = "123456:BENCH-token"
USERS = 50


class Fake:
    def __init__(self, tmp):
        port_file = os.path.join(tmp, "port")
        self.proc = subprocess.Popen([sys.executable, FAKE, port_file, "--token", TOKEN, "--lean"])
        self.port = wait_for_port(port_file, self.proc)
        self.origin = "http://127.0.0.1:%d" % self.port
        self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)

    def control(self, route, body=None, query=""):
        data = json.dumps(body) if body is not None else None
        self.connection.request("POST" if body is not None else "GET", "/control/" + route + query, body=data,
                                headers={"Content-Type": "application/json"})
        return json.loads(self.connection.getresponse().read())

    def prepare(self, count):
        """Resets the fake and leaves `count` updates waiting, kept through the bot's start."""
        self.control("reset", {})
        self.cursor, self.sent, self.first_poll = 0, [], None
        self.control("script", {"method": "deleteWebhook",
                                "replies": [{"kind": "raw", "body": "{\"ok\":true,\"result\":true}"}]})
        for i in range(count):
            user = 100000 + i % USERS
            self.control("message", {"user_id": user, "text": "update %d: the quick brown fox & friends" % i})

    def sent_messages(self):
        """The times of the sendMessage requests so far, and when the first getUpdates came."""
        page = self.control("log", query="?since=%d" % self.cursor)
        self.cursor = page["next"]
        for request in page["requests"]:
            if request["method"] == "sendMessage":
                self.sent.append(request["time"])
            elif request["method"] == "getUpdates" and self.first_poll is None:
                self.first_poll = request["time"]
        return self.sent, self.first_poll

    def stop(self):
        self.proc.terminate()
        self.proc.wait()


def peak_rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def wait_for_replies(fake, count, limit=600):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        sent, first_poll = fake.sent_messages()
        if len(sent) >= count:
            return sent, first_poll
        time.sleep(0.5)
    raise SystemExit("only %d of %d replies within %ds" % (len(sent), count, limit))


def run_gateway(quorlin, fake, count):
    fake.prepare(count)
    env = dict(os.environ, ZQV_TEST_TELEGRAM_API=fake.origin)
    proc = subprocess.Popen([quorlin, "--gateway"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL, env=env)
    proc.stdin.write((json.dumps({"type": "init", "secrets": {"telegram": TOKEN}, "strings": {}, "lang": "en"})
                      + "\n").encode())
    proc.stdin.flush()
    received = []
    answers = queue.Queue()

    # The hub's part: every inbound text answered with a final line of the
    # same text. Answers are written from a thread of their own, so that a
    # full input pipe never holds up the reading of the role's output.
    def read():
        for raw in proc.stdout:
            line = json.loads(raw)
            if line["type"] != "inbound":
                continue
            received.append(time.time())
            answers.put({"type": "stream", "chat": line["chat"], "turn": line["msgId"],
                         "event": {"kind": "final", "text": line["parts"][0]["text"]}})

    def answer():
        while (reply := answers.get()) is not None:
            proc.stdin.write((json.dumps(reply) + "\n").encode())
            proc.stdin.flush()

    threads = [threading.Thread(target=read, daemon=True), threading.Thread(target=answer, daemon=True)]
    for thread in threads:
        thread.start()
    sent, first_poll = wait_for_replies(fake, count)
    rss = peak_rss_kib(proc.pid)
    answers.put(None)
    threads[1].join()
    proc.stdin.close()
    proc.wait(timeout=30)
    return received, sent, first_poll, rss


def run_echo_bot(fake, count):
    fake.prepare(count)
    proc = subprocess.Popen([sys.executable, ECHO_BOT, fake.origin, TOKEN], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    received = []

    def read():
        for line in proc.stdout:
            if line.startswith("in"):
                received.append(time.time())

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    sent, first_poll = wait_for_replies(fake, count)
    rss = peak_rss_kib(proc.pid)
    proc.stdin.close()
    try:
        proc.wait(timeout=30)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    return received, sent, first_poll, rss


def rates(name, count, outcome):
    received, sent, first_poll, rss = outcome
    seconds_in = max(received) - first_poll
    seconds_out = max(sent) - first_poll
    row = {"in": count / seconds_in, "out": count / seconds_out, "rss": rss}
    print_row(name, row)
    return row


def print_row(name, row):
    print("%-16s %10.0f %12.0f %10.1f" % (name, row["in"], row["out"], row["rss"] / 1024))


def median_row(rows):
    return {key: statistics.median(row[key] for row in rows) for key in ("in", "out", "rss")}


def one_by_one(name, round_trips, fake, count):
    fake.control("reset", {})
    rate = float(subprocess.run([round_trips, fake.origin, TOKEN, str(count)], check=True, capture_output=True,
                                text=True).stdout)
    print("%-16s %10s %12.0f %10s" % (name, "", rate, ""))


def main():
    quorlin, round_trips, client_round_trips = sys.argv[1], sys.argv[2], sys.argv[3]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 5000
    rounds = int(sys.argv[5]) if len(sys.argv) > 5 else 3
    with tempfile.TemporaryDirectory() as tmp:
        fake = Fake(tmp)
        try:
            print("%d private text updates, batches of 100, one HTML answer each; %d rounds, the bots taking turns"
                  % (count, rounds))
            print("%-16s %10s %12s %10s" % ("", "in/s", "replies/s", "peak MiB"))
            our_rows, their_rows = [], []
            for _ in range(rounds):
                our_rows.append(rates("quorlin", count, run_gateway(quorlin, fake, count)))
                their_rows.append(rates("ptb echo bot", count, run_echo_bot(fake, count)))
            print("medians:")
            ours, theirs = median_row(our_rows), median_row(their_rows)
            print_row("quorlin", ours)
            print_row("ptb echo bot", theirs)
            one_by_one("C, one by one", round_trips, fake, count)
            one_by_one("our client", client_round_trips, fake, count)
        finally:
            fake.stop()
    print("ratio: in %.1fx, out %.1fx (goal 5x); memory %.2f of the echo bot's (goal at most 0.5)"
          % (ours["in"] / theirs["in"], ours["out"] / theirs["out"], ours["rss"] / max(1, theirs["rss"])))


if __name__ == "__main__":
    main()
