"""End-to-end checks of mail in the window.

The mail frame: a hostile message, made safe by the app's renderer (the
zqv_mail_render_tool helper), is shown in "zqvframe://localhost/mail" and
"/mail-compat": no script or handler of the message runs, only allow-listed
elements reach the DOM, and nothing connects to a loopback beacon; on
"/mail-remote" the remote version does reach it.

The Mail page: an account on a Dovecot of the check's own with a
self-signed certificate is added on the page (its fingerprint shown and
trusted), synced and read; an HTML message shows its inline image, fetches
its remote one only after "Show images", and stays unread on the server."""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import zlib

from e2e_agent import button, labelled, literal, one, open_page, section, text
from e2e_driver import element_id, expect, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
DOVECOT_FIXTURE = os.path.join(HERE, "fixtures", "dovecot-fixture.py")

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


class Dovecot:
    """fixtures/dovecot-fixture.py in a temporary folder: one user, a
    self-signed certificate, doveadm to seed and look."""

    def __init__(self, user, password):
        self.user = user
        # Outside the session's private TMPDIR: Dovecot's own users must reach the mail folders.
        self.folder = tempfile.mkdtemp(prefix="zqv-dovecot-", dir="/tmp")
        self.process = subprocess.Popen(["/usr/bin/python3", DOVECOT_FIXTURE, self.folder, user, password],
                                        stdin=subprocess.DEVNULL)
        ports = os.path.join(self.folder, "ports.json")

        def started():
            expect(self.process.poll() is None, f"the Dovecot fixture ended with {self.process.returncode}")
            return os.path.exists(ports)

        wait_for("Dovecot", started, timeout=30)
        with open(ports) as f:
            self.tls_port = json.load(f)["tls"]

    def doveadm(self, *args, data=None):
        return subprocess.run(["doveadm", "-c", os.path.join(self.folder, "dovecot.conf"), *args], input=data,
                              capture_output=True, check=True, timeout=30).stdout.decode(errors="replace")

    def save(self, message):
        self.doveadm("save", "-u", self.user, "-m", "INBOX", data=message.encode())

    def flags(self, subject):
        out = self.doveadm("fetch", "-u", self.user, "flags", "mailbox", "INBOX", "subject", subject)
        return [line.split(":", 1)[1].split() for line in out.splitlines() if line.startswith("flags:")]

    def fingerprint(self):
        """The certificate's SHA-256 as openssl prints it ("AB:CD:...")."""
        out = subprocess.run(["openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in",
                              os.path.join(self.folder, "cert.pem")], capture_output=True, text=True, check=True)
        return out.stdout.strip().split("=", 1)[1]

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=20)
        shutil.rmtree(self.folder, ignore_errors=True)


