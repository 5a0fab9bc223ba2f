#!/usr/bin/env python3
"""The real agent (Codex app-server) starting `quorlin --skills` from its
config.toml, the way the app lists the role, and calling load_skill through
the model: the fake upstream calls the tool for the skill the person names,
then answers with the last line of what the tool gave.

Usage: agent_skills.py SHIM_HOST_BINARY QUORLIN
"""
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "codex-responses-shim", "integration"))
from agent_e2e import role_home, role_tool_turn  # noqa: E402

SKILL = "---\nname: greeting\ndescription: How to greet the person.\n---\n\nGreet them warmly.\nSay hello from the greeting skill.\n"


def write_home(folder, shim_url, model, quorlin):
    home = os.path.join(folder, "home")
    os.makedirs(os.path.join(home, "skills", "greeting"))
    with open(os.path.join(home, "skills", "greeting", "SKILL.md"), "w") as f:
        f.write(SKILL)
    index = os.path.join(folder, "addons", "skills.json")
    os.makedirs(os.path.dirname(index))
    # One listed entry offers the tools; its pack isn't installed, so only the home skill loads.
    with open(index, "w") as f:
        json.dump({"schema": 1, "home": home, "skills": [{
            "name": "listed", "description": "A listed skill.", "listed": True, "files": [], "item": "kit",
            "version": "1.0.0", "publisher": "Acme", "dir": os.path.join(folder, "addons", "packs", "kit", "1.0.0"),
            "approved": "sha256:" + "0" * 64}]}, f)
    return role_home(folder, shim_url, model, "skills", quorlin, "auto", {"ZQV_SKILLS_INDEX": index})


def main():
    host_binary, quorlin = sys.argv[1:3]
    call, messages, _ = role_tool_turn(host_binary, "zqv-skills-agent-",
                                    lambda folder, shim_url, model: write_home(folder, shim_url, model, quorlin),
                                    "Use the skill greeting.", "skills")
    assert (call["server"], call["tool"], call["status"]) == ("skills", "load_skill", "completed"), call
    text = call["result"]["content"][0]["text"]
    assert text.startswith("[Skill greeting, one of the person's own."), text
    assert text.endswith("Greet them warmly.\nSay hello from the greeting skill."), text
    assert messages and messages[-1] == "The tool said: Say hello from the greeting skill.", messages
    print("the agent started quorlin --skills from config.toml and loaded a home skill")


if __name__ == "__main__":
    main()
