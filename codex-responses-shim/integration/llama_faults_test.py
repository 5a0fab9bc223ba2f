#!/usr/bin/env python3
"""The shim in front of the fake upstream's llama-server behaviours: an error
object inside a stream that began with 200, a refusal with an error object,
and a stream that only a token cap ends.

Usage: llama_faults_test.py SHIM_HOST_BINARY
"""
import http.client
import json
import os
import shutil
import sys
import time
from urllib.parse import urlparse

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

LIMIT = 30


def post(shim_url, body):
    """Status and the whole reply body (events or JSON) of one request."""
    address = urlparse(shim_url)
    connection = http.client.HTTPConnection(address.hostname, address.port, timeout=LIMIT)
    connection.request("POST", "/v1/responses", json.dumps(body),
                       {"Authorization": "Bearer " + peers.SHIM_KEY, "Content-Type": "application/json"})
    reply = connection.getresponse()
    data = reply.read().decode()
    connection.close()
    return reply.status, data


def events_of(text):
    events = []
    for block in text.split("\n\n"):
        for line in block.split("\n"):
            if line.startswith("data: "):
                events.append(json.loads(line[6:]))
    return events


def request(model, text, **more):
    body = {"model": model, "stream": True, "input": [{"type": "message", "role": "user", "content": text}]}
    body.update(more)
    return body


def check(condition, what, shown=""):
    if not condition:
        raise SystemExit("FAILED: %s\n%s" % (what, shown[-4000:]))


def responses_road(host_binary, folder):
    with peers.fake_upstream(folder, "responses") as (upstream, _), \
            peers.shim_host(host_binary, folder, peers.route_arguments("responses", upstream, "zqv-precise")) as shim:
        started = time.monotonic()
        status, text = post(shim, request("zqv-precise", "please fail-midway"))
        events = events_of(text)
        check(status == 200, "the stream keeps its 200", text)
        check(time.monotonic() - started < 10, "the failed stream ends at once", text)
        check(events and events[-1]["type"] == "response.failed", "the stream ends with response.failed", text)
        check(events[-1]["response"]["error"] == {"code": "server_error",
                                                   "message": "Failed to parse input at pos 12: <tool_call>"},
              "the failure carries the server's message", text)
        check(all("error" not in e or "type" in e for e in events), "the untyped error event isn't passed on", text)

        status, text = post(shim, dict(request("zqv-precise", "fail-500"), stream=False))
        check(status == 500 and json.loads(text)["error"]["message"].startswith("the request exceeds"),
              "a refusal reaches the caller with the server's error object", text)
    log = peers.shim_log(folder)
    check("upstream 200 ended its stream with an error (server_error): Failed to parse input at pos 12" in log,
          "the shim logs the stream's error", log)
    check("<tool_call>\"" not in log, "the log holds the message, not the event", log)


def chat_road(host_binary, folder):
    with peers.fake_upstream(folder, "chat") as (upstream, log_file), \
            peers.shim_host(host_binary, folder, peers.route_arguments("chat", upstream, "zqv-m-fake")) as shim:
        status, text = post(shim, request("zqv-m-fake", "endless please", max_output_tokens=5))
        events = events_of(text)
        check(status == 200, "the capped stream is answered", text)
        check(events[-1]["type"] == "response.incomplete", "the cap ends the reply for length", text)
        # The shim may join deltas that come together: their text is what counts.
        streamed = "".join(e["delta"] for e in events if e["type"] == "response.output_text.delta")
        check(streamed == " word" * 5, "five tokens came", text)
        with open(log_file) as f:
            sent = [json.loads(line)["body"] for line in f]
        check(sent[-1].get("max_tokens") == 5, "the cap went upstream as max_tokens", json.dumps(sent[-1]))

        status, text = post(shim, request("zqv-m-fake", "fail-midway"))
        events = events_of(text)
        check(events[-1]["type"] == "response.failed" and
              events[-1]["response"]["error"]["message"] == "Failed to parse input at pos 12: <tool_call>",
              "the chat road fails the reply with the server's message", text)


def main():
    host_binary = sys.argv[1]
    for road in (responses_road, chat_road):
        folder = peers.work_folder("zqv-shim-llama-")
        road(host_binary, folder)
        shutil.rmtree(folder, ignore_errors=True)
        print("%s: ok" % road.__name__)


if __name__ == "__main__":
    main()
