#!/usr/bin/env python3
"""The real agent (Codex app-server) starting `quorlin --schedule` from its
config.toml, the way the app lists the role, and setting a reminder through
the model: the fake upstream calls schedule_followup with what the person
asked to be reminded of; the follow-up lands in followups.json.

Usage: agent_schedule.py SHIM_HOST_BINARY QUORLIN
"""
import json
import os
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "codex-responses-shim", "integration"))
import peers  # noqa: E402
from agent_e2e import AppServer, tool_turn  # noqa: E402


def write_home(folder, shim_url, model, quorlin, app_dir):
    home = os.path.join(folder, "home")
    os.makedirs(home)
    with open(os.path.join(home, "config.toml"), "w") as f:
        f.write(peers.agent_config(model, shim_url, '''[mcp_servers.schedule]
command = "%s"
args = ["--schedule"]
default_tools_approval_mode = "approve"

[mcp_servers.schedule.env]
ZQV_APP_DIR = "%s"
''' % (quorlin, app_dir)))
    return home


def main():
    host_binary, quorlin = sys.argv[1:3]
    folder = peers.work_folder("zqv-schedule-agent-")
    app_dir = os.path.join(folder, "app")
    model = "zqv-precise"
    try:
        with peers.fake_upstream(folder, "responses") as (upstream_url, _), \
                peers.shim_host(host_binary, folder, peers.route_arguments("responses", upstream_url, model)) as shim_url:
            agent = AppServer(folder, write_home(folder, shim_url, model, quorlin, app_dir))
            try:
                agent.request("initialize", {"clientInfo": {"name": "zqv_agent", "title": "Test", "version": "0.0.0"},
                                             "capabilities": {"experimentalApi": True, "requestAttestation": False}})
                agent.send({"method": "initialized"})
                thread = agent.request("thread/start", {})["result"]["thread"]["id"]
                call, messages = tool_turn(agent, thread, "Please remind me to water the plants.", "u-1")
                assert (call["server"], call["tool"], call["status"]) == ("schedule", "schedule_followup", "completed"), call
                text = call["result"]["content"][0]["text"]
                assert text.startswith("Scheduled a reminder for ") and text.endswith("(in 30 minutes)."), text
            finally:
                agent.close()
        with open(os.path.join(app_dir, "schedule", "followups.json")) as f:
            followups = json.load(f)["followups"]
        assert [(f["threadId"], f["kind"], f["note"], f["state"]) for f in followups] == \
            [(thread, "remind", "water the plants", "waiting")], followups
        print("the agent started quorlin --schedule from config.toml and stored a reminder of its conversation")
    except BaseException:
        for name in ("shim.stderr", "agent.stderr"):
            path = os.path.join(folder, name)
            if os.path.exists(path):
                with open(path) as f:
                    sys.stderr.write("---- %s\n%s\n" % (name, f.read()[-6000:]))
        raise
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
