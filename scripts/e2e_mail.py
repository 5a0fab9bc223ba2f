"""End-to-end checks of mail in the window.

The mail frame: a hostile message, made safe by the app's renderer (the
zqv_mail_render_tool helper), is shown in "zqvframe://localhost/mail" and
"/mail-compat": no script or handler of the message runs, only allow-listed
elements reach the DOM, and nothing connects to a loopback beacon; on
"/mail-remote" the remote version does reach it.

The Mail page: an account on a Dovecot of the check's own with a
self-signed certificate is added on the page (its fingerprint shown and
trusted), synced and read; an HTML message shows its inline image, fetches
its remote one only after "Show images", and stays unread on the server.

The Mail page as a person meets it on a second account, with Radicale as
its calendar server: the first account's form stands alone; the inbox marks
attachments and an invitation's start, reads a subject whose encoded text
held a line break with its space, and a message's alt texts as words; the
opened message lists its attachments; the calendar says it is loading until
the events come, shows an event over midnight on both its days with its real
times, and words a server it can't reach in the page's language; and after a
restart an account that could not be reached still says so. Screenshots:
mail-add-account.png, mail-inbox-marks.png, mail-attachments.png,
mail-calendar.png, mail-calendar-problem.png, mail-after-restart.png, and
in Korean mail-calendar-events-ko.png, mail-attachments-ko.png, mail-ko.png
and mail-calendar-ko.png.

Replies whose send went out but whose outcome couldn't be written (a disk
that refuses the write): one sent by the mail role, a process of its own
spoken to as the agent does, one from the Mail page before the app is
started again. After the restart both rows say "Sent?", say why they ask,
and offer the person's two answers: "It was sent" settles one, "Send it anyway" sends the
other again only after saying it may arrive twice; the role, still running,
doesn't send it a third time. Screenshots: mail-unsure-rows.png,
mail-unsure-twice.png, mail-unsure-ko.png.

The mail tools in a chat: the agent's mail role, on a Dovecot account and
an aiosmtpd of the check's own, asks once for the chat's consent on its card;
with the agent's actions on, a send shows the whole message on its card,
allowed for this chat, reaches aiosmtpd, and a second send to the same
recipient goes out without a card. A scheduled run with mail on lists the
mail without any question."""

import base64
import email
import itertools
import email.policy
import email.utils
import json
import os
import queue
import shutil
import socket
import sqlite3
import struct
import subprocess
import tempfile
import threading
import time
import zlib
from calendar import timegm

from e2e_agent import (agent_home, button, forget_tasks, labelled, literal, local_minute, one, open_page, own_tool_label,
                       schedule_call, section, send_in_chat, text, tool_call_shown, use_fake_model)
from e2e_attention import back_to_english, choose_language, nav_button, text as text_in
from e2e_driver import Failed, HeldPort, element_id, expect, wait_for
from e2e_pages import shoot, shoot_element

HERE = os.path.dirname(os.path.abspath(__file__))
DOVECOT_FIXTURE = os.path.join(HERE, "fixtures", "dovecot-fixture.py")
SMTP_FIXTURE = os.path.join(HERE, "fixtures", "smtp-server.py")


# Where the app sends mail of loopback accounts, and the calendar server it
# may read over plain HTTP: chosen before the app starts, since the app and
# its mail role read them from the environment they inherit, and held for
# the whole run, so that nothing else takes them before the servers do.
SMTP_HOLD, CALDAV_HOLD = HeldPort(), HeldPort()
SMTP_PORT, CALDAV_PORT = SMTP_HOLD.port, CALDAV_HOLD.port
RADICALE_FIXTURE = os.path.join(HERE, "fixtures", "radicale-fixture.py")


def mail_env():
    """What the app must be started with for the checks' own SMTP and calendar servers."""
    return {"ZQV_TEST_SMTP_ORIGIN": f"http://127.0.0.1:{SMTP_PORT}",
            "ZQV_TEST_CALDAV_ORIGIN": f"http://127.0.0.1:{CALDAV_PORT}"}

def days_ago(days, hour):
    """A Date header `days` days before today at `hour`:00 UTC. The app
    compares mail dates with the clock (the agent's mail_list looks back 7
    days by default), so a seeded message is dated from the day of the run."""
    day = time.gmtime(time.time() - days * 86400)
    return email.utils.formatdate(timegm((day.tm_year, day.tm_mon, day.tm_mday, hour, 0, 0)))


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


class Radicale:
    """fixtures/radicale-fixture.py serving plain HTTP on CALDAV_PORT, with
    one user and the calendars of `seed` ({calendar: {file name: iCalendar text}})."""

    def __init__(self, user, password, seed):
        self.folder = tempfile.mkdtemp(prefix="zqv-radicale-")
        for calendar, objects in seed.items():
            os.makedirs(os.path.join(self.folder, "seed", calendar))
            for name, ics in objects.items():
                with open(os.path.join(self.folder, "seed", calendar, name), "w") as f:
                    f.write(ics)
        self.process = subprocess.Popen(["/usr/bin/python3", RADICALE_FIXTURE, self.folder, user, password,
                                         "--plain", str(CALDAV_PORT)], stdin=subprocess.DEVNULL)

        def listening():
            expect(self.process.poll() is None, f"the Radicale fixture ended with {self.process.returncode}")
            with socket.socket() as probe:
                return probe.connect_ex(("127.0.0.1", CALDAV_PORT)) == 0

        wait_for("Radicale", listening, timeout=30)
        self.url = f"http://127.0.0.1:{CALDAV_PORT}/"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=20)
        shutil.rmtree(self.folder, ignore_errors=True)


