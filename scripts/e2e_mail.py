"""End-to-end check of mail HTML in the window's mail frame: a hostile
message, made safe by the app's renderer (the zqv_mail_render_tool helper),
is shown in "zqvframe://localhost/mail" and "/mail-compat": no script or
handler of the message runs, only allow-listed elements reach the DOM, and
nothing connects to a loopback beacon; on "/mail-remote" the remote version
does reach it."""

import json
import os
import socket
import subprocess
import threading
import time

from e2e_driver import expect

ALLOWED = set("""a abbr acronym address area article aside b bdi bdo big blockquote br caption center cite code col
colgroup data dd del details dfn div dl dt em figcaption figure font footer h1 h2 h3 h4 h5 h6 header hgroup hr i
img ins kbd li map mark nav ol p pre q rp rt rtc ruby s samp section small span strike strong sub summary sup table
tbody td tfoot th thead time tr tt u ul var wbr""".split())
# What the frame's own page adds around the message.
FRAME_OWN = {"html", "head", "body", "meta", "style", "script"}


class Beacon:
    """Counts every connection made to it, whatever is said on it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.hits = 0
        self.running = True
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while self.running:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.hits += 1
            conn.close()

    def stop(self):
        self.running = False
        self.sock.close()


def hostile_message(port):
    beacon = f"127.0.0.1:{port}"
    canary = "parent.postMessage({zqvFrame:'canary'},'*')"
    html = f"""<html><head><base href="http://{beacon}/"><link rel="stylesheet" href="http://{beacon}/s.css">
<meta http-equiv="refresh" content="0;url=http://{beacon}/r"><style>p {{ background: url(http://{beacon}/bg) }}</style>
</head><body onload="{canary}"><script>{canary}</script>
<p style="background-image:url('http://{beacon}/i')">Hello</p>
<img src="x" onerror="{canary}"><img src="http://{beacon}/plain.png"><img src="https://{beacon}/remote.png">
<svg><script>{canary}</script><image href="http://{beacon}/svg"/></svg>
<math><mtext><table><mglyph><style><img src=x onerror="{canary}"></style></mglyph></table></mtext></math>
<a href="javascript:{canary}">link</a><a href="&#106;avascript:{canary}">encoded</a>
<iframe src="http://{beacon}/f"></iframe><object data="http://{beacon}/o"></object>
<form action="http://{beacon}/post"><input autofocus onfocus="{canary}"></form>
<!--><img src=x onerror="{canary}">--><div title="</div><img src=x onerror={canary}>">t</div>
</body></html>"""
    return ("From: a@example.com\r\nTo: b@example.com\r\nSubject: hostile\r\n"
            "Content-Type: text/html; charset=utf-8\r\n\r\n" + html.replace("\n", "\r\n") + "\r\n")


def render(app, artifacts, raw):
    build = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(app))))
    tool = os.path.join(build, "zqv-mail", "zqv_mail_render_tool")
    path = os.path.join(artifacts, "hostile.eml")
    with open(path, "w") as f:
        f.write(raw)
    out = subprocess.run([tool, path], capture_output=True, text=True, timeout=30, check=True)
    return json.loads(out.stdout)


# Shows `html` in a mail frame at `path` and gathers what the frame posts
# for a few seconds.
SHOW = """
  const [path, html, wait] = arguments;
  const done = arguments[arguments.length - 1];
  const frame = document.createElement('iframe');
  const seen = [];
  window.addEventListener('message', (e) => {
    if (e.source !== frame.contentWindow || !e.data) return;
    seen.push(e.data);
    if (e.data.zqvFrame === 'ready') frame.contentWindow.postMessage({zqvFrame: 'show', html, token: 't'}, '*');
  });
  setTimeout(() => { frame.remove(); done(seen); }, wait);
  frame.src = 'zqvframe://localhost' + path;
  document.body.appendChild(frame);
"""

# Appended on "/mail-compat" only, where inline scripts run: reports the
# elements and attributes in the frame's DOM.
PROBE = """<script>
  const els = Array.from(document.querySelectorAll('*'));
  parent.postMessage({zqvFrame: 'probe',
    tags: Array.from(new Set(els.map((e) => e.localName))),
    handlers: els.flatMap((e) => Array.from(e.attributes).map((a) => a.name)).filter((n) => n.startsWith('on'))},
    '*');
</script>"""


def show(d, path, html, wait=3000):
    return d.call("POST", "/execute/async", {"script": SHOW, "args": [path, html, wait]})


def make_check(app, artifacts):
    def check_mail_frame(d):
        beacon = Beacon()
        try:
            rendered = render(app, artifacts, hostile_message(beacon.port))
            html = rendered.get("html")
            expect(html and rendered.get("remoteHtml"), f"the renderer gave {rendered!r}")
            expect(rendered.get("blockedImages") == 1, f"held back {rendered.get('blockedImages')} images")

            seen = show(d, "/mail", html)
            kinds = [m.get("zqvFrame") for m in seen]
            expect("ready" in kinds and "canary" not in kinds, f"/mail frame posted {kinds!r}")

            seen = show(d, "/mail-compat", html + PROBE)
            kinds = [m.get("zqvFrame") for m in seen]
            expect("canary" not in kinds, f"a script of the message ran in /mail-compat: {kinds!r}")
            probes = [m for m in seen if m.get("zqvFrame") == "probe"]
            expect(probes, f"the probe never reported: {kinds!r}")
            stray = set(probes[0]["tags"]) - ALLOWED - FRAME_OWN
            expect(not stray, f"elements outside the allow list in the DOM: {sorted(stray)}")
            expect(not probes[0]["handlers"], f"event handlers in the DOM: {probes[0]['handlers']}")
            time.sleep(0.5)
            expect(beacon.hits == 0, f"{beacon.hits} connections reached the beacon from the safe HTML")

            show(d, "/mail-remote", rendered["remoteHtml"])
            expect(beacon.hits > 0, "the remote image of remote_html never reached the beacon")
        finally:
            beacon.stop()
    return check_mail_frame


def mail_checks(app, artifacts):
    return [make_check(app, artifacts)]
