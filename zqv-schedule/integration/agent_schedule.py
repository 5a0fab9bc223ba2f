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
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "codex-responses-shim", "integration"))
from agent_e2e import role_home, role_tool_turn  # noqa: E402


def main():
    host_binary, quorlin = sys.argv[1:3]
    # The app folder outlives the agent's work folder, so its follow-ups can be read after the turn.
    app_dir = tempfile.mkdtemp(prefix="zqv-schedule-app-")
    call, _, thread = role_tool_turn(
        host_binary, "zqv-schedule-agent-",
        lambda folder, shim_url, model: role_home(folder, shim_url, model, "schedule", quorlin, "approve",
                                                  {"ZQV_APP_DIR": app_dir}),
        "Please remind me to water the plants.", "schedule")
    assert (call["server"], call["tool"], call["status"]) == ("schedule", "schedule_followup", "completed"), call
    text = call["result"]["content"][0]["text"]
    assert text.startswith("Scheduled a reminder for ") and text.endswith("(in 30 minutes)."), text
    with open(os.path.join(app_dir, "schedule", "followups.json")) as f:
        followups = json.load(f)["followups"]
    assert [(f["threadId"], f["kind"], f["note"], f["state"]) for f in followups] == \
        [(thread, "remind", "water the plants", "waiting")], followups
    shutil.rmtree(app_dir, ignore_errors=True)
    print("the agent started quorlin --schedule from config.toml and stored a reminder of its conversation")


if __name__ == "__main__":
    main()