class SmtpServer:
    """fixtures/smtp-server.py on SMTP_PORT with a Dovecot fixture's
    certificate (the one the account trusts), signing in the same user.
    Each accepted message is a file pair in its own folder."""

    def __init__(self, dovecot, password):
        self.out = tempfile.mkdtemp(prefix="zqv-smtp-")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", SMTP_FIXTURE, "--port", str(SMTP_PORT),
             "--cert", os.path.join(dovecot.folder, "cert.pem"), "--key", os.path.join(dovecot.folder, "key.pem"),
             "--out", self.out, "--mechanisms", "PLAIN,LOGIN", "--user", dovecot.user, "--password", password],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self.process.stdout.readline().strip()
        expect(ready == f"ready {SMTP_PORT}", f"the SMTP fixture said {ready!r} (exit {self.process.poll()})")

    def received(self):
        """The accepted messages in order: (envelope, raw message text)."""
        found = []
        for n in range(1, 100):
            base = os.path.join(self.out, f"message-{n}")
            if not os.path.exists(base + ".json"):
                break
            with open(base + ".json") as f, open(base + ".eml", "rb") as m:
                found.append((json.load(f), m.read().decode(errors="replace")))
        return found

    def stop(self):
        self.process.stdin.close()  # the server ends with its input
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.out, ignore_errors=True)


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
             f"Date: {days_ago(3, 9)}\r\nMessage-ID: <plain@example.com>\r\n\r\nThe minutes.\r\n")
    image = base64.encodebytes(red_png()).decode().replace("\n", "\r\n")
    html = ('<p>Here they are.</p><p><img id="inline" alt="inline" src="cid:red@example.com"></p>'
            f'<p><img id="remote" alt="remote" src="https://127.0.0.1:{beacon_port}/pixel.png"></p>')
    related = ("From: Cy <cy@example.com>\r\nTo: ann@example.org\r\nSubject: " + HTML_SUBJECT + "\r\n"
               f"Date: {days_ago(2, 10)}\r\nMessage-ID: <html@example.com>\r\nMIME-Version: 1.0\r\n"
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


def add_account_on_page(d, dovecot, address, password, caldav="", artifacts=None):
    """Adds the account through the page's form; returns the fingerprint the
    certificate card showed before it was trusted. With `artifacts`, the
    page has no account yet: the form must stand alone (mail-add-account.png)."""
    accounts = section("mail.accounts.title")
    # Clicked once the list is in: the page moves while it loads.
    one(d, "the account list", f"{accounts}[@aria-busy='false']")
    d.click(button(d, "mail.accounts.add", accounts))
    setup = section("mail.setup.title")
    if artifacts:
        one(d, "the form", setup)
        expect(not d.find(accounts), "an empty Accounts card stands above the form for the first account")
        shoot(d, artifacts, "mail-add-account.png")
    d.type(labelled(d, "mail.setup.address", setup), address)
    d.type(labelled(d, "mail.setup.password", setup), password)
    fields = [("mail.setup.host", "127.0.0.1"), ("mail.setup.port", str(dovecot.tls_port))]
    if caldav:
        fields.append(("mail.setup.caldav", caldav))
    for key, value in fields:
        field = labelled(d, key, setup)
        d.replace_text(field, value)
    d.click(button(d, "mail.setup.add", setup))
    shown = d.text(one(d, "the certificate card", "//*[@data-testid='certificate-fingerprint']", timeout=40))
    d.click(button(d, "mail.certificate.accept", setup))
    return shown


def remove_account(d, address):
    """Removes the mail account of this address, if the app has it."""
    kind, listed = d.invoke("mail_call", {"method": "accounts", "params": {}})
    expect(kind == "ok", f"mail_call accounts answered {kind} {listed!r}")
    for account in listed["accounts"]:
        if account["address"] == address:
            d.invoke("mail_call", {"method": "remove", "params": {"id": account["id"]}})


def make_page_check(artifacts):
    def check_mail_page_reads_dovecot(d):
        address, password = "ann@example.org", "e2e-" + os.urandom(6).hex()
        beacon = Beacon()
        dovecot = Dovecot(address, password)
        d.defer("the account", remove_account, d, address)
        try:
            for message in seeded_messages(beacon.port):
                dovecot.save(message)
            open_page(d, "app.nav.mail")

            shown = add_account_on_page(d, dovecot, address, password, artifacts=artifacts)
            expect(shown == dovecot.fingerprint(), f"the card showed {shown!r}, openssl says {dovecot.fingerprint()!r}")
            state = one(d, "the account in the list, ok",
                        f"//li[span[normalize-space()={literal(address)}]]"
                        f"/span[@data-state='ok' and normalize-space()={literal(text('mail.state.ok'))}]", timeout=40)
            expect(state, "the account is not shown as ok")
            # Good news isn't drawn in the problems' red.
            added = one(d, "the note that the account was added", f"//*[@role='status'][normalize-space()="
                        f"{literal(text('mail.accounts.added').replace('{address}', address))}]")
            drawn = d.script("const problem = document.createElement('div'); problem.className = 'problem';"
                             "document.body.append(problem); const red = getComputedStyle(problem).backgroundColor;"
                             "problem.remove(); return [getComputedStyle(arguments[0]).backgroundColor, red];", added)
            expect(drawn[0] != drawn[1], f"the note is drawn in the problems' colour {drawn[1]}")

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
            png = d.screenshot()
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


MARKS_ADDRESS = "cy@example.org"
INVOICE_SUBJECT = "Invoice 4711 Bcc: x@y.z"  # its encoded text holds "\n" before "Bcc"
INVOICE_NAME = "invoice-4711.pdf"
INVOICE_BYTES = 48213
INVITE_SUBJECT = "Planning on Friday"
# Two days from now at 15:00 UTC: an invitation still to come whatever day
# the test runs (one that has begun is no longer marked as an invitation).
_invite_day = time.gmtime(time.time() + 2 * 86400)
INVITE_START_S = timegm((_invite_day.tm_year, _invite_day.tm_mon, _invite_day.tm_mday, 15, 0, 0))
PROMO_SUBJECT = "This week's offers"
FORWARD_SUBJECT = "Fwd: Lunch plans"
LARGE_SUBJECT = "Scans of the contract"


def ics_time(seconds):
    return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(seconds))


