#!/usr/bin/env python3
"""The real agent (Codex app-server) talking to a model through the shim.

For each upstream dialect (chat-completions, Messages, Responses) a fake
upstream, the shim host and the agent are started; the agent holds a
conversation of two turns, each calling an MCP tool through the model and
then answering with the tool's output. The Messages run also makes the
upstream refuse the thinking blocks the shim replays in the second turn, so
the shim's resend without them is exercised with the real agent's history.
The chat and Responses runs end with a turn whose upstream fails inside a
stream it began with 200, which must fail the turn at once with its message,
and a turn stopped while the model streams, whose request to the model must
be closed. The "own" run is a server of one's own that speaks chat
completions only (no "/v1/responses"): the shim must find that out and
answer every turn.

Usage: agent_e2e.py SHIM_HOST_BINARY [DIALECT...]
"""
import contextlib
import json
import os
import queue
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

APP_SERVER = os.path.join(peers.ROOT, "scripts", "codex-app-server")
TURN_LIMIT = 90

ECHO_SERVER = os.path.join(peers.ROOT, "scripts", "fixtures", "echo-tool-server.py")


def write_home(folder, shim_url, model):
    home = os.path.join(folder, "home")
    os.makedirs(home)
    with open(os.path.join(home, "config.toml"), "w") as f:
        f.write(peers.agent_config(model, shim_url, '''[mcp_servers.echo]
command = "%s"
args = ["%s", "echo", "echo"]
default_tools_approval_mode = "approve"
''' % (sys.executable, ECHO_SERVER)))
    return home


class AppServer:
    def __init__(self, folder, home):
        workspace = os.path.join(folder, "ws")
        system_tmp = os.path.join(folder, "systmp")  # CODEX_HOME must not lie under TMPDIR
        os.makedirs(workspace)
        os.makedirs(system_tmp)
        env = dict(os.environ, CODEX_HOME=home, TMPDIR=system_tmp, NO_COLOR="1",
                   ZQV_LOCAL_API_KEY=peers.SHIM_KEY)
        self.stderr = open(os.path.join(folder, "agent.stderr"), "w")
        self.process = subprocess.Popen([APP_SERVER], cwd=workspace, env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=self.stderr, text=True)
        self.lines = queue.Queue()
        threading.Thread(target=self.read, daemon=True).start()
        self.next_id = 0

    def read(self):
        for line in self.process.stdout:
            self.lines.put(json.loads(line))
        self.lines.put(None)

    def send(self, message):
        self.process.stdin.write(json.dumps(message, separators=(",", ":"), sort_keys=True) + "\n")
        self.process.stdin.flush()

    def request(self, method, params):
        rid = self.next_id
        self.next_id += 1
        self.send({"id": rid, "method": method, "params": params})
        return self.until(lambda m: m.get("id") == rid and "method" not in m, method)

    def until(self, predicate, what, seen=None):
        deadline = time.monotonic() + TURN_LIMIT
        while True:
            try:
                message = self.lines.get(timeout=max(0.1, deadline - time.monotonic()))
            except queue.Empty:
                raise AssertionError("no %s within %d s" % (what, TURN_LIMIT))
            if message is None:
                raise AssertionError("the app-server ended while waiting for %s" % what)
            if seen is not None:
                seen.append(message)
            if "error" in message and "method" not in message:
                raise AssertionError("%s failed: %s" % (what, message["error"]))
            if predicate(message):
                return message

    def close(self):
        try:
            self.process.stdin.close()
            self.process.wait(timeout=15)
        except (subprocess.TimeoutExpired, BrokenPipeError):
            self.process.kill()
            self.process.wait()
        self.stderr.close()


def tool_turn(agent, thread_id, text, message_id):
    """Runs a turn that must complete with an MCP tool call; gives the last
    call and the agent's messages."""
    agent.request("turn/start", {"threadId": thread_id, "clientUserMessageId": message_id,
                                 "input": [{"type": "text", "text": text, "text_elements": []}]})
    seen = []
    done = agent.until(lambda m: m.get("method") == "turn/completed", "turn/completed", seen)
    turn = done["params"]["turn"]
    assert turn["status"] == "completed", "turn ended %s: %s" % (turn["status"], turn.get("error"))
    items = [m["params"]["item"] for m in seen if m.get("method") == "item/completed"]
    calls = [i for i in items if i.get("type") == "mcpToolCall"]
    assert calls, "no MCP tool call in the turn: %s" % [i.get("type") for i in items]
    return calls[-1], [i["text"] for i in items if i.get("type") == "agentMessage"]


