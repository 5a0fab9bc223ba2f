#!/usr/bin/env python3
"""The running app's hand-over socket attacked, round after round, while
real second starts hand themselves over at the same moment: 3,000
connections opened and closed, 3,000 held open without a word, another
user's connection, senders that are slow, that stop halfway and close their
side, that send more than a start may hold, and a real start with 8 × 120
KiB of arguments. Each round the app must live, keep its descriptors within
its cap, hand each real start over, and tell the over-long one that its
start is too long. Run by scripts/stress inside scripts/e2e-session:

    e2e_handover_flood.py path/to/quorlin ARTIFACTS [ROUNDS]

Standard library only.
"""

import os
import socket
import subprocess
import sys
import threading
import time

from e2e_agent import text, visible_window_named
from e2e_driver import end_process, expect, is_gone, report, wait_for

WENT = "this start went to it"
TOO_LONG = "too long to hand over"
FLOOD = 3000
# The connections the app may hold waiting to be read, and what it holds besides at most.
WAITING_CAP = 32
SLACK = 64


def environment():
    return {k: v for k, v in os.environ.items() if not k.startswith("ZQV_")}


def find_socket(home):
    for folder, _, files in os.walk(home):
        if "instance.sock" in files:
            return os.path.join(folder, "instance.sock")
    return None


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def connect(path, timeout=5.0):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(path)
    return s


def quietly(fn):
    """Runs an attack; the app may refuse, reset or drop any of it."""
    def run():
        try:
            fn()
        except OSError:
            pass
    return run


class Attack:
    def __init__(self, path):
        self.path = path
        self.held = []
        self.stop = threading.Event()

    def open_and_close(self):
        for _ in range(FLOOD):
            quietly(lambda: connect(self.path, 1.0).close())()

    def hold(self):
        for _ in range(FLOOD):
            try:
                self.held.append(connect(self.path, 1.0))
            except OSError:
                pass

    def slow(self):
        s = connect(self.path)
        for byte in b"/tmp\0/bin/quorlin\0":
            if self.stop.is_set():
                break
            s.send(bytes([byte]))
            time.sleep(0.2)
        s.close()

    def half_closed(self):
        s = connect(self.path)
        s.send(b"/tmp\0/bin/quo")
        s.shutdown(socket.SHUT_WR)
        s.recv(64)
        s.close()

    def over_long(self):
        s = connect(self.path)
        chunk = b"x" * 65536
        for _ in range(16):
            s.send(chunk)
        s.close()

    def other_user(self):
        child = os.fork()
        if child == 0:
            try:
                os.setgid(65534)
                os.setuid(65534)
                s = connect(self.path)
                s.send(b"/tmp\0/bin/quorlin\0")
                s.shutdown(socket.SHUT_WR)
                s.recv(64)
            except OSError:
                pass
            os._exit(0)
        os.waitpid(child, 0)

    def release(self):
        self.stop.set()
        for s in self.held:
            s.close()
        self.held = []


def open_to_others(path):
    """Lets another user reach the socket (the attack, not the app, opens it)."""
    folder = os.path.dirname(path)
    while folder != "/":
        os.chmod(folder, os.stat(folder).st_mode | 0o011)
        folder = os.path.dirname(folder)
    os.chmod(path, 0o777)


def start_again(app, *args):
    try:
        return subprocess.run([app, *args], env=environment(), capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired as timed_out:
        return subprocess.CompletedProcess(timed_out.cmd, None, "", f"still running after {timed_out.timeout} s")


def close_messages(done, closed):
    """Closes each message a refused start shows, as a person would, until `done`."""
    title = text("app.start.title")
    while not done.is_set():
        window = visible_window_named(title)
        if window:
            subprocess.run(["xdotool", "windowactivate", "--sync", window], check=False, timeout=10)
            subprocess.run(["xdotool", "key", "Escape"], check=False, timeout=10)
            closed.append(window)
            wait_for("the message to close", lambda: visible_window_named(title) != window, timeout=30)
        time.sleep(0.2)


def one_round(app, pid, path, number, log):
    attack = Attack(path)
    threads = [threading.Thread(target=quietly(fn)) for fn in
               (attack.open_and_close, attack.hold, attack.slow, attack.half_closed, attack.over_long,
                attack.other_user)]
    results = {}

    def real_start(name, *args):
        results[name] = start_again(app, *args)
    threads += [threading.Thread(target=real_start, args=(f"start {i}", "--hidden")) for i in range(4)]
    threads.append(threading.Thread(target=real_start, args=("over-long start", *(["y" * 120 * 1024] * 8))))
    most = 0
    done = threading.Event()
    closed = []
    closer = threading.Thread(target=close_messages, args=(done, closed))
    closer.start()
    for t in threads:
        t.start()
    while any(t.is_alive() for t in threads):
        if not is_gone(pid):
            most = max(most, descriptors(pid))
        time.sleep(0.05)
    for t in threads:
        t.join()
    done.set()
    closer.join()
    with open(log, "a") as f:
        for name, result in results.items():
            f.write(f"---- round {number}, {name}: {result.returncode}\n{result.stderr[-2000:]}\n")
    expect(not is_gone(pid), f"the app ended in round {number}")
    attack.release()
    for i in range(4):
        started = results[f"start {i}"]
        expect(started.returncode == 0 and WENT in started.stderr,
               f"round {number}: a real start ended with {started.returncode}: {started.stderr[-500:]}")
    over = results["over-long start"]
    expect(over.returncode == 1 and TOO_LONG in over.stderr,
           f"round {number}: the over-long start ended with {over.returncode}: {over.stderr[-500:]}")
    expect(len(closed) == 1, f"round {number}: {len(closed)} starts showed a message, not only the over-long one")
    return most


def main():
    app = os.path.realpath(sys.argv[1])
    artifacts = os.path.realpath(sys.argv[2])
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    os.makedirs(artifacts, exist_ok=True)
    log = os.path.join(artifacts, "handover-flood.log")
    passed = failed = 0
    started = time.monotonic()
    with open(log, "wb") as out:
        first = subprocess.Popen([app, "--hidden"], env=environment(), stdout=out, stderr=out,
                                 stdin=subprocess.DEVNULL)
    try:
        path = wait_for("the first copy's socket", lambda: find_socket(os.environ["HOME"]), timeout=120)
        open_to_others(path)
        wait_for("the first copy to take a start", lambda: WENT in start_again(app, "--hidden").stderr, timeout=120)
        quiet = descriptors(first.pid)
        most = 0
        for number in range(rounds):
            most = max(most, one_round(app, first.pid, path, number, log))
            wait_for(f"the app's descriptors after round {number}",
                     lambda: descriptors(first.pid) <= quiet + SLACK, timeout=60)
        expect(most <= quiet + WAITING_CAP + SLACK,
               f"the app held {most} descriptors under the flood, {quiet} when quiet")
        print(f"ok    {rounds} rounds of hand-over floods ({time.monotonic() - started:.1f} s; "
              f"descriptors {quiet} quiet, at most {most} flooded)", flush=True)
        passed += 1
    except Exception as error:
        print(f"FAIL  hand-over floods: {error}", flush=True)
        failed += 1
    finally:
        end_process(first, timeout=30)
    return report(passed, failed, artifacts)


if __name__ == "__main__":
    sys.exit(main())