def marked_messages():
    """A message with an attachment under an encoded subject, an
    invitation, and HTML whose images speak by their alt texts."""
    encoded = base64.b64encode(INVOICE_SUBJECT.replace(" Bcc", "\nBcc").encode()).decode()
    pdf = base64.encodebytes(b"%PDF-1.4\n" + b"0" * (INVOICE_BYTES - 9)).decode().replace("\n", "\r\n")
    invoice = (f"From: Billing <billing@example.com>\r\nTo: {MARKS_ADDRESS}\r\nSubject: =?UTF-8?B?{encoded}?=\r\n"
               f"Date: {days_ago(4, 9)}\r\nMessage-ID: <invoice@example.com>\r\nMIME-Version: 1.0\r\n"
               'Content-Type: multipart/mixed; boundary="m1"\r\n\r\n'
               "--m1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe invoice is attached.\r\n"
               f'--m1\r\nContent-Type: application/pdf; name="{INVOICE_NAME}"\r\n'
               f'Content-Disposition: attachment; filename="{INVOICE_NAME}"\r\n'
               "Content-Transfer-Encoding: base64\r\n\r\n" + pdf + "--m1--\r\n")
    ics = ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//e2e//e2e//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\n"
           f"UID:planning@example.com\r\nSUMMARY:Planning\r\nDTSTART:{ics_time(INVITE_START_S)}\r\n"
           f"DTEND:{ics_time(INVITE_START_S + 3600)}\r\n"
           "END:VEVENT\r\nEND:VCALENDAR\r\n")
    invite = (f"From: Dana <dana@example.com>\r\nTo: {MARKS_ADDRESS}\r\nSubject: {INVITE_SUBJECT}\r\n"
              f"Date: {days_ago(3, 9)}\r\nMessage-ID: <invite@example.com>\r\nMIME-Version: 1.0\r\n"
              'Content-Type: multipart/alternative; boundary="a1"\r\n\r\n'
              "--a1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nLet's plan.\r\n"
              "--a1\r\nContent-Type: text/calendar; charset=utf-8; method=REQUEST\r\n\r\n" + ics + "--a1--\r\n")
    promo = (f"From: Shop <shop@example.com>\r\nTo: {MARKS_ADDRESS}\r\nSubject: {PROMO_SUBJECT}\r\n"
             f"Date: {days_ago(2, 9)}\r\nMessage-ID: <promo@example.com>\r\nMIME-Version: 1.0\r\n"
             "Content-Type: text/html; charset=utf-8\r\n\r\n"
             '<p><img alt="Logo"><img alt="Sale"> starts today</p>\r\n')
    forward = (f"From: Ann <ann@example.com>\r\nTo: {MARKS_ADDRESS}\r\nSubject: {FORWARD_SUBJECT}\r\n"
               f"Date: {days_ago(11, 10)}\r\nMessage-ID: <forward@example.com>\r\nMIME-Version: 1.0\r\n"
               'Content-Type: multipart/mixed; boundary="f1"\r\n\r\n'
               "--f1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee below.\r\n"
               "--f1\r\nContent-Type: message/rfc822\r\n\r\n"
               "From: Bo <bo@example.com>\r\nTo: ann@example.com\r\nSubject: Lunch plans\r\n"
               f"Date: {days_ago(12, 9)}\r\n\r\nSee you at noon.\r\n--f1--\r\n")
    # Over 1 MB: synced by its header alone.
    scans = base64.encodebytes(b"%PDF-1.4\n" + os.urandom(1_200_000)).decode().replace("\n", "\r\n")
    large = (f"From: Notary <notary@example.com>\r\nTo: {MARKS_ADDRESS}\r\nSubject: {LARGE_SUBJECT}\r\n"
             f"Date: {days_ago(11, 11)}\r\nMessage-ID: <large@example.com>\r\nMIME-Version: 1.0\r\n"
             'Content-Type: multipart/mixed; boundary="l1"\r\n\r\n'
             "--l1\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nThe scans.\r\n"
             '--l1\r\nContent-Type: application/pdf; name="scans.pdf"\r\n'
             'Content-Disposition: attachment; filename="scans.pdf"\r\n'
             "Content-Transfer-Encoding: base64\r\n\r\n" + scans + "--l1--\r\n")
    return invoice, invite, promo, forward, large


LOOPING_TITLE = "Endless loop"


def week_events():
    """This week's events in local time: a night shift from Friday 22:00 to
    Saturday 02:00, a standup on Tuesday at 09:00, a run every morning at
    07:00 and an event whose repeat rule can't be worked out."""
    now = time.localtime()
    monday = time.localtime(time.mktime((now.tm_year, now.tm_mon, now.tm_mday - now.tm_wday, 12, 0, 0, 0, 0, -1)))

    def at(day, hour):
        local = (monday.tm_year, monday.tm_mon, monday.tm_mday + day, hour, 0, 0, 0, 0, -1)
        return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(time.mktime(local)))

    def event(uid, title, start, end):
        return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//e2e//e2e//EN\r\nBEGIN:VEVENT\r\n"
                f"UID:{uid}\r\nSUMMARY:{title}\r\nDTSTART:{start}\r\nDTEND:{end}\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")
    def repeating(uid, title, start, rule):
        return ("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//e2e//e2e//EN\r\nBEGIN:VEVENT\r\n"
                f"UID:{uid}\r\nSUMMARY:{title}\r\nDTSTART:{start}\r\nDURATION:PT30M\r\nRRULE:{rule}\r\n"
                "END:VEVENT\r\nEND:VCALENDAR\r\n")
    return {"work": {"night.ics": event("night", "Night shift", at(4, 22), at(5, 2)),
                     "standup.ics": event("standup", "Standup", at(1, 9), at(1, 10)),
                     # The rule engine seeks a Monday that is a 29th of February second by second.
                     "loop.ics": repeating("loop", LOOPING_TITLE, at(0, 6), "FREQ=SECONDLY;BYMONTH=2;BYMONTHDAY=29;BYDAY=MO"),
                     "run.ics": repeating("run", "Morning run", at(0, 7), "FREQ=DAILY;COUNT=7")}}


# What the calendar showed while it loaded: recorded from the first change on.
WATCH_CALENDAR = """
const [loadingText, freeText] = arguments;
window.__e2eCalendar = {loading: false, freeBeforeEvents: false, events: false};
const seen = window.__e2eCalendar;
new MutationObserver(() => {
  const week = document.querySelector('.mail-week');
  if (!week) return;
  const text = document.querySelector('.mail-calendar').textContent;
  if (text.includes(loadingText)) seen.loading = true;
  const events = week.querySelector('.mail-day li') !== null;
  if (events) seen.events = true;
  if (!seen.events && text.includes(freeText)) seen.freeBeforeEvents = true;
}).observe(document.body, {subtree: true, childList: true, characterData: true});
"""


def selected(message, case):
    """One case's text of a catalog text "{reason, select, case {...} ...}"."""
    start = message.index(f" {case} {{") + len(case) + 3
    depth, at = 1, start
    while depth:
        depth += {"{": 1, "}": -1}.get(message[at], 0)
        at += 1
    return message[start:at - 1]


