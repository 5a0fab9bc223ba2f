#!/usr/bin/python3
"""The real page renderer ("--web-render --allow-loopback") under a
display (run it inside xvfb-run): script-built pages, settle reasons, hidden
marks, shadow roots, frames, refused navigations and subresources, busy.

Usage: real_renderer.py PROGRAM (quorlin, or the role alone)
"""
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
}


def serve(address, seen):
    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            seen.append(self.path)
            if self.path == "/slow":
                time.sleep(3)
            body = PAGES.get(self.path, "").replace("{port2}", str(PORT2)).encode()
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


def main():
    quorlin = sys.argv[1]
    proc = subprocess.Popen([quorlin, "--web-render", "--allow-loopback"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True, encoding="utf-8")
    hello = json.loads(proc.stdout.readline())
    assert hello == {"engine": "WebKitGTK", "error": "", "ready": True}, hello
    next_id = [0]

    def ask(path, timeout_ms=20000, send_only=False):
        next_id[0] += 1
        url = path if path.startswith("http") or path.startswith("file") else BASE + path
        proc.stdin.write(json.dumps({"id": next_id[0], "url": url, "timeout_ms": timeout_ms}) + "\n")
        proc.stdin.flush()
        if send_only:
            return next_id[0]
        return json.loads(proc.stdout.readline())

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

    r = ask("/ticking", timeout_ms=2000)
    check("time limit", r["ok"] and r["why"] == "timeout" and r["settle_ms"] == 0, r)

    r = ask("http://127.0.0.2:%d/" % PORT2)
    check("guarded request", not r["ok"] and "127.0.0.2" in r["error"], r)

    first = ask("/slow", send_only=True)
    busy = ask("/script-built")
    check("busy", busy["id"] == first + 1 and busy["error"] == "busy" and not busy["ok"], busy)
    late = json.loads(proc.stdout.readline())
    check("first answered after busy", late["id"] == first and late["ok"], late)

    proc.stdin.close()
    code = proc.wait(timeout=30)
    check("exit at end of input", code == 0, code)
    if failures:
        print("\n".join(failures))
        sys.exit(1)
    print("real renderer: all checks passed")


if __name__ == "__main__":
    main()
