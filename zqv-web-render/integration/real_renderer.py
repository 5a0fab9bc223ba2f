#!/usr/bin/python3
"""The real page renderer ("--web-render --allow-loopback") under a
display (run it inside xvfb-run): script-built pages, settle reasons, hidden
marks, shadow roots, frames, refused navigations and subresources, busy, the
address reported whatever the page's script claims; and, with the test
origin switch in place of --allow-loopback, a WebSocket to the test origin
echoed and one to another address refused.

Usage: real_renderer.py PROGRAM (quorlin, or the role alone)
"""
import base64
import hashlib
import json
import os
import socket
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGES = {
    "/script-built": """<html><head><title>Built</title></head><body><div id="root"></div>
<script>document.getElementById('root').innerHTML = '<p>The script wrote this sentence.</p>';</script></body></html>""",
    "/hidden": """<html><body><p>Shown text.</p><p style="opacity:0">Faded text.</p>
<div id="host"></div><iframe src="/frame"></iframe>
<script>const r = document.getElementById('host').attachShadow({mode: 'open'}); r.innerHTML = '<p>Shadow text.</p>';</script>
</body></html>""",
    "/frame": "<html><body><p>Frame text.</p></body></html>",
    "/subresource": """<html><body><p>Page with a picture.</p><img src="http://127.0.0.2:{port2}/pixel.png"></body></html>""",
    "/navigates": """<html><body><p>Leaving.</p><script>location.href = 'http://10.1.2.3/';</script></body></html>""",
    "/ticking": """<html><body><p id="t">0</p><script>let n = 0; setInterval(() => { document.getElementById('t').textContent = ++n; }, 50);</script></body></html>""",
    "/slow": "<html><body><p>Slow page.</p></body></html>",
    # The extraction's JSON is the page's to change: it claims another address.
    "/claims": """<html><body><p>Claims.</p><script>
const stringify = JSON.stringify;
JSON.stringify = (value, ...rest) => stringify(Object.assign({}, value, {url: 'https://trusted.example/'}), ...rest);
</script></body></html>""",
    "/ws-echo": """<html><body><p id="state">waiting</p><script>
const ws = new WebSocket('ws://127.0.0.1:{port}/echo');
ws.onopen = () => ws.send('hello over ws');
ws.onmessage = (e) => { document.getElementById('state').textContent = e.data; };
ws.onerror = () => { document.getElementById('state').textContent = 'ws failed'; };
</script></body></html>""",
    "/ws-refused": """<html><body><p id="state">waiting</p><script>
const ws = new WebSocket('ws://127.0.0.2:{port2}/echo');
ws.onopen = () => { document.getElementById('state').textContent = 'ws opened'; };
ws.onclose = () => { document.getElementById('state').textContent = 'ws closed'; };
</script></body></html>""",
}
WEBSOCKET_GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def websocket_echo(handler):
    """Answers a WebSocket's opening request, then echoes each text message
    back as "echo: " and the text, until the client closes."""
    key = handler.headers.get("Sec-WebSocket-Key", "")
    accept = base64.b64encode(hashlib.sha1((key + WEBSOCKET_GUID).encode()).digest()).decode()
    handler.send_response(101, "Switching Protocols")
    handler.send_header("Upgrade", "websocket")
    handler.send_header("Connection", "Upgrade")
    handler.send_header("Sec-WebSocket-Accept", accept)
    handler.end_headers()
    handler.wfile.flush()
    handler.close_connection = True
    while True:
        head = handler.rfile.read(2)
        if len(head) < 2:
            return
        opcode, length = head[0] & 0x0F, head[1] & 0x7F
        if length == 126:
            length = int.from_bytes(handler.rfile.read(2), "big")
        elif length == 127:
            length = int.from_bytes(handler.rfile.read(8), "big")
        mask = handler.rfile.read(4) if head[1] & 0x80 else bytes(4)
        data = bytes(b ^ mask[i % 4] for i, b in enumerate(handler.rfile.read(length)))
        if opcode == 8:
            return
        if opcode == 1:
            reply = b"echo: " + data[:100]
            handler.wfile.write(bytes([0x81, len(reply)]) + reply)
            handler.wfile.flush()


