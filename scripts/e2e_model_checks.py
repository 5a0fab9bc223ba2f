#!/usr/bin/env python3
"""End-to-end checks of the runtime's two model checks through the real
window: the set-up check (`runtime_call` "smoke", the local model's) and a
model's test ("testModel", Settings' button). Each is called with no model
configured, with working models (a server of one's own, fake-upstream.py,
and the local model on the fake llama-server) and with models whose
server refuses (a closed port, a server that answers with an error); every
call must answer, and the app must still be running after it.

Used by e2e_desktop.py; standard library only.
"""

import json
import os

from e2e_agent import FIXTURE, SERVICE_MODEL, add_model, fake_model, runtime_status
from e2e_attention import text
from e2e_driver import Failed, LoopbackFixture, HeldPort, expect, is_gone, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
LANGUAGES = sorted(name.removesuffix(".json")
                   for name in os.listdir(os.path.join(HERE, "..", "frontend", "locales")) if name.endswith(".json"))
PING = "mcp__zqv_smoke.ping"  # the tool the check asks the model to call


def problem_known(problem):
    """Whether every locale catalog has a text for this problem's code."""
    if not isinstance(problem, dict) or not isinstance(problem.get("code"), str):
        return False
    for lang in LANGUAGES:
        try:
            text("problem." + problem["code"], lang)
        except KeyError:
            return False
    return True


def still_running(d, pid, after):
    """The app's process is alive and its page still answers through the bridge."""
    expect(not is_gone(pid), f"the app ended after {after}")
    kind, info = d.invoke("app_build_info")
    expect(kind == "ok" and "version" in info, f"after {after} the page's bridge answered {kind} {info!r}")


def model_check(d, method, params, want):
    """Calls the check; `want` is ("passes",), ("fails", problem code, HTTP
    status or the problem's params) for a check that ran and found the model
    wanting, ("fails", problem code) for one that had nothing to check, or
    ("refused", problem code) for a call refused before any check ran."""
    pid = d.app_pid()
    call = f"{method} {json.dumps(params)}"
    try:
        kind, answer = d.invoke("runtime_call", {"method": method, "params": params})
    except Failed as error:
        expect(not is_gone(pid), f"the app ended during {call}")
        raise Failed(f"{call}: {error}") from None
    still_running(d, pid, call)
    if want[0] == "refused":
        expect(kind == "err" and problem_known(answer) and answer["code"] == want[1],
               f"{call} answered {kind} {answer!r}, not the problem {want[1]!r}")
        return
    expect(kind == "ok" and isinstance(answer, dict) and set(answer) >= {"ok", "problem", "toolCall"},
           f"{call} answered {kind} {answer!r}, not a check's result")
    if want[0] == "passes":
        expect(answer["ok"] is True and answer["toolCall"] == PING and answer["problem"] is None,
               f"{call} didn't pass: {answer!r}")
    else:
        problem = answer["problem"]
        params = None if len(want) < 3 else want[2] if isinstance(want[2], dict) else {"status": want[2]}
        expect(answer["ok"] is False and problem_known(problem) and problem["code"] == want[1]
               and problem.get("params") == params,
               f"{call} didn't fail with {want[1]!r} and {params!r}: {answer!r}")


def check_model_checks_without_a_model(d):
    """Before any model is set up: the set-up check says no model on this
    computer is set up, and the local model's test that no model is
    configured; a test without an id, or of a model that doesn't exist, is
    refused."""
    expect(runtime_status(d)["settings"]["source"] == {"kind": "none"}, "a model is already configured")
    for method, params, want in (("smoke", {}, ("fails", "localModelNotSetUp")),
                                 ("testModel", {"id": "local"}, ("fails", "smokeHttp", 503)),
                                 ("testModel", {}, ("refused", "badRequest")),
                                 ("testModel", {"id": "no-such-model"}, ("refused", "modelUnknown"))):
        model_check(d, method, params, want)


def smoke_requests(log):
    """The logged requests that carried the connectivity check's tool."""
    return [r for r in log if "mcp__zqv_smoke" in json.dumps(r.get("body"))]


def check_model_checks_with_models(d, service, programs):
    """With the fake service's model and the local model in place: both
    checks pass, and the request reached each model's own server. Models
    at a closed port and at a server that answers 404 fail their test with
    the reason; so does the local model's check while its server refuses."""
    model = fake_model(runtime_status(d), service)
    expect(model is not None, "the fake service's model is not set up")
    before = len(smoke_requests(service.requests()))
    model_check(d, "testModel", {"id": model["id"]}, ("passes",))
    expect(len(smoke_requests(service.requests())) > before, "the model's test never reached its server")

    # The app may have just started again: its local model comes back up.
    wait_for("the local model to be ready", lambda: runtime_status(d)["phase"]["kind"] == "ready", timeout=60)
    before = len(smoke_requests(programs.lines(programs.chats)))
    model_check(d, "smoke", {}, ("passes",))
    model_check(d, "testModel", {"id": "local"}, ("passes",))
    expect(len(smoke_requests(programs.lines(programs.chats))) >= before + 2,
           "the local checks never reached llama-server")

    # A server that answers only the messages dialect answers 404 at /v1/responses;
    # one at a closed port is named as unreachable.
    erring = LoopbackFixture("a model server that answers 404", FIXTURE, "--dialect", "messages")
    closed = HeldPort()
    closed_origin = f"http://127.0.0.1:{closed.port}"
    added = []
    try:
        for name, base, failure in (("Closed port", closed_origin + "/v1", ("smokeUnreachable", {"address": closed_origin})),
                                    ("Answers 404", erring.origin + "/v1", ("smokeHttp", 404))):
            added.append(add_model(d, {"model": {"name": name, "kind": "server", "baseUrl": base,
                                                 "model": SERVICE_MODEL}}))
            model_check(d, "testModel", {"id": added[-1]}, ("fails", *failure))
    finally:
        for model_id in added:
            d.invoke("runtime_call", {"method": "removeAddedModel", "params": {"id": model_id}})
        erring.stop()
        closed.close()

    # The local model's server refuses: the check says so, and passes again once it answers.
    open(programs.refusing, "w").close()
    try:
        model_check(d, "smoke", {}, ("fails", "smokeHttp", 500))
    finally:
        os.remove(programs.refusing)
    model_check(d, "smoke", {}, ("passes",))


def model_checks(service, programs):
    """The check without a model (run before any is added), and the one with
    models (run once the agent's and the local model's checks set them up)."""
    def with_models(d):
        check_model_checks_with_models(d, service, programs)

    with_models.__name__ = check_model_checks_with_models.__name__
    return [check_model_checks_without_a_model], [with_models]