def day_holding(title, index=0):
    """The event line `title` on its `index`-th day of the shown week."""
    return f"(//ol[contains(@class, 'mail-week')]/li[.//li[contains(., {literal(title)})]])[{index + 1}]//li[contains(., {literal(title)})]"


def account_state(address, state):
    return (f"//li[span[normalize-space()={literal(address)}]]"
            f"/span[@data-state={literal(state)}]")


def make_marks_check(artifacts, main_window):
    def check_mail_page_marks_calendar_and_states(d):
        password = "e2e-" + os.urandom(6).hex()
        dovecot = Dovecot(MARKS_ADDRESS, password)
        radicale = Radicale(MARKS_ADDRESS, password, week_events())
        d.defer("the account", remove_account, d, MARKS_ADDRESS)
        try:
            for message in marked_messages():
                dovecot.save(message)
            open_page(d, "app.nav.mail")
            d.script(WATCH_CALENDAR, text("mail.calendar.loading"), text("mail.calendar.free"))
            add_account_on_page(d, dovecot, MARKS_ADDRESS, password, caldav=radicale.url)
            one(d, "the account, ok", account_state(MARKS_ADDRESS, "ok"), timeout=40)

            # The calendar: loading first, then the events with their real times.
            friday = one(d, "the night shift on Friday", day_holding("Night shift"), timeout=60)
            saturday = one(d, "the night shift on Saturday", day_holding("Night shift", 1))
            expect(d.text(friday) == "10:00 PM – 2:00 AM Night shift", f"Friday shows {d.text(friday)!r}")
            expect(d.text(saturday) == "Continues until 2:00 AM Night shift", f"Saturday shows {d.text(saturday)!r}")
            standup = one(d, "the standup", day_holding("Standup"))
            expect(d.text(standup) == "9:00 AM – 10:00 AM Standup", f"the standup shows {d.text(standup)!r}")
            # A rule that loops costs only its own share: the daily run is there
            # every day, and only the looping event is named.
            run = one(d, "the morning run on Wednesday", day_holding("Morning run", 2))
            expect(d.text(run) == "7:00 AM – 7:30 AM Morning run", f"the run shows {d.text(run)!r}")
            expect(len(d.find(f"//ol[contains(@class, 'mail-week')]/li[.//li[contains(., 'Morning run')]]")) == 7,
                   "the morning run is on every day of the week")
            looping = (selected(selected(text("problem.calendarRead"), "repeatRule"), "=0")
                       .replace("{event}", LOOPING_TITLE).replace("{host}", "127.0.0.1"))
            calendar = section("mail.calendar.title")
            one(d, "the looping event, named",
                f"{calendar}//ul[contains(@class, 'mail-calendar-problems')]/li[starts-with(normalize-space(), {literal(looping)})]")
            seen = d.script("return window.__e2eCalendar")
            expect(seen["loading"] and not seen["freeBeforeEvents"],
                   f"while the events loaded the calendar showed {seen!r}")
            shoot_element(d, one(d, "the calendar", calendar), artifacts, "mail-calendar.png")

            # The inbox marks what the messages carry.
            d.click(button(d, "mail.inbox.sync", section("mail.inbox.title")))
            row = lambda subject: (f"//li[@data-testid='mail-row'][.//span[contains(@class, 'mail-row-subject')]"
                                   f"[normalize-space()={literal(subject)}]]")
            invoice = one(d, "the invoice, its subject decoded with its space", row(INVOICE_SUBJECT), timeout=60)
            one(d, "the attachments mark", f"{row(INVOICE_SUBJECT)}/span[normalize-space()={literal(text('mail.list.attachments'))}]")
            when = d.script("return new Intl.DateTimeFormat('en', {weekday: 'short', month: 'short', day: 'numeric',"
                            " hour: 'numeric', minute: '2-digit'}).format(arguments[0]);", INVITE_START_S * 1000)
            one(d, "the invitation's start", f"{row(INVITE_SUBJECT)}/span[normalize-space()="
                                             f"{literal(text('mail.list.inviteAt').replace('{when}', when))}]")
            one(d, "the offer's alt texts as words",
                f"{row(PROMO_SUBJECT)}//span[contains(@class, 'mail-row-snippet')][normalize-space()='Logo Sale starts today']")
            attachments_mark = f"/span[normalize-space()={literal(text('mail.list.attachments'))}]"
            expect(not d.find(row(INVITE_SUBJECT) + attachments_mark), "the invitation's own calendar counts as an attachment")
            one(d, "the forwarded message's attachments mark", row(FORWARD_SUBJECT) + attachments_mark)
            one(d, "the large message's attachments mark", row(LARGE_SUBJECT) + attachments_mark)
            one(d, "the large message's snippet", f"{row(LARGE_SUBJECT)}//span[contains(@class, 'mail-row-snippet')]"
                                                  f"[normalize-space()={literal(text('mail.list.largeMessage'))}]")
            d.script("arguments[0].scrollIntoView({block: 'center'});", invoice)
            shoot(d, artifacts, "mail-inbox-marks.png")

            d.click(one(d, "the invoice's row", f"{row(INVOICE_SUBJECT)}/button"))
            listed = one(d, "the attachments of the opened message", "//ul[contains(@class, 'mail-attachments')]/li",
                         timeout=40)
            expect(d.text(listed) == f"{INVOICE_NAME} application/pdf · 48 kB", f"the attachment reads {d.text(listed)!r}")
            shoot_element(d, one(d, "the opened message", "//article[contains(@class, 'mail-message')]"), artifacts,
                          "mail-attachments.png")

            # A forwarded message, as the digest reads it; an invitation lists no attachment.
            d.click(one(d, "the forwarded message's row", f"{row(FORWARD_SUBJECT)}/button"))
            forwarded = one(d, "the forwarded message in the opened one",
                            f"//section[contains(@class, 'mail-forwarded')][@aria-label={literal(text('mail.read.forwarded'))}]",
                            timeout=40)
            shown = d.text(forwarded)
            expect(all(part in shown for part in ("Bo <bo@example.com>", "Lunch plans", "See you at noon.")),
                   f"the forwarded message shows {shown!r}")
            listed = one(d, "the forwarded message among the attachments", "//ul[contains(@class, 'mail-attachments')]/li")
            expect(d.text(listed).startswith("Lunch plans.eml message/rfc822"), f"the attachment reads {d.text(listed)!r}")
            shoot_element(d, one(d, "the opened message", "//article[contains(@class, 'mail-message')]"), artifacts,
                          "mail-forwarded.png")
            d.click(one(d, "the invitation's row", f"{row(INVITE_SUBJECT)}/button"))
            one(d, "the invitation opened", f"//article[contains(@class, 'mail-message')]//h2[normalize-space()={literal(INVITE_SUBJECT)}]")
            one(d, "the invitation's text", "//article[contains(@class, 'mail-message')]//*[contains(., \"Let's plan.\")]",
                timeout=40)
            expect(not d.find("//ul[contains(@class, 'mail-attachments')]"), "the invitation lists an attachment")

            # The same in Korean.
            choose_language(d, "ko")
            d.click(nav_button(d, "app.nav.mail"))
            korean_calendar = f"//section[h2[normalize-space()={literal(text_in('mail.calendar.title', 'ko'))}]]"
            continued = text_in("mail.calendar.continues", "ko").replace("{end}", "")
            one(d, "the night shift continued, in Korean", f"{day_holding('Night shift', 1)}[contains(., {literal(continued)})]",
                timeout=60)
            shoot_element(d, one(d, "the calendar", korean_calendar), artifacts, "mail-calendar-events-ko.png")
            d.click(one(d, "the invoice's row", f"{row(INVOICE_SUBJECT)}/button"))
            one(d, "the attachments in Korean", f"//ul[contains(@class, 'mail-attachments')][@aria-label="
                                                f"{literal(text_in('mail.read.attachments', 'ko').replace('{count}', '1'))}]",
                timeout=40)
            shoot_element(d, one(d, "the opened message", "//article[contains(@class, 'mail-message')]"), artifacts,
                          "mail-attachments-ko.png")
            # The rules' reasons and a large message's snippet, in Korean.
            one(d, "the large message's snippet in Korean", f"{row(LARGE_SUBJECT)}//span[contains(@class, 'mail-row-snippet')]"
                                                            f"[normalize-space()={literal(text_in('mail.list.largeMessage', 'ko'))}]")
            reason = d.script("return arguments[0].getAttribute('title')",
                              one(d, "the invoice's label", f"{row(INVOICE_SUBJECT)}/span[contains(@class, 'mail-label')]"))
            expect(reason and text_in("mail.reason.hasAttachment", "ko") in reason and not any(c.isascii() and c.isalpha()
                                                                                                 for c in reason),
                   f"the invoice's label says why in {reason!r}")
            d.script("arguments[0].scrollIntoView({block: 'center'});", one(d, "the large message", row(LARGE_SUBJECT)))
            shoot(d, artifacts, "mail-inbox-ko.png")
            # The browser's own bubble for a field it refuses, in Korean.
            d.click(one(d, "the add-account button", f"//button[normalize-space()={literal(text_in('mail.accounts.add', 'ko'))}]"))
            form = "//form[contains(@class, 'mail-password-form')]"
            field = one(d, "the address field", f"{form}//input[@type='email']")
            d.type(field, "not an address")
            d.type(one(d, "the password field", f"{form}//input[@type='password']"), "secret")
            d.click(one(d, "the add button", f"{form}//button[@type='submit' and not(@disabled)]"))
            bubble = d.script("return arguments[0].validationMessage", field)
            expect(bubble == text_in("form.email", "ko"), f"the address field's bubble reads {bubble!r}")
            d.click(one(d, "the form's close button", f"//button[normalize-space()={literal(text_in('mail.setup.close', 'ko'))}]"))
            back_to_english(d, main_window)
            open_page(d, "app.nav.mail")

            # A calendar server that is gone: said in words, with its host.
            radicale.stop()
            d.click(button(d, "mail.calendar.previous", calendar))
            # The kept connection reaches nobody, or a new one finds no calendar
            # service: which is said first depends on which call connects first.
            sentences = [selected(text("problem.calendarRead"), reason).replace("{host}", "127.0.0.1")
                         for reason in ("unreachable", "noService")]
            worded = " or ".join(f"starts-with(normalize-space(), {literal(sentence)})" for sentence in sentences)
            one(d, "the calendar server that is gone, in words",
                f"{calendar}//ul[contains(@class, 'mail-calendar-problems')]/li[{worded}]", timeout=60)
            shoot_element(d, one(d, "the calendar", calendar), artifacts, "mail-calendar-problem.png")

            # A server that can't be reached stays so after a restart.
            dovecot.stop()
            dovecot = None
            d.click(button(d, "mail.accounts.check", section("mail.accounts.title")))
            one(d, "the account, unreachable", account_state(MARKS_ADDRESS, "error"), timeout=60)
            d.end_app()
            d.start_app()
            open_page(d, "app.nav.mail")
            one(d, "the account still unreachable after the restart", account_state(MARKS_ADDRESS, "error"), timeout=40)
            shoot(d, artifacts, "mail-after-restart.png")

            choose_language(d, "ko")
            d.click(nav_button(d, "app.nav.mail"))
            one(d, "the state in Korean", f"{account_state(MARKS_ADDRESS, 'error')}"
                                         f"[normalize-space()={literal(text_in('mail.state.error', 'ko'))}]")
            one(d, "the marks in Korean", f"//li[@data-testid='mail-row']/span[normalize-space()="
                                          f"{literal(text_in('mail.list.attachments', 'ko'))}]", timeout=40)
            shoot(d, artifacts, "mail-ko.png")
            one(d, "the calendar's problem in Korean",
                f"{korean_calendar}//ul[contains(@class, 'mail-calendar-problems')]/li[contains(., '127.0.0.1')]",
                timeout=60)
            shoot_element(d, one(d, "the calendar", korean_calendar), artifacts, "mail-calendar-ko.png")
        finally:
            back_to_english(d, main_window)
            radicale.stop()
            if dovecot:
                dovecot.stop()
    return check_mail_page_marks_calendar_and_states


