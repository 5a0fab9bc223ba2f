#!/usr/bin/env python3
"""The real agent (Codex app-server) starting the media role from its
config.toml and calling create_image through the model, in chats on the
local model, once for each image service the fake serves (OpenAI, xAI,
OpenRouter, Google), each chat choosing its service's model in
"chats.json". Per service, a new chat asks for a picture and another chat
asks to change the picture the first one saved: each call asks the person
first (the question reaches the client as "mcpServer/elicitation/request"
with its "marrowby/media" record), and the accepted call comes back with the
preview and the record; the model then answers from the tool's text
although the result also holds a picture. The fake service sees each
service's own route, its own key in that service's header, and, for the
change, the saved picture's bytes.

The role is the media test binary, which reads its keys from a file instead
of the system's credential store.

Usage: agent_media.py SHIM_HOST_BINARY MEDIA_TEST_ROLE
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "codex-responses-shim", "integration"))
import peers  # noqa: E402
from agent_e2e import responses_agent, role_home  # noqa: E402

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


# One image model per service: (model id, provider, name, the service's name
# in the question, the route of a new picture, the route of a change).
SERVICES = [
    ("p-openai", "openai", "Painter", "OpenAI", "/v1/images/generations", "/v1/images/edits"),
    ("p-xai", "xai", "Grok Painter", "SpaceXAI", "/v1/images/generations", "/v1/images/edits"),
    ("p-openrouter", "openrouter", "Router Painter", "OpenRouter", "/v1/images", "/v1/images"),
    ("p-google", "google", "Gemini Painter", "Google", "/models/gemini-image:generateContent",
     "/models/gemini-image:generateContent"),
]


def service_model(provider):
    return "gemini-image" if provider == "google" else provider + "-image"


def key_of(model_id):
    return "sk-" + model_id


def write_app(folder, images_url):
    app = os.path.join(folder, "app")
    os.makedirs(app)
    with open(os.path.join(app, "settings.json"), "w") as f:
        json.dump({"models": [{"id": model_id, "name": name, "kind": "service", "provider": provider,
                               "baseUrl": images_url, "model": service_model(provider), "contextWindow": 1,
                               "vision": False, "purpose": "image", "edits": True}
                              for model_id, provider, name, *_ in SERVICES],
                   "defaultImageModel": SERVICES[0][0]}, f)
    keys = os.path.join(folder, "keys.json")
    with open(keys, "w") as f:
        json.dump({"\nmodel-key:" + model_id: json.dumps({"origin": images_url, "key": key_of(model_id)})
                   for model_id, *_ in SERVICES}, f)
    return app, keys


def write_home(folder, shim_url, model, role, app, keys):
    return role_home(folder, shim_url, model, "media", role, "approve",
                     {"ZQV_APP_DIR": app, "ZQV_MEDIA_TEST_KEYS": keys}, entry="tool_timeout_sec = 300\n")


def choose_image_model(app, thread_id, model_id):
    """The chat's own image model, as the window keeps it in "chats.json"."""
    path = os.path.join(app, "chats.json")
    chats = {"imageModels": {}}
    if os.path.exists(path):
        with open(path) as f:
            chats = json.load(f)
    chats["imageModels"][thread_id] = model_id
    with open(path, "w") as f:
        json.dump(chats, f)


def new_chat(agent):
    """A new chat; the agent's tool servers, started for the first one, serve it too."""
    return agent.request("thread/start", {})["result"]["thread"]["id"]


def image_turn(agent, thread_id, text, asked):
    """A turn whose create_image call asks the person `asked` (its
    "marrowby/media" record); the question is accepted. Gives the call and
    the agent's messages."""
    agent.request("turn/start", {"threadId": thread_id, "clientUserMessageId": "u-" + thread_id,
                                 "input": [{"type": "text", "text": text, "text_elements": []}]})
    seen = []
    question = agent.until(lambda m: m.get("method") == "mcpServer/elicitation/request", "the role's question", seen)
    params = question["params"]
    assert params["serverName"] == "media", params
    assert (params.get("_meta") or {}).get("marrowby/media") == asked, params
    agent.send({"id": question["id"], "result": {"action": "accept", "content": {}, "_meta": None}})
    done = agent.until(lambda m: m.get("method") == "turn/completed", "turn/completed", seen)
    assert done["params"]["turn"]["status"] == "completed", done["params"]["turn"]
    items = [m["params"]["item"] for m in seen if m.get("method") == "item/completed"]
    calls = [i for i in items if i.get("type") == "mcpToolCall"]
    assert calls, [i.get("type") for i in items]
    return calls[-1], [i["text"] for i in items if i.get("type") == "agentMessage"]


