#!/usr/bin/python3
"""One Slack turn through the real gateway role: "quorlin --gateway" against
the fake Slack app (scripts/fixtures/fake-slack.py) over socket mode, with
this script standing in for the desktop side of the line protocol.

Usage: slack_turn.py QUORLIN
"""
import base64
import json
import os
import queue
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "..", "scripts", "fixtures", "fake-slack.py")
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "fixtures"))
from loopback import wait_for_port  # noqa: E402
TOKENS = {"app": "xapp-1-A-secret", "bot": "xoxb-B-secret"}
CHAT = {"channel": "slack", "account": "T1", "chat": "D1", "kind": "dm"}
PNG = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==")


def expect(condition, what):
    if not condition:
        raise SystemExit("FAILED: " + what)


class Fake:
    def __init__(self, origin):
        self.origin = origin

    def post(self, path, body):
        request = urllib.request.Request(self.origin + path, data=json.dumps(body).encode(), method="POST")
        urllib.request.urlopen(request, timeout=5).read()

    def log(self):
        return json.loads(urllib.request.urlopen(self.origin + "/control/log", timeout=5).read())

    def calls(self, method):
        return [r["params"] for r in self.log()["requests"] if r["path"] == "/api/" + method]

    def wait_for(self, what, condition, seconds=10):
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            found = condition()
            if found:
                return found
            time.sleep(0.05)
        raise SystemExit("FAILED: the fake never saw " + what)