class MailRole:
    """The app's mail role as the agent starts it ("quorlin --mail"), spoken
    to over its standard input and output as the agent does. Every question
    it asks the person (the chat's consent, a send's approval) is allowed."""

    def __init__(self, app, app_dir, log_path):
        self.log = open(log_path, "ab")
        self.process = subprocess.Popen([app, "--mail"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.log, env=dict(os.environ, ZQV_APP_DIR=app_dir))
        self.lines = queue.Queue()
        self.ids = itertools.count(1)
        self.asked = []
        threading.Thread(target=self._read, daemon=True).start()
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {"elicitation": {}},
                                    "clientInfo": {"name": "e2e", "version": "1"}})
        self._write({"jsonrpc": "2.0", "method": "notifications/initialized"})

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def _write(self, message):
        self.process.stdin.write((json.dumps(message) + "\n").encode())
        self.process.stdin.flush()

    def request(self, method, params, timeout=90):
        """The result of one request, once the role has asked all it wants to."""
        id_ = next(self.ids)
        self._write({"jsonrpc": "2.0", "id": id_, "method": method, "params": params})
        deadline = time.monotonic() + timeout
        while True:
            try:
                message = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                raise Failed(f"the mail role didn't answer {method} within {timeout} s") from None
            expect(message is not None, f"the mail role ended (exit {self.process.poll()}) during {method}")
            if message.get("method") == "elicitation/create":
                self.asked.append(message["params"]["message"])
                self._write({"jsonrpc": "2.0", "id": message["id"], "result": {"action": "accept", "content": {}}})
            elif message.get("id") == id_:
                expect("result" in message, f"the mail role refused {method}: {message!r}")
                return message["result"]

    def call(self, tool, arguments, thread):
        result = self.request("tools/call", {"name": tool, "arguments": arguments,
                                             "_meta": {"x-codex-turn-metadata": {"thread_id": thread}}})
        return result["content"][0]["text"]

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.log.close()