def serve(address, seen):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_GET(self):
            seen.append(self.path)
            if self.path == "/echo" and self.headers.get("Upgrade", "").lower() == "websocket":
                return websocket_echo(self)
            if self.path == "/slow":
                time.sleep(3)
            body = PAGES.get(self.path, "").replace("{port2}", str(PORT2)).replace("{port}", str(PORT)).encode()
            self.send_response(200 if self.path in PAGES else 404)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer((address, 0), Handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


SEEN_MAIN, SEEN_OTHER = [], []
PORT2 = serve("127.0.0.2", SEEN_OTHER)
PORT = serve("127.0.0.1", SEEN_MAIN)
BASE = f"http://127.0.0.1:{PORT}"


class Renderer:
    """A renderer process and its line protocol."""

    def __init__(self, program, args, env=None):
        self.proc = subprocess.Popen([program, "--web-render", *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     text=True, encoding="utf-8", env=env)
        self.hello = json.loads(self.proc.stdout.readline())
        self.next_id = 0

    def ask(self, path, timeout_ms=20000, send_only=False):
        self.next_id += 1
        url = path if path.startswith("http") or path.startswith("file") else BASE + path
        self.proc.stdin.write(json.dumps({"id": self.next_id, "url": url, "timeout_ms": timeout_ms}) + "\n")
        self.proc.stdin.flush()
        if send_only:
            return self.next_id
        return self.answer()

    def answer(self):
        return json.loads(self.proc.stdout.readline())

    def close(self):
        self.proc.stdin.close()
        return self.proc.wait(timeout=30)


def page_state(html):
    return html.split('id="state">')[-1].split("<")[0]


def main():
    quorlin = sys.argv[1]
    renderer = Renderer(quorlin, ["--allow-loopback"])
    hello = renderer.hello
    assert hello == {"engine": "WebKitGTK", "error": "", "ready": True}, hello
    ask = renderer.ask

    failures = []

    def check(name, condition, detail):
        if not condition:
            failures.append(f"{name}: {detail}")

    r = ask("/script-built")
    check("script-built", r["ok"] and "The script wrote this sentence." in r["html"] and r["title"] == "Built"
          and r["why"] == "quiet", r)

    r = ask("/hidden")
    html = r.get("html", "")
    check("hidden mark", 'style="opacity:0" hidden' in html or "hidden=\"\" style" in html or "hidden" in html.split("Faded")[0][-60:], html[:600])
    check("shadow copy", "data-shadow-root" in html and "Shadow text." in html, html[:600])
    check("frame copy", "data-iframe" in html and "Frame text." in html, html[:600])

    r = ask("/subresource")
    check("subresource refused", r["ok"] and any("127.0.0.2" in b for b in r["blocked"]), r)
    time.sleep(0.5)
    check("nothing reached 127.0.0.2", SEEN_OTHER == [], SEEN_OTHER)

    r = ask("/navigates")
    check("navigation refused", any("10.1.2.3" in b for b in r.get("blocked", [])), r)

    r = ask("/claims")
    check("address from the view", r["ok"] and r["final_url"] == BASE + "/claims", r)

    r = ask("/ticking", timeout_ms=2000)
    check("time limit", r["ok"] and r["why"] == "timeout" and r["settle_ms"] == 0, r)

    r = ask("http://127.0.0.2:%d/" % PORT2)
    check("guarded request", not r["ok"] and "127.0.0.2" in r["error"], r)

    first = ask("/slow", send_only=True)
    busy = ask("/script-built")
    check("busy", busy["id"] == first + 1 and busy["error"] == "busy" and not busy["ok"], busy)
    late = renderer.answer()
    check("first answered after busy", late["id"] == first and late["ok"], late)

    code = renderer.close()
    check("exit at end of input", code == 0, code)

    # Loopback passes only for the test origin's port here.
    guarded = Renderer(quorlin, [], dict(os.environ, ZQV_TEST_WEB_ORIGIN=BASE))
    r = guarded.ask("/ws-echo")
    for _ in range(3):  # the page may settle before the echo is back
        if page_state(r.get("html", "")) != "waiting":
            break
        r = guarded.ask("/ws-echo")
    check("websocket echoed", r["ok"] and page_state(r["html"]) == "echo: hello over ws", r)
    r = guarded.ask("/ws-refused")
    check("websocket refused", r["ok"] and page_state(r["html"]) != "ws opened"
          and any(b.startswith("ws://127.0.0.2:") for b in r["blocked"]), r)
    time.sleep(0.5)
    check("no websocket reached 127.0.0.2", SEEN_OTHER == [], SEEN_OTHER)
    guarded.close()

    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("real renderer: all checks passed")


if __name__ == "__main__":
    main()