def check_made(call, messages, name, service, thread, app):
    """The call made one picture with `name`: the preview in the result, the
    record with the saved file, and the note naming the chat. Gives the
    saved file's path."""
    assert (call["server"], call["tool"], call["status"]) == ("media", "create_image", "completed"), call
    content = call["result"]["content"]
    assert content[0]["text"].startswith("Made 1 image with %s (square)." % name), content[0]
    assert content[1]["type"] == "image" and content[1]["mimeType"] == "image/jpeg", content[1]
    assert messages and messages[-1].startswith("The tool said: "), messages
    record = call["result"]["_meta"]["marrowby/media"]
    assert record["service"] == service and len(record["files"]) == 1, record
    path = record["files"][0]["path"]
    assert path.startswith(os.path.join(app, "media") + os.sep) and os.path.isfile(path), path
    # The call carried the turn's metadata: the note names the chat.
    with open(os.path.splitext(path)[0] + ".json") as f:
        assert json.load(f)["chat"] == thread
    return path


def sent_pictures(provider, body):
    """The pictures an edit request carries, in each service's own form."""
    def from_data_url(url):
        assert url.startswith("data:image/png;base64,"), url[:40]
        return base64.b64decode(url.split(",", 1)[1])
    if provider == "openai":
        return [from_data_url(i["image_url"]) for i in body.get("images", [])]
    if provider == "xai":
        return [from_data_url(body["image"]["url"])] if "image" in body else []
    if provider == "openrouter":
        return [from_data_url(r["image_url"]["url"]) for r in body.get("input_references", [])]
    parts = body["contents"][0]["parts"]
    return [base64.b64decode(p["inlineData"]["data"]) for p in parts if "inlineData" in p]


def check_requests(images_url, case, made_path):
    """The fake saw the new picture and the change on the service's own
    routes, each with that model's key in that service's header, and the
    change carried the saved picture."""
    model_id, provider, _, _, make_route, edit_route = case
    with urllib.request.urlopen(images_url + "/requests") as reply:
        sent = [r for r in json.load(reply) if "/" + service_model(provider) in r["path"]
                or (isinstance(r["body"], dict) and r["body"].get("model") == service_model(provider))]
    assert [r["path"] for r in sent] == [make_route, edit_route], sent
    for request in sent:
        if provider == "google":
            assert (request["goog"], request["auth"]) == (key_of(model_id), None), request
        else:
            assert (request["auth"], request["goog"]) == ("Bearer " + key_of(model_id), None), request
    with open(made_path, "rb") as f:
        saved = f.read()
    assert sent_pictures(provider, sent[0]["body"]) == [], provider
    assert sent_pictures(provider, sent[1]["body"]) == [saved], provider


def run_service(agent, app, images_url, case):
    model_id, _, name, service, _, _ = case
    asked = {"consent": True, "service": service, "model": name, "withImages": False}
    thread = new_chat(agent)
    choose_image_model(app, thread, model_id)
    made = check_made(*image_turn(agent, thread, "Please draw a red fox in the snow.", asked),
                      name, service, thread, app)
    # A change, in a chat of its own: the question says a picture goes too.
    other = new_chat(agent)
    choose_image_model(app, other, model_id)
    changed = check_made(*image_turn(agent, other, "Now draw the fox at night edit:%s" % made,
                                     dict(asked, withImages=True)), name, service, other, app)
    assert changed != made, changed
    check_requests(images_url, case, made)
    with open(os.path.join(app, "media", "consent.json")) as f:
        assert {thread, other} <= set(json.load(f)["chats"])
    print("%s: the agent made a picture and changed it, asking the person first" % service)


def main():
    host_binary, role = sys.argv[1:3]
    folder = peers.work_folder("zqv-media-agent-")
    images, images_url = start_fake_images(folder)
    try:
        app, keys = write_app(folder, images_url)
        with responses_agent(host_binary, folder,
                             lambda shim_url, model: write_home(folder, shim_url, model, role, app, keys),
                             "media") as (agent, _):
            for case in SERVICES:
                run_service(agent, app, images_url, case)
    finally:
        images.kill()
        images.wait()
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
