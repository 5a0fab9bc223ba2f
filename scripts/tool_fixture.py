"""A signed sandboxed-tool folder made at test time, for the checks that hand
one to the agent: the C echo fixture built into a component (clang-16 with
wasi-libc, then the pinned jco's embed and WASI adapter, as a toolchain would
shape it), and "tool.json" signed by a key made here with minisign.

The folder is served by the tool host for tests, which trusts the keys in
ZQV_ADDONS_KEYS; `quorlin --tools` itself trusts only the add-on service's.
"""
import base64
import hashlib
import json
import os
import subprocess

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
JCO = os.path.join(ROOT, "scripts", "peers", "node_modules", ".bin", "jco")
WIT = os.path.join(ROOT, "zqv-tools", "wit", "tool.wit")
FIXTURES = os.path.join(ROOT, "zqv-tools", "component", "tests", "fixtures")


def _run(*command):
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE, timeout=120)


def component_from_c(source, work):
    """The component bytes of a C tool; `work` holds the steps' files."""
    core, embedded, out = (os.path.join(work, n) for n in ("core.wasm", "embedded.wasm", "component.wasm"))
    _run("clang-16", "--target=wasm32-wasi", "--sysroot=/usr", "-O2", "-mexec-model=reactor", "-o", core, source)
    _run(JCO, "embed", core, "--wit", WIT, "-n", "tool", "-o", embedded)
    _run(JCO, "new", embedded, "--wasi-reactor", "-o", out)
    with open(out, "rb") as f:
        return f.read()


def digest_text(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def signed_tool_folder(folder, item, server, source=os.path.join(FIXTURES, "echo.c")):
    """Writes "tool.json" and "server.wasm" (built from the C file `source`)
    into `folder`; gives the approval digest and the public key that signed
    the manifest."""
    work = os.path.join(folder, ".work")
    os.makedirs(work, exist_ok=True)
    component = component_from_c(source, work)
    tool = {"schema": 1, "item": item, "version": "1.0.0", "server": server,
            "component": {"path": "server.wasm", "size": len(component), "digest": digest_text(component)},
            "allow": {}}
    payload = json.dumps({"tool": tool}).encode()

    public, secret, message = (os.path.join(work, n) for n in ("key.pub", "key.sec", "payload"))
    _run("minisign", "-G", "-W", "-f", "-p", public, "-s", secret)
    with open(message, "wb") as f:
        f.write(payload)
    _run("minisign", "-S", "-s", secret, "-m", message, "-t", "test signature")
    with open(message + ".minisig", encoding="ascii") as f:
        signature = f.read()
    with open(public, encoding="ascii") as f:
        key = f.read().splitlines()[1]

    envelope = {"payload": base64.b64encode(payload).decode("ascii"), "signatures": [signature]}
    with open(os.path.join(folder, "tool.json"), "w", encoding="utf-8") as f:
        json.dump(envelope, f)
    with open(os.path.join(folder, "server.wasm"), "wb") as f:
        f.write(component)
    return digest_text(payload), key