def red_png(size=24):
    """A solid red PNG, made with the standard library."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\xff\x00\x00" * size for _ in range(size))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PLAIN_SUBJECT = "Minutes of Tuesday"
HTML_SUBJECT = "Photos from the trip"


def seeded_messages(beacon_port):
    plain = ("From: Bo <bo@example.com>\r\nTo: ann@example.org\r\nSubject: " + PLAIN_SUBJECT + "\r\n"
             "Date: Tue, 15 Dec 2026 09:00:00 +0000\r\nMessage-ID: <plain@example.com>\r\n\r\nThe minutes.\r\n")
    image = base64.encodebytes(red_png()).decode().replace("\n", "\r\n")
    html = ('<p>Here they are.</p><p><img id="inline" alt="inline" src="cid:red@example.com"></p>'
            f'<p><img id="remote" alt="remote" src="https://127.0.0.1:{beacon_port}/pixel.png"></p>')
    related = ("From: Cy <cy@example.com>\r\nTo: ann@example.org\r\nSubject: " + HTML_SUBJECT + "\r\n"
               "Date: Wed, 16 Dec 2026 10:00:00 +0000\r\nMessage-ID: <html@example.com>\r\nMIME-Version: 1.0\r\n"
               'Content-Type: multipart/related; boundary="b1"\r\n\r\n'
               "--b1\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + html + "\r\n"
               "--b1\r\nContent-Type: image/png\r\nContent-ID: <red@example.com>\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n" + image + "--b1--\r\n")
    return plain, related


# The images of the message shown in the mail frame (run inside the frame).
FRAME_IMAGES = ("return Array.from(document.images).map(i => ({id: i.id, src: i.src.slice(0, 40),"
                " loaded: i.complete && i.naturalWidth > 0}));")


def frame_images(d, frame):
    d.call("POST", "/frame", {"id": frame})
    try:
        return d.script(FRAME_IMAGES)
    finally:
        d.call("POST", "/frame/parent", {})


def add_account_on_page(d, dovecot, address, password):
    """Adds the account through the page's form; returns the fingerprint the
    certificate card showed before it was trusted."""
    accounts = section("mail.accounts.title")
    # Clicked once the list is in: the page moves while it loads.
    one(d, "the account list", f"{accounts}[@aria-busy='false']")
    d.click(button(d, "mail.accounts.add", accounts))
    setup = section("mail.setup.title")
    d.type(labelled(d, "mail.setup.address", setup), address)
    d.type(labelled(d, "mail.setup.password", setup), password)
    for key, value in (("mail.setup.host", "127.0.0.1"), ("mail.setup.port", str(dovecot.tls_port))):
        field = labelled(d, key, setup)
        d.call("POST", f"/element/{element_id(field)}/clear", {})
        d.type(field, value)
    d.click(button(d, "mail.setup.add", setup))
    shown = d.text(one(d, "the certificate card", "//*[@data-testid='certificate-fingerprint']", timeout=40))
    d.click(button(d, "mail.certificate.accept", setup))
    return shown


def make_page_check(artifacts):
    def check_mail_page_reads_dovecot(d):
        address, password = "ann@example.org", "e2e-" + os.urandom(6).hex()
        beacon = Beacon()
        dovecot = Dovecot(address, password)
        try:
            for message in seeded_messages(beacon.port):
                dovecot.save(message)
            open_page(d, "app.nav.mail")

            shown = add_account_on_page(d, dovecot, address, password)
            expect(shown == dovecot.fingerprint(), f"the card showed {shown!r}, openssl says {dovecot.fingerprint()!r}")
            state = one(d, "the account in the list, ok",
                        f"//li[span[normalize-space()={literal(address)}]]"
                        f"/span[@data-state='ok' and normalize-space()={literal(text('mail.state.ok'))}]", timeout=40)
            expect(state, "the account is not shown as ok")

            d.click(button(d, "mail.inbox.sync", section("mail.inbox.title")))
            row = lambda subject: (f"//button[contains(@class, 'mail-row-open')]"
                                   f"[span[normalize-space()={literal(subject)}]]")
            one(d, "the plain message in the inbox", row(PLAIN_SUBJECT), timeout=60)
            d.click(one(d, "the HTML message in the inbox", row(HTML_SUBJECT)))

            frame_xpath = "//iframe[@data-testid='mail-frame']"
            frame = one(d, "the mail frame", frame_xpath, timeout=40)
            expect(d.call("GET", f"/element/{element_id(frame)}/attribute/src")
                   == "zqvframe://localhost/mail", "the message is not in the /mail frame")
            images = wait_for("the inline image to load",
                              lambda: (lambda imgs: imgs if any(i["loaded"] for i in imgs) else None)(
                                  frame_images(d, frame)))
            inline = [i for i in images if i["src"].startswith("data:image/png")]
            expect(inline and inline[0]["loaded"], f"the inline image did not show: {images!r}")
            time.sleep(1.0)
            expect(beacon.hits == 0, f"the remote image was fetched {beacon.hits} times before Show images")
            flags = dovecot.flags(HTML_SUBJECT)
            expect(flags and "\\Seen" not in flags[0], f"reading marked the message on the server: {flags!r}")

            # The page scrolls inside its main element: bring the message into view.
            d.script("const main = document.querySelector('main'); main.scrollTop = main.scrollHeight;")
            time.sleep(0.3)
            png = base64.b64decode(d.call("GET", "/screenshot"))
            with open(os.path.join(artifacts, "mail-page.png"), "wb") as f:
                f.write(png)

            d.click(button(d, "mail.read.showImages"))
            frame = one(d, "the remote mail frame", f"{frame_xpath}[@src='zqvframe://localhost/mail-remote']")
            wait_for("the remote image's request", lambda: beacon.hits > 0, timeout=20)
            flags = dovecot.flags(HTML_SUBJECT)
            expect(flags and "\\Seen" not in flags[0], f"showing images marked the message read: {flags!r}")
        finally:
            dovecot.stop()
            beacon.stop()
    return check_mail_page_reads_dovecot


def mail_checks(app, artifacts):
    return [make_check(app, artifacts), make_page_check(artifacts)]
