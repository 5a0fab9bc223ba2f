#!/usr/bin/python3
"""The "--gateway" role's Telegram channel, the real executable against the
fake Bot API (scripts/fixtures/fake-telegram.py) on a loopback test origin:
a paired person's text and photo become inbound lines, a stranger's photo is
not fetched, a final answer goes out as one HTML message and an image as an
upload that Python's email package reads back.

Usage: telegram_role.py QUORLIN
"""
import base64
import json
import os
import select
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "..", "scripts", "fixtures", "fake-telegram.py")
sys.path.insert(0, os.path.join(HERE, "..", "..", "scripts", "fixtures"))
from loopback import wait_for_port  # noqa: E402
TOKEN = "123456:TEST-secret-token"
OWNER, STRANGER = 4242, 5151


def expect(condition, what):
    if not condition:
        raise SystemExit("FAILED: " + what)


def tiny_png():
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\xff\x00\x00" * 2 for _ in range(2))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 2, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Fake:
    def __init__(self, origin):
        self.origin = origin

    def control(self, route, body=None):
        data = json.dumps(body).encode() if body is not None else None
        request = urllib.request.Request(self.origin + "/control/" + route, data=data,
                                         method="POST" if body is not None else "GET")
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.loads(reply.read())

    def requests(self, method):
        return [r for r in self.control("log")["requests"] if r["method"] == method]

    def wait_for(self, method, count=1, limit=20):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            found = self.requests(method)
            if len(found) >= count:
                return found
            time.sleep(0.05)
        raise SystemExit("FAILED: no %s request within %ss" % (method, limit))


class Gateway:
    def __init__(self, quorlin, origin, err):
        env = dict(os.environ, ZQV_TEST_TELEGRAM_API=origin)
        self.proc = subprocess.Popen([quorlin, "--gateway"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=err, env=env)
        self.buffer = b""

    def write(self, message):
        self.proc.stdin.write((json.dumps(message) + "\n").encode())
        self.proc.stdin.flush()

    def next_line(self, limit=20):
        deadline = time.monotonic() + limit
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            expect(left > 0 and select.select([self.proc.stdout], [], [], left)[0], "a line from the gateway")
            piece = os.read(self.proc.stdout.fileno(), 65536)
            expect(piece, "the gateway's output ended early")
            self.buffer += piece
        line, self.buffer = self.buffer.split(b"\n", 1)
        return json.loads(line)

    def next_of(self, kind):
        while True:
            line = self.next_line()
            if line["type"] == kind:
                return line


def main():
    quorlin = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        port_file = os.path.join(tmp, "port")
        fake_proc = subprocess.Popen([sys.executable, FAKE, port_file, "--token", TOKEN])
        gateway = None
        try:
            fake = Fake("http://127.0.0.1:%d" % wait_for_port(port_file, fake_proc))
            with open(os.path.join(tmp, "stderr"), "wb") as err:
                gateway = Gateway(quorlin, fake.origin, err)
                gateway.write({"type": "init", "secrets": {"telegram": TOKEN}, "strings": {}, "lang": "en"})
                gateway.write({"type": "owners", "owners": {"telegram": [str(OWNER)]}})
                expect(gateway.next_line() == {"type": "status", "channel": "telegram", "state": "connecting"},
                       "connecting first")
                connected = gateway.next_line()
                expect(connected == {"type": "status", "channel": "telegram", "state": "connected",
                                     "bot": "@quorlin_test_bot"}, "connected: %r" % connected)
                hooks = fake.requests("deleteWebhook")
                expect(len(hooks) == 1 and hooks[0]["params"] == {"drop_pending_updates": True}, "deleteWebhook")

                png = fake.control("file", {"base64": base64.b64encode(tiny_png()).decode(),
                                            "name": "dot.png"})
                fake.control("message", {"user_id": OWNER, "text": "hello agent", "first_name": "Ann"})
                fake.control("message", {"user_id": OWNER, "caption": "a dot", "photo": png["file_id"]})
                fake.control("message", {"user_id": STRANGER, "chat_id": STRANGER, "caption": "mine",
                                         "photo": png["file_id"]})

                text = gateway.next_of("inbound")
                chat = {"channel": "telegram", "account": "777000111", "chat": str(OWNER), "kind": "dm"}
                expect(text["chat"] == chat, "chat: %r" % text["chat"])
                expect(text["sender"]["id"] == str(OWNER) and text["sender"]["display"] == "Ann (@tester)",
                       "sender: %r" % text["sender"])
                expect(text["parts"] == [{"type": "text", "text": "hello agent"}], "text: %r" % text["parts"])

                photo = gateway.next_of("inbound")
                expect([p["type"] for p in photo["parts"]] == ["text", "image"], "owner's photo: %r" % photo["parts"])
                media = photo["parts"][1]["media"]
                expect(media["mime"] in ("image/png", "image/jpeg") and media["width"] == 2, "image: %r" % media)

                stranger = gateway.next_of("inbound")
                expect(stranger["parts"] == [{"type": "text", "text": "mine"},
                                             {"type": "unsupported", "kind": "unavailable"}],
                       "stranger's photo: %r" % stranger["parts"])
                expect(len(fake.requests("getFile")) == 1, "only the owner's file is asked for")

                gateway.write({"type": "stream", "chat": chat, "turn": "t1", "event": {"kind": "typing"}})
                fake.wait_for("sendChatAction")
                gateway.write({"type": "stream", "chat": chat, "turn": "t1",
                               "event": {"kind": "final", "text": "**Hi** there <you>"}})
                sent = fake.wait_for("sendMessage")[0]["params"]
                expect(sent["parse_mode"] == "HTML" and sent["text"] == "<b>Hi</b> there &lt;you&gt;" and
                       sent["chat_id"] == OWNER, "answer: %r" % sent)

                # An image goes out as a multipart upload that Python's own parser reads back.
                png_b64 = base64.b64encode(tiny_png()).decode()
                gateway.write({"type": "stream", "chat": chat, "turn": "t2",
                               "event": {"kind": "final", "text": " ",
                                         "images": [{"mime": "image/png", "data": png_b64, "width": 2}]}})
                upload = fake.wait_for("sendPhoto")[0]
                expect(upload["params"] == {"chat_id": str(OWNER)}, "photo params: %r" % upload["params"])
                expect([(f["name"], f["filename"], f["type"], f["base64"]) for f in upload["files"]] ==
                       [("photo", "image-1.png", "image/png", png_b64)], "photo part: %r" % upload["files"])
                expect(len(fake.requests("sendMessage")) == 1, "no text message for a blank answer")

                gateway.proc.stdin.close()
                expect(gateway.proc.wait(timeout=20) == 0, "exit code 0 at the end of input")
            log = open(os.path.join(tmp, "stderr"), "rb").read().decode(errors="replace")
            expect("ZQV_TEST_TELEGRAM_API" in log, "the test address is logged: %r" % log)
            expect("secret" not in log and "TEST-" not in log, "no token in the log: %r" % log)
        finally:
            if gateway and gateway.proc.poll() is None:
                gateway.proc.kill()
                gateway.proc.wait()
            fake_proc.terminate()
            fake_proc.wait()


if __name__ == "__main__":
    main()
