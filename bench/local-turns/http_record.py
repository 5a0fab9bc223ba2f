"""Reading what the benchmark's llama-server wrapper kept: the HTTP requests
and replies of each relayed connection, and the llama.cpp fields in them.
Standard library only."""

import json
import os


def _messages(data):
    """The HTTP/1.1 messages in one direction of a connection, in order, as
    (offset, start line, headers, body, end offset) with lower-case header
    names."""
    out, at = [], 0
    while at < len(data):
        begin = at
        end = data.find(b"\r\n\r\n", at)
        if end < 0:
            break
        head = data[at:end].decode("latin-1").split("\r\n")
        headers = {}
        for line in head[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        at = end + 4
        if "content-length" in headers:
            length = int(headers["content-length"])
            body, at = data[at:at + length], at + length
        elif headers.get("transfer-encoding", "").lower() == "chunked":
            body = bytearray()
            while True:
                line_end = data.find(b"\r\n", at)
                if line_end < 0:  # a reply cut off (or still coming): what came so far
                    at = len(data)
                    break
                size = int(data[at:line_end].split(b";")[0], 16)
                at = line_end + 2
                if size == 0:
                    at = data.find(b"\r\n", at) + 2 or len(data)
                    break
                body += data[at:at + size]
                at += size + 2
            body = bytes(body)
        else:
            body, at = data[at:], len(data)
        out.append((begin, head[0], headers, body, at))
    return out


def _arrivals(path):
    """(offset, time) of each piece the relay received, in order."""
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [(int(offset), float(at)) for offset, at in (line.split() for line in f if line.strip())]


def _arrived(arrivals, offset, default):
    """When the byte at `offset` arrived."""
    found = default
    for start, at in arrivals:
        if start > offset:
            break
        found = at
    return found


def exchanges(record):
    """Every request of the record with its reply, in the order they were
    sent: dicts with "sent" (when its first byte reached the relay),
    "method", "path", "body" (bytes), "reply" (bytes) and "answered" (when
    the reply's last byte did, or None without a reply)."""
    found = []
    with open(os.path.join(record, "connections.jsonl")) as f:
        opened = [json.loads(line) for line in f if line.strip()]
    for connection in opened:
        base = os.path.join(record, connection["name"])
        with open(base + ".in", "rb") as f:
            requests = _messages(f.read())
        with open(base + ".out", "rb") as f:
            replies = _messages(f.read())
        arrivals = _arrivals(base + ".in.times")
        answers = _arrivals(base + ".out.times")
        for number, (offset, start, _, body, _end) in enumerate(requests):
            method, path = start.split(" ")[:2]
            reply, answered = b"", None
            if number < len(replies):
                reply = replies[number][3]
                answered = _arrived(answers, max(replies[number][4] - 1, 0), None)
            found.append({"sent": _arrived(arrivals, offset, connection["at"]), "method": method, "path": path,
                          "body": body, "reply": reply, "answered": answered})
    return sorted(found, key=lambda exchange: exchange["sent"])


def stream_events(reply):
    """The JSON events of an event stream (Responses or chat-completions)."""
    events = []
    for line in reply.split(b"\n"):
        line = line.strip()
        if line.startswith(b"data: ") and line != b"data: [DONE]":
            try:
                events.append(json.loads(line[6:]))
            except ValueError:
                pass
    return events


def live_events(reply):
    """The JSON events of a streamed HTTP reply, each as soon as its line
    arrives (for timing the pieces of a reply)."""
    for line in reply:
        if not line.startswith(b"data: "):
            continue
        try:
            yield json.loads(line[6:])
        except ValueError:
            continue


def timings(reply):
    """llama-server's "timings" of a streamed reply (the last event that has
    them), or {}."""
    found = {}
    for event in stream_events(reply):
        found = event.get("timings", found)
    return found