class Gateway:
    def __init__(self, quorlin, origin):
        env = dict(os.environ, ZQV_TEST_SLACK_API=origin, ZQV_TEST_SLACK_FILES=origin)
        self.proc = subprocess.Popen([quorlin, "--gateway"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=env, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()

    def read(self):
        for line in self.proc.stdout:
            self.lines.put(json.loads(line))

    def send(self, message):
        self.proc.stdin.write(json.dumps(message) + "\n")
        self.proc.stdin.flush()

    def next(self, what, match, seconds=10):
        until = time.monotonic() + seconds
        while time.monotonic() < until:
            try:
                line = self.lines.get(timeout=0.1)
            except queue.Empty:
                continue
            if match(line):
                return line
        raise SystemExit("FAILED: no " + what + " came from the gateway")


def main():
    quorlin = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        port_file = os.path.join(tmp, "port")
        fake_proc = subprocess.Popen([sys.executable, FAKE, port_file])
        gateway = None
        try:
            origin = "http://127.0.0.1:%d" % wait_for_port(port_file, fake_proc)
            fake = Fake(origin)
            gateway = Gateway(quorlin, origin)
            gateway.send({"type": "init", "secrets": {"slack": json.dumps(TOKENS)}, "strings": {}, "lang": "en"})
            gateway.next("connected status", lambda l: l.get("type") == "status" and l.get("state") == "connected"
                         and l.get("bot") == "@zqv")
            expect(fake.calls("auth.test") and fake.log()["requests"][0]["auth"] == "Bearer " + TOKENS["bot"],
                   "auth.test with the bot token")
            opened = [r for r in fake.log()["requests"] if r["path"] == "/api/apps.connections.open"]
            expect(opened[0]["auth"] == "Bearer " + TOKENS["app"], "apps.connections.open with the app token")

            # A message with a picture from a paired person.
            gateway.send({"type": "owners", "owners": {"slack": ["U1"]}})
            fake.post("/control/file", {"name": "pic.png", "base64": base64.b64encode(PNG).decode()})
            fake.post("/control/event", {"type": "events_api", "payload": {"team_id": "T1", "event": {
                "type": "message", "user": "U1", "channel": "D1", "ts": "1700000000.000200", "text": "hi &amp; look",
                "files": [{"name": "pic.png", "url_private_download": origin + "/files/pic.png"}]}}})
            inbound = gateway.next("inbound message", lambda l: l.get("type") == "inbound")
            # The envelope was acknowledged before its message left the gateway.
            expect("env-1" in fake.log()["acks"], "acknowledgement of env-1 before the inbound line")
            expect(inbound["chat"] == CHAT, "chat address: %s" % inbound["chat"])
            expect(inbound["sender"] == {"id": "U1", "display": "Ann"}, "sender: %s" % inbound["sender"])
            expect(inbound["atMs"] == 1700000000000 and inbound["msgId"] == "1700000000.000200", "ts")
            parts = inbound["parts"]
            expect(parts[0] == {"type": "text", "text": "hi & look"}, "text part: %s" % parts[0])
            expect(parts[1]["type"] == "image" and base64.b64decode(parts[1]["media"]["data"]) == PNG,
                   "image part: %s" % parts[1]["type"])

            # The turn: progress posted once, then the answer in its place.
            gateway.send({"type": "stream", "chat": CHAT, "turn": "turn-1", "event": {"kind": "typing"}})
            posted = fake.wait_for("the progress message", lambda: fake.calls("chat.postMessage"))
            expect(posted[0]["text"] == "\u2026" and posted[0]["channel"] == "D1", "progress: %s" % posted[0])
            gateway.send({"type": "stream", "chat": CHAT, "turn": "turn-1",
                          "event": {"kind": "final", "text": "**Hello** from the fake model."}})
            edits = fake.wait_for("the answer", lambda: fake.calls("chat.update"))
            expect(edits[0]["ts"] == "1.000100" and edits[0]["text"] == "Hello from the fake model.",
                   "answer: %s" % edits[0])
            expect(json.loads(edits[0]["blocks"]) == [{"type": "markdown", "text": "**Hello** from the fake model."}],
                   "answer blocks: %s" % edits[0]["blocks"])

            # A rate-limited notice is sent again after the wait Slack asks for.
            fake.post("/control/script", {"method": "chat.postMessage", "replies": [
                {"status": 429, "headers": {"Retry-After": "1"}, "body": "<html>slow down</html>"}]})
            gateway.send({"type": "stream", "chat": CHAT, "turn": "turn-1", "event": {"kind": "notice", "text": "a < b"}})
            def notice_posts():
                posts = fake.calls("chat.postMessage")[1:]  # after the progress message
                return posts if len(posts) >= 2 else None
            notices = fake.wait_for("the notice again", notice_posts)
            expect([n["text"] for n in notices] == ["a &lt; b", "a &lt; b"], "notice: %s" % notices)

            # Junk, a disconnect and a Close: the gateway comes back each time,
            # and the hub hears of none of it.
            for send in ("junk", "disconnect", "close"):
                fake.post("/control/socket", {"send": send})
            fake.wait_for("a third connection", lambda: fake.log()["sockets"] >= 3)

            # The slash command.
            fake.post("/control/event", {"type": "slash_commands", "payload": {
                "command": "/zqv", "text": "new", "channel_id": "D1", "user_id": "U1", "team_id": "T1",
                "trigger_id": "tr-1"}})
            command = gateway.next("command", lambda l: l.get("type") == "command")
            expect(gateway.lines.empty(), "nothing else from the gateway")
            expect(command["command"] == {"name": "new"} and command["msgId"] == "tr-1", "command: %s" % command)

            gateway.send({"type": "shutdown"})
            code = gateway.proc.wait(timeout=15)
            errors = gateway.proc.stderr.read()
            expect(code == 0, "exit code %s: %s" % (code, errors))
            for secret in TOKENS.values():
                expect(secret not in errors, "a token on standard error")

            # A secret whose tokens are swapped starts no Slack channel.
            refused = Gateway(quorlin, origin)
            swapped = {"app": TOKENS["bot"], "bot": TOKENS["app"]}
            refused.send({"type": "init", "secrets": {"slack": json.dumps(swapped)}, "strings": {}})
            status = refused.next("status", lambda l: l.get("type") == "status")
            expect(status == {"type": "status", "channel": "slack", "state": "error", "detail": "tokenRejected"},
                   "refused secret: %s" % status)
            refused.send({"type": "shutdown"})
            expect(refused.proc.wait(timeout=15) == 0, "the refused gateway's exit")
            print("PASSED")
        finally:
            if gateway and gateway.proc.poll() is None:
                gateway.proc.kill()
            fake_proc.kill()
            fake_proc.wait()


if __name__ == "__main__":
    main()
