"""The relay both wrappers of bench/local-turns put in front of a server:
it listens on one port, passes every connection on to another and keeps
every byte of both directions, one file per connection (with when each
piece arrived), in a record folder that http_record.py reads. Standard
library only."""

import itertools
import json
import os
import socket
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def copy(source, target, record):
    """Moves bytes from `source` to `target` until either side closes; beside
    the bytes, when each piece arrived (its offset and the time)."""
    with open(record, "wb", buffering=0) as kept, open(record + ".times", "w") as times:
        offset = 0
        try:
            while True:
                data = source.recv(1 << 16)
                if not data:
                    break
                times.write(f"{offset} {time.time()}\n")
                offset += len(data)
                kept.write(data)
                target.sendall(data)
        except OSError:
            pass
    for sock in (source, target):
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def relay(listener, inner_port, record):
    """Serves `listener` for ever: each connection goes on to `inner_port`."""
    with open(os.path.join(record, "connections.jsonl"), "a") as index:
        for number in itertools.count(1):
            client, _ = listener.accept()
            opened = time.time()
            try:
                server = socket.create_connection(("127.0.0.1", inner_port))
            except OSError:
                client.close()  # not listening yet: the client asks again
                continue
            for sock in (client, server):
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            name = f"connection-{number:04d}"
            base = os.path.join(record, name)
            for source, target, suffix in ((client, server, "in"), (server, client, "out")):
                threading.Thread(target=copy, args=(source, target, f"{base}.{suffix}"), daemon=True).start()
            index.write(json.dumps({"name": name, "at": opened}) + "\n")
            index.flush()


def listen(port):
    """A listener on 127.0.0.1:`port` (0: a free one)."""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(128)
    return listener


def start(listener, inner_port, record):
    """Relays in a thread of its own."""
    os.makedirs(record, exist_ok=True)
    threading.Thread(target=relay, args=(listener, inner_port, record), daemon=True).start()
