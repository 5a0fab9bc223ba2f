#!/usr/bin/env python3
"""The real agent (Codex app-server) starting the media role from its
config.toml and calling create_image through the model, in a chat on the
local model: the role asks first, the question reaches the client as
"mcpServer/elicitation/request" with its "marrowby/media" record, and the
accepted call comes back with the preview and the record; the model then
answers from the tool's text although the result also holds a picture.

The role is the media test binary, which reads its keys from a file instead
of the system's credential store.

Usage: agent_media.py SHIM_HOST_BINARY MEDIA_TEST_ROLE
"""
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "codex-responses-shim", "integration"))
import peers  # noqa: E402
from agent_e2e import responses_agent  # noqa: E402

FAKE_IMAGES = os.path.join(ROOT, "scripts", "fixtures", "fake-images.py")


def start_fake_images(folder):
    port_file = os.path.join(folder, "images.port")
    process = subprocess.Popen([sys.executable, FAKE_IMAGES, port_file])
    for _ in range(400):
        if os.path.exists(port_file):
            return process, "http://127.0.0.1:" + open(port_file).read().split()[0]
        time.sleep(0.025)
    process.kill()
    raise AssertionError("the fake image services didn't start")


def write_app(folder, images_url):
    app = os.path.join(folder, "app")
    os.makedirs(app)
    with open(os.path.join(app, "settings.json"), "w") as f:
        json.dump({"models": [{"id": "p1", "name": "Painter", "kind": "service", "provider": "openai",
                               "baseUrl": images_url, "model": "gpt-image", "contextWindow": 1, "vision": False,
                               "purpose": "image", "edits": True}], "defaultImageModel": "p1"}, f)
    keys = os.path.join(folder, "keys.json")
    with open(keys, "w") as f:
        json.dump({"\nmodel-key:p1": json.dumps({"origin": images_url, "key": "sk-test"})}, f)
    return app, keys


def write_home(folder, shim_url, model, role, app, keys):
    home = os.path.join(folder, "home")
    os.makedirs(home)
    with open(os.path.join(home, "config.toml"), "w") as f:
        f.write(peers.agent_config(model, shim_url, '''[mcp_servers.media]
command = "%s"
args = ["--media"]
default_tools_approval_mode = "approve"
tool_timeout_sec = 300

[mcp_servers.media.env]
ZQV_APP_DIR = "%s"
ZQV_MEDIA_TEST_KEYS = "%s"
''' % (role, app, keys)))
    return home


def image_turn(agent, thread_id):
    """A turn whose create_image call asks the person; the question is
    accepted. Gives the call and the agent's messages."""
    agent.request("turn/start", {"threadId": thread_id, "clientUserMessageId": "u-1",
                                 "input": [{"type": "text", "text": "Please draw a red fox in the snow.",
                                            "text_elements": []}]})
    seen = []
    question = agent.until(lambda m: m.get("method") == "mcpServer/elicitation/request", "the role's question", seen)
    params = question["params"]
    assert params["serverName"] == "media", params
    asked = (params.get("_meta") or {}).get("marrowby/media")
    assert asked == {"consent": True, "service": "OpenAI", "model": "Painter", "withImages": False}, params
    agent.send({"id": question["id"], "result": {"action": "accept", "content": {}, "_meta": None}})
    done = agent.until(lambda m: m.get("method") == "turn/completed", "turn/completed", seen)
    assert done["params"]["turn"]["status"] == "completed", done["params"]["turn"]
    items = [m["params"]["item"] for m in seen if m.get("method") == "item/completed"]
    calls = [i for i in items if i.get("type") == "mcpToolCall"]
    assert calls, [i.get("type") for i in items]
    return calls[-1], [i["text"] for i in items if i.get("type") == "agentMessage"]


def main():
    host_binary, role = sys.argv[1:3]
    folder = peers.work_folder("zqv-media-agent-")
    images, images_url = start_fake_images(folder)
    try:
        app, keys = write_app(folder, images_url)
        with responses_agent(host_binary, folder,
                             lambda shim_url, model: write_home(folder, shim_url, model, role, app, keys),
                             "media") as (agent, thread):
            call, messages = image_turn(agent, thread)
        assert (call["server"], call["tool"], call["status"]) == ("media", "create_image", "completed"), call
        content = call["result"]["content"]
        assert content[0]["text"].startswith("Made 1 image with Painter (square)."), content[0]
        assert content[1]["type"] == "image" and content[1]["mimeType"] == "image/jpeg", content[1]
        assert messages and messages[-1].startswith("The tool said: "), messages
        record = call["result"]["_meta"]["marrowby/media"]
        assert record["service"] == "OpenAI" and len(record["files"]) == 1, record
        # The call carried the turn's metadata: the note names the thread, and consent is kept for it.
        note_path = os.path.splitext(record["files"][0]["path"])[0] + ".json"
        with open(note_path) as f:
            assert json.load(f)["chat"] == thread
        with open(os.path.join(app, "media", "consent.json")) as f:
            assert json.load(f)["chats"] == [thread]
        print("the agent started the media role from config.toml, asked the person and showed the picture")
    finally:
        images.kill()
        images.wait()
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