def role_home(folder, shim_url, model, role, quorlin, approval, env=None, entry=""):
    """The agent's home in `folder` whose config.toml starts one of the app's
    tool roles the way the app lists it: `quorlin --<role>`, its tools'
    approval mode, `entry` (more TOML lines of the server's table) and `env`
    for the role. Gives the home."""
    home = os.path.join(folder, "home")
    os.makedirs(home, exist_ok=True)
    server = '[mcp_servers.%s]\ncommand = %s\nargs = ["--%s"]\ndefault_tools_approval_mode = "%s"\n%s' % (
        role, json.dumps(quorlin), role, approval, entry)
    if env:
        server += "\n[mcp_servers.%s.env]\n" % role + "".join(
            "%s = %s\n" % (name, json.dumps(value)) for name, value in env.items())
    with open(os.path.join(home, "config.toml"), "w") as f:
        f.write(peers.agent_config(model, shim_url, server))
    return home


def role_tool_turn(host_binary, prefix, write_home, text, mcp_server):
    """A tool role the agent starts from the config.toml that `write_home`
    (folder, shim_url, model) writes, behind the shim and the fake model: one
    new thread, once the tool server `mcp_server` is up, and one turn with
    `text` that must call a tool. Gives the call, the agent's messages and the
    thread's id; the work folder is removed after a success."""
    folder = peers.work_folder(prefix)
    with responses_agent(host_binary, folder, lambda shim_url, model: write_home(folder, shim_url, model),
                         mcp_server) as (agent, thread):
        call, messages = tool_turn(agent, thread, text, "u-1")
    shutil.rmtree(folder, ignore_errors=True)
    return call, messages, thread


def run_turn(agent, thread_id, text):
    call, messages = tool_turn(agent, thread_id, text, "u-" + text[:8])
    assert (call["server"], call["tool"], call["status"]) == ("echo", "echo", "completed"), call
    assert call["result"]["content"][0]["text"] == "echo: ping", call["result"]
    assert messages and messages[-1] == "The tool said: echo: ping", messages


def run_failing_turn(agent, thread_id):
    """The model's server fails mid-generation after answering 200 (as
    llama-server does): the turn fails at once with the server's message."""
    started = time.monotonic()
    agent.request("turn/start", {"threadId": thread_id, "clientUserMessageId": "u-fail",
                                 "input": [{"type": "text", "text": "Now fail-midway please", "text_elements": []}]})
    seen = []
    done = agent.until(lambda m: m.get("method") == "turn/completed", "turn/completed", seen)
    turn = done["params"]["turn"]
    assert turn["status"] == "failed", "turn ended %s" % turn["status"]
    said = json.dumps([m for m in seen if m.get("method") == "error"] + [turn.get("error")])
    assert "Failed to parse input at pos 12" in said, said
    assert time.monotonic() - started < 15, "the failure took %.1f s" % (time.monotonic() - started)


def run_interrupted_turn(agent, thread_id, upstream_log):
    """The turn is stopped while the model streams: the agent drops its
    request and the shim closes its own to the model, long before the reply
    would have ended."""
    turn = agent.request("turn/start", {"threadId": thread_id, "clientUserMessageId": "u-stop",
                                        "input": [{"type": "text", "text": "pace 100000 200", "text_elements": []}]})
    agent.until(lambda m: m.get("method") == "item/agentMessage/delta", "the first streamed words")
    agent.send({"id": 900, "method": "turn/interrupt",
                "params": {"threadId": thread_id, "turnId": turn["result"]["turn"]["id"]}})
    done = agent.until(lambda m: m.get("method") == "turn/completed", "turn/completed")
    assert done["params"]["turn"]["status"] == "interrupted", done["params"]["turn"]["status"]
    deadline = time.monotonic() + 15
    ends = []
    while time.monotonic() < deadline and not ends:
        if os.path.exists(upstream_log + ".streams"):
            with open(upstream_log + ".streams") as f:
                ends = [json.loads(line) for line in f if '"started"' not in line]
        time.sleep(0.05)
    assert ends and ends[0]["event"] == "closed", "the model's request stayed open: %s" % ends
    assert ends[0]["sent"] < 10000, ends[0]