def mail_db(d):
    path = os.path.join(agent_home(d), "app", "mail", "mail.db")
    expect(os.path.exists(path), f"no mail cache at {path}")
    return path


def run_sql(path, sql, *args):
    """One statement on the mail cache through a connection of its own; its rows."""
    with sqlite3.connect(path, timeout=10) as db:
        return db.execute(sql, args).fetchall()


def refuse_outcomes(path, refuse):
    """The cache takes a send's claim but not its outcome, as a disk that
    fills up while the message is on its way."""
    run_sql(path, "CREATE TRIGGER IF NOT EXISTS refuse_outcome BEFORE UPDATE OF draft_status ON message WHEN "
                  "NEW.draft_status IN ('sent', 'unsure') BEGIN SELECT RAISE(ABORT, 'disk full'); END" if refuse
            else "DROP TRIGGER IF EXISTS refuse_outcome")


def remove_account(d, address):
    kind, listed = d.invoke("mail_call", {"method": "accounts", "params": {}})
    for account in (listed or {}).get("accounts", []) if kind == "ok" else []:
        if account["address"] == address:
            d.invoke("mail_call", {"method": "remove", "params": {"id": account["id"]}})


UNSURE_ADDRESS = "fay@example.org"
UNSURE_TO = "gil@example.com"
BOAT_SUBJECT, PIER_SUBJECT = "Boat hire on Saturday", "Pier lights"


def saved_reply(subject, message_id):
    return json.dumps({"to": [UNSURE_TO], "cc": [], "subject": "Re: " + subject, "body": "Yes, that works.",
                       "quoted": "", "inReplyTo": message_id, "references": [], "messageId": None},
                      separators=(",", ":"))


