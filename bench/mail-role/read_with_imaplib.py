#!/usr/bin/python3
"""The reference side of bench_mail_role: Debian's python3 reading messages
the plain way, imaplib and email, one IMAP session per message.

Usage: read_with_imaplib.py PORT CA_FILE USER PASSWORD  (UIDs on stdin, one a line,
each answered before the next is read)

For each UID: connect over TLS (the CA given, host name "localhost"), log
in, select INBOX read-only, UID FETCH BODY.PEEK[], parse, take the text
(plain preferred, else HTML with its tags dropped), name the attachments,
keep the first 4000 characters, log out. Prints "UID SECONDS CHARS" per
message, the time covering all of it.
"""
import email
import email.policy
import imaplib
import ssl
import sys
import time
from html.parser import HTMLParser


class TextOfHtml(HTMLParser):
    def __init__(self):
        super().__init__()
        self.parts = []
        self.skip = 0

    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style"):
            self.skip += 1

    def handle_endtag(self, tag):
        if tag in ("script", "style") and self.skip:
            self.skip -= 1

    def handle_data(self, data):
        if not self.skip:
            self.parts.append(data)


def text_of(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    body = message.get_body(preferencelist=("plain", "html"))
    text = ""
    if body is not None:
        text = body.get_content()
        if body.get_content_type() == "text/html":
            parser = TextOfHtml()
            parser.feed(text)
            text = " ".join("".join(parser.parts).split())
    names = [f"{part.get_filename() or 'unnamed'} ({part.get_content_type()}, "
             f"{len(part.get_payload(decode=True) or b'')} bytes)" for part in message.iter_attachments()]
    header = f"From: {message['from']}\nSubject: {message['subject']}\n"
    return (header + text + ("\nAttachments: " + "; ".join(names) if names else ""))[:4000]


def read_one(port, context, user, password, uid):
    with imaplib.IMAP4_SSL("localhost", port, ssl_context=context) as imap:
        imap.login(user, password)
        imap.select("INBOX", readonly=True)
        kind, data = imap.uid("FETCH", uid, "(BODY.PEEK[])")
        if kind != "OK" or not data or not isinstance(data[0], tuple):
            raise RuntimeError(f"UID {uid}: {kind} {data!r}")
        text = text_of(data[0][1])
        imap.logout()
    return text


def main():
    port, ca_file, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    context = ssl.create_default_context(cafile=ca_file)
    while line := sys.stdin.readline():
        uid = line.strip()
        if not uid:
            continue
        start = time.perf_counter()
        text = read_one(port, context, user, password, uid)
        print(f"{uid} {time.perf_counter() - start:.6f} {len(text)}", flush=True)


if __name__ == "__main__":
    main()