def start_conversation(agent):
    """Initializes the app-server and starts a conversation; gives its id."""
    agent.request("initialize", {"clientInfo": {"name": "zqv_agent", "title": "Test", "version": "0.0.0"},
                                 "capabilities": {"experimentalApi": True, "requestAttestation": False}})
    agent.send({"method": "initialized"})
    return agent.request("thread/start", {})["result"]["thread"]["id"]


def dump_logs(folder):
    """The tails of the shim's and the agent's standard error, for a failed test."""
    for name in ("shim.stderr", "agent.stderr"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path) as f:
                sys.stderr.write("---- %s\n%s\n" % (name, f.read()[-6000:]))


def wait_for_mcp_server(agent, name):
    """Waits until the conversation's tool server `name` has started, so the
    first turn offers its tools (a slow start would leave them out)."""
    update = agent.until(lambda m: m.get("method") == "mcpServer/startupStatus/updated"
                         and m["params"].get("name") == name and m["params"].get("status") != "starting",
                         "the start of " + name)
    assert update["params"]["status"] == "ready", update


@contextlib.contextmanager
def responses_agent(host_binary, folder, write_home, mcp_server):
    """The fake model (responses dialect), the shim and the agent whose home
    write_home(shim_url, model) writes, with the tool server `mcp_server`
    started; yields (agent, conversation id). The logs are dumped when the
    block fails."""
    model = "zqv-precise"
    try:
        with peers.fake_upstream(folder, "responses") as (upstream_url, _), \
                peers.shim_host(host_binary, folder, peers.route_arguments("responses", upstream_url, model)) as shim_url:
            agent = AppServer(folder, write_home(shim_url, model))
            try:
                thread = start_conversation(agent)
                wait_for_mcp_server(agent, mcp_server)
                yield agent, thread
            finally:
                agent.close()
    except BaseException:
        dump_logs(folder)
        raise


def run_dialect(host_binary, dialect):
    folder = peers.work_folder("zqv-shim-e2e-")
    model = "zqv-precise" if dialect == "responses" else "zqv-m-fake"
    served = "chat" if dialect == "own" else dialect
    try:
        with peers.fake_upstream(folder, served) as (upstream_url, upstream_log), \
                peers.shim_host(host_binary, folder, peers.route_arguments(dialect, upstream_url, model)) as shim_url:
            agent = AppServer(folder, write_home(folder, shim_url, model))
            try:
                thread = start_conversation(agent)
                wait_for_mcp_server(agent, "echo")
                run_turn(agent, thread, "Use the echo tool.")
                run_turn(agent, thread, "Use it again, signature check.")
                if dialect != "messages":
                    run_failing_turn(agent, thread)
                    run_interrupted_turn(agent, thread, upstream_log)
            finally:
                agent.close()
        log = peers.shim_log(folder)
        with open(upstream_log) as f:
            requests = [json.loads(line) for line in f]
        assert len(requests) >= 4, "the upstream saw %d requests" % len(requests)
        headers = [{k.lower(): v for k, v in r["headers"].items()} for r in requests]
        assert all(h.get("accept-encoding") == "identity" for h in headers), headers[0]
        assert not any(peers.SHIM_KEY in json.dumps(r) for r in requests), "the shim key went upstream"
        if dialect == "messages":
            assert "upstream refused the replayed thinking; sending again without it" in log, log
        if dialect == "own":
            # Asked in the Responses API once, in chat completions from then on.
            paths = [r["path"] for r in requests]
            assert paths[0] == "/v1/responses" and all(p == "/v1/chat/completions" for p in paths[1:]), paths
            assert "zqv-m-fake: the server has no Responses API" in log, log
        print("%s: two turns with tool calls completed" % dialect)
    except BaseException:
        dump_logs(folder)
        raise
    shutil.rmtree(folder, ignore_errors=True)


def main():
    host_binary = sys.argv[1]
    dialects = sys.argv[2:] or ["chat", "messages", "responses", "own"]
    for dialect in dialects:
        run_dialect(host_binary, dialect)


if __name__ == "__main__":
    main()