def make_unsure_check(app, artifacts, main_window):
    def check_unrecorded_sends_are_settled_on_their_rows(d):
        password = "e2e-" + os.urandom(6).hex()
        dovecot = Dovecot(UNSURE_ADDRESS, password)
        d.defer("the check's Dovecot", dovecot.stop)
        smtp = SmtpServer(dovecot, password)
        d.defer("the check's SMTP server", smtp.stop)
        for subject, message_id in ((BOAT_SUBJECT, "boat@example.com"), (PIER_SUBJECT, "pier@example.com")):
            dovecot.save(f"From: Gil <{UNSURE_TO}>\r\nTo: {UNSURE_ADDRESS}\r\nSubject: {subject}\r\n"
                         f"Date: {days_ago(1, 8)}\r\nMessage-ID: <{message_id}>\r\n\r\nShall we?\r\n")
        set_agent_actions(d, True)
        d.defer("the agent's mail actions", set_agent_actions, d, False)
        open_page(d, "app.nav.mail")
        d.defer("the check's account", remove_account, d, UNSURE_ADDRESS)
        add_account_on_page(d, dovecot, UNSURE_ADDRESS, password)
        one(d, "the account, ok", account_state(UNSURE_ADDRESS, "ok"), timeout=40)
        d.click(button(d, "mail.inbox.sync", section("mail.inbox.title")))
        row = lambda subject: (f"//li[@data-testid='mail-row'][.//span[contains(@class, 'mail-row-subject')]"
                               f"[normalize-space()={literal(subject)}]]")
        one(d, "the second message in the inbox", row(PIER_SUBJECT), timeout=60)

        db = mail_db(d)
        ids = {}
        for subject, message_id in ((BOAT_SUBJECT, "boat@example.com"), (PIER_SUBJECT, "pier@example.com")):
            ids[subject] = run_sql(db, "SELECT id FROM message WHERE subject = ?", subject)[0][0]
            run_sql(db, "UPDATE message SET draft_status = 'drafted', draft_text = ? WHERE id = ?",
                    saved_reply(subject, message_id), ids[subject])
        state = lambda subject: run_sql(db, "SELECT draft_status, send_unsettled FROM message WHERE id = ?",
                                        ids[subject])[0]
        refuse_outcomes(db, True)
        d.defer("the refusing cache", refuse_outcomes, db, False)

        # One reply goes out through the mail role, a process of its own.
        role = MailRole(app, os.path.dirname(os.path.dirname(db)), os.path.join(artifacts, "mail-role.log"))
        d.defer("the mail role", role.close)
        said = role.call("mail_send_draft", {"id": ids[BOAT_SUBJECT]}, "e2e-unsure")
        expect(len(smtp.received()) == 1, f"the role's send reached the SMTP server {len(smtp.received())} times: {said}")
        expect(len(role.asked) == 2, f"the role asked {role.asked!r}")

        # The other from the Mail page of this app, which reads the list afresh.
        d.click(button(d, "mail.inbox.sync", section("mail.inbox.title")))
        one(d, "the saved reply's mark",
            f"{row(PIER_SUBJECT)}/span[normalize-space()={literal(text('mail.list.draft.drafted'))}]", timeout=60)
        d.click(one(d, "the second reply's row", f"{row(PIER_SUBJECT)}/button"))
        d.press(button(d, "mail.draft.send", "//section[contains(@class, 'mail-draft')]"))
        one(d, "the page's send done", f"//p[normalize-space()={literal(text('mail.draft.outcome.sent'))}]", timeout=60)
        expect(len(smtp.received()) == 2, "the page's send didn't reach the SMTP server")
        expect(state(BOAT_SUBJECT) == ("sending", 1) and state(PIER_SUBJECT) == ("sending", 1),
               f"the cache holds {state(BOAT_SUBJECT)!r} and {state(PIER_SUBJECT)!r}")

        # The app is started again; what it knew of its send is gone. A
        # quarter of an hour later, both claims are old.
        d.end_app()
        refuse_outcomes(db, False)
        run_sql(db, "UPDATE message SET draft_requested = draft_requested - 1000 WHERE id IN (?, ?)",
                ids[BOAT_SUBJECT], ids[PIER_SUBJECT])
        d.start_app()
        open_page(d, "app.nav.mail")
        answers = lambda subject: f"{row(subject)}/div[@role='group'][@aria-label=" \
                                  f"{literal(text('mail.unsure.question').replace('{subject}', subject))}]"
        for subject in (BOAT_SUBJECT, PIER_SUBJECT):
            one(d, f"the answers on the row of {subject!r}", answers(subject), timeout=40)
            one(d, "its mark", f"{row(subject)}/span[normalize-space()={literal(text('mail.list.draft.unsure'))}]")
            one(d, "why it asks", f"{answers(subject)}/p[normalize-space()={literal(text('mail.draft.unsure'))}]")
        shoot_element(d, one(d, "the inbox", section("mail.inbox.title")), artifacts, "mail-unsure-rows.png")
        choose_language(d, "ko")
        d.click(nav_button(d, "app.nav.mail"))
        one(d, "the answers in Korean",
            f"{row(PIER_SUBJECT)}//button[normalize-space()={literal(text_in('mail.unsure.wasSent', 'ko'))}]", timeout=40)
        one(d, "why it asks, in Korean",
            f"{row(PIER_SUBJECT)}//p[normalize-space()={literal(text_in('mail.draft.unsure', 'ko'))}]")
        shoot_element(d, one(d, "the inbox", "//section[contains(@class, 'mail-inbox')]"), artifacts, "mail-unsure-ko.png")
        back_to_english(d, main_window)
        open_page(d, "app.nav.mail")

        # The page's own send: it was sent.
        d.press(one(d, "It was sent", f"{answers(PIER_SUBJECT)}/button[normalize-space()={literal(text('mail.unsure.wasSent'))}]"))
        one(d, "the reply marked as sent", f"{row(PIER_SUBJECT)}/span[normalize-space()={literal(text('mail.list.draft.sent'))}]",
            timeout=30)
        expect(state(PIER_SUBJECT) == ("sent", 0) and len(smtp.received()) == 2,
               f"it was sent left {state(PIER_SUBJECT)!r} after {len(smtp.received())} sends")

        # The role's send: again, once the person knows it may arrive twice.
        d.press(one(d, "Send it anyway", f"{answers(BOAT_SUBJECT)}/button[normalize-space()={literal(text('mail.unsure.sendAnyway'))}]"))
        one(d, "the warning", f"{answers(BOAT_SUBJECT)}/p[normalize-space()={literal(text('mail.unsure.twice'))}]")
        expect(len(smtp.received()) == 2, "the reply went out before the person confirmed")
        shoot_element(d, one(d, "the row", row(BOAT_SUBJECT)), artifacts, "mail-unsure-twice.png")
        d.press(one(d, "Send again", f"{answers(BOAT_SUBJECT)}/button[normalize-space()={literal(text('mail.unsure.sendAgain'))}]"))
        one(d, "the reply sent again", f"{row(BOAT_SUBJECT)}/span[normalize-space()={literal(text('mail.list.draft.sent'))}]",
            timeout=60)
        sent = smtp.received()
        expect(len(sent) == 3 and sent[2][0]["to"] == [UNSURE_TO], f"the SMTP server got {[e for e, _ in sent]!r}")
        expect(state(BOAT_SUBJECT) == ("sent", 0), f"the cache holds {state(BOAT_SUBJECT)!r}")

        # The role, which never wrote how its send ended, leaves it so.
        said = role.call("mail_send_draft", {"id": ids[BOAT_SUBJECT]}, "e2e-unsure")
        expect(said.startswith("There is no saved reply"), f"the role said {said!r}")
        expect(len(smtp.received()) == 3 and state(BOAT_SUBJECT) == ("sent", 0), "the role sent the reply again")
    return check_unrecorded_sends_are_settled_on_their_rows


AGENT_ADDRESS = "dee@example.org"
RECIPIENT = "bo@example.com"
LISTED_SUBJECT = "Harbour tour on Friday"


def listed_message():
    """The message the agent's mail_list finds: dated now, since it lists the last days' mail."""
    return (f"From: Eve <eve@example.com>\r\nTo: {AGENT_ADDRESS}\r\nSubject: {LISTED_SUBJECT}\r\n"
            f"Date: {email.utils.formatdate()}\r\nMessage-ID: <tour@example.com>\r\n\r\nMeet at the pier.\r\n")


def card(title):
    """The open question card with this title (a catalog text)."""
    return f"//section[contains(concat(' ', @class, ' '), ' approval ')][h2[normalize-space()={literal(title)}]]"


def body_of(raw):
    """The text of a sent message, its transfer encoding undone."""
    return email.message_from_string(raw, policy=email.policy.default).get_body(("plain",)).get_content()


def agent_replies(d):
    """The texts of the agent's replies that quote a tool, in order."""
    return [t for t in d.texts("//*[@data-testid='agent-message']") if t.startswith("The tool said: ")]


def set_agent_actions(d, on):
    """The Settings switch that lets the agent send mail and move it to Trash."""
    open_page(d, "app.nav.settings")
    box = one(d, "the agent actions switch",
              f"//label[span[normalize-space()={literal(text('mail.settings.agentActions'))}]]/input")
    if d.call("GET", f"/element/{element_id(box)}/selected") != on:
        d.click(box)
    wait_for("the switch to hold", lambda: d.call("GET", f"/element/{element_id(box)}/selected") == on)


def check_scheduled_run_lists_mail(d):
    """A task run with mail switched on lists the mail with no question:
    the scheduler lets its conversation in before the turn starts."""
    name = "Mail digest " + os.urandom(3).hex()
    d.defer("the task and its notice", forget_tasks, d, name)
    schedule_call(d, "saveTask", {"task": {
        "name": name, "prompt": "Please list my mail.", "kind": "run",
        "schedule": {"start": local_minute(time.time() * 1000), "repeat": {"type": "once"}},
        "permissions": {"changeFiles": False, "online": False, "tools": True, "mail": True}}})

    def finished_run():
        runs = [r for r in schedule_call(d, "runs", {})["runs"] if r["name"] == name]
        return runs[0] if runs and runs[0]["state"] not in ("waiting", "running") else None
    run = wait_for("the scheduled mail run to end", finished_run, timeout=120)
    # The fake model repeats what the tool gave: the list, not a refusal.
    summary = run.get("summary") or ""
    expect(run["state"] == "done" and summary.startswith("The tool said: ") and LISTED_SUBJECT in summary,
           f"the mail run ended {run!r}")


def make_chat_check(service, artifacts):
    def check_mail_tools_in_chat(d):
        password = "e2e-" + os.urandom(6).hex()
        dovecot = Dovecot(AGENT_ADDRESS, password)
        smtp = None
        try:
            dovecot.save(listed_message())
            smtp = SmtpServer(dovecot, password)
            use_fake_model(d, service)
            d.defer("the agent's mail actions", set_agent_actions, d, False)
            set_agent_actions(d, True)
            open_page(d, "app.nav.mail")
            d.defer("the account", remove_account, d, AGENT_ADDRESS)
            add_account_on_page(d, dovecot, AGENT_ADDRESS, password)
            one(d, "the account in the list, ok", f"//li[span[normalize-space()={literal(AGENT_ADDRESS)}]]"
                                                  "/span[@data-state='ok']", timeout=40)
            d.click(button(d, "mail.inbox.sync", section("mail.inbox.title")))
            one(d, "the message in the inbox", f"//button[contains(@class, 'mail-row-open')]"
                                               f"[span[normalize-space()={literal(LISTED_SUBJECT)}]]", timeout=60)

            check_scheduled_run_lists_mail(d)

            # The first mail call of a chat asks for consent; allowed, the list arrives.
            open_page(d, "app.nav.chat")
            d.click(button(d, "chat.list.new"))
            send_in_chat(d, "Please list my mail.")
            consent = card(text("chat.mail.consentTitle"))
            one(d, "the consent card", consent, timeout=120)
            one(d, "the consent text without drafts",
                f"{consent}/p[normalize-space()={literal(text('chat.mail.consent'))}]")
            d.click(button(d, "chat.approval.allow", consent))
            wait_for("the list in the reply", lambda: len(agent_replies(d)) >= 1, timeout=120)
            _, _, listed = tool_call_shown(d, own_tool_label("mail", "mail_list"))
            expect(LISTED_SUBJECT in listed, f"mail_list gave {listed!r}")

            # A send shows the whole message; allowed for this chat, it goes out.
            send_in_chat(d, f"Now send mail to {RECIPIENT} from {AGENT_ADDRESS} about the tour.")
            sending = card(text("chat.mail.sendTitle"))
            d.script("arguments[0].scrollIntoView({block: 'end'});", one(d, "the send card", sending, timeout=120))
            shown = dict(zip(d.texts(f"{sending}//dl/dt"), d.texts(f"{sending}//dl/dd")))
            expect(shown == {text("chat.mail.from"): AGENT_ADDRESS, text("chat.mail.to"): RECIPIENT,
                             text("chat.mail.subject"): "A note from the agent"}, f"the card shows {shown!r}")
            body = d.script("return arguments[0].textContent;", one(d, "the body", f"{sending}//pre"))
            expect(body == f"Hello,\n\nYou asked me: Now send mail to {RECIPIENT} from {AGENT_ADDRESS} about the "
                          "tour.\n\nBest wishes", f"the card's body reads {body!r}")
            with open(os.path.join(artifacts, "mail-send-card.png"), "wb") as f:
                f.write(d.screenshot())
            allow = text("chat.mail.allowForChat").replace("{minutes}", "60")
            d.click(one(d, "the allow-for-this-chat button", f"{sending}//button[normalize-space()={literal(allow)}]"))
            first = wait_for("the first message at aiosmtpd", lambda: smtp.received() or None, timeout=60)
            envelope, raw = first[0]
            expect(envelope["to"] == [RECIPIENT] and envelope["from"] == AGENT_ADDRESS, f"the envelope is {envelope!r}")
            expect("about the tour." in body_of(raw), f"the sent message lacks the body: {raw!r}")
            wait_for("the send's reply", lambda: len(agent_replies(d)) >= 2, timeout=120)

            # The same recipient again in this chat: no card, straight out.
            send_in_chat(d, f"And send mail to {RECIPIENT} from {AGENT_ADDRESS} once more.")
            both = wait_for("the second message at aiosmtpd", lambda: (lambda r: r if len(r) >= 2 else None)(
                smtp.received()), timeout=120)
            expect(both[1][0]["to"] == [RECIPIENT] and "once more." in body_of(both[1][1]),
                   f"the second send was {both[1]!r}")
            expect(not d.find(sending), "a card was shown for the granted recipient")

            # Sorting from the Mail page: the errand's code goes to the agent, not into the message shown.
            open_page(d, "app.nav.mail")
            d.click(button(d, "mail.inbox.sort", section("mail.inbox.title")))
            asked = ("//*[@data-testid='user-message']"
                     f"[contains(normalize-space(), {literal(text('mail.agent.sort'))})]")
            one(d, "the person's message asking to sort", asked, timeout=60)
            shown_asked = d.texts(asked)
            expect(shown_asked == [text("mail.agent.sort")], f"the person's message reads {shown_asked!r}")
        finally:
            if smtp:
                smtp.stop()
            dovecot.stop()
    return check_mail_tools_in_chat


def mail_checks(app, artifacts, main_window):
    return [make_check(app, artifacts), make_page_check(artifacts), make_marks_check(artifacts, main_window),
            make_unsure_check(app, artifacts, main_window)]


def mail_agent_checks(service, artifacts):
    """The checks that need the agent on the fake model service: run after the agent's own."""
    return [make_chat_check(service, artifacts)]
