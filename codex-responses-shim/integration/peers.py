"""Starting and stopping the processes the shim's integration tests talk to:
the fake upstream of scripts/fixtures and the shim host."""
import os
import signal
import subprocess
import sys
import tempfile
from contextlib import contextmanager

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
FAKE_UPSTREAM = os.path.join(ROOT, "scripts", "fixtures", "fake-upstream.py")
SHIM_KEY = "test-shim-key-0123456789"

sys.path.insert(0, os.path.join(ROOT, "scripts", "fixtures"))
from loopback import wait_for_port  # noqa: E402


def stop(process):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@contextmanager
def fake_upstream(folder, dialect, flavor="llama"):
    port_file = os.path.join(folder, "upstream-%s.port" % dialect)
    log_file = os.path.join(folder, "upstream-%s.log" % dialect)
    process = subprocess.Popen([sys.executable, FAKE_UPSTREAM, "--dialect", dialect, "--flavor", flavor,
                                port_file, log_file])
    try:
        port = wait_for_port(port_file, process)
        yield "http://127.0.0.1:%d" % port, log_file
    finally:
        stop(process)


def route_arguments(dialect, upstream_url, name):
    """The shim host's arguments that serve `name` from the upstream: the
    local server for the Responses dialect, an added model otherwise ("own":
    a server of one's own whose API the shim finds out)."""
    if dialect == "own":
        return ["--route", "own", upstream_url, name, "fake-upstream-model"]
    if dialect == "responses":
        return ["--local", upstream_url, "--slots", "2"]
    return ["--route", dialect, upstream_url + ("/v1" if dialect == "chat" else ""), name, "fake-upstream-model"]


@contextmanager
def shim_process(host_binary, folder, arguments):
    """The shim host serving with `arguments`: its address and its process."""
    port_file = os.path.join(folder, "shim.port")
    if os.path.exists(port_file):
        os.remove(port_file)
    log = open(os.path.join(folder, "shim.stderr"), "w")
    # The key travels in the environment, never on the command line.
    process = subprocess.Popen([host_binary, "--port-file", port_file] + arguments, stderr=log,
                               env=dict(os.environ, ZQV_LOCAL_API_KEY=SHIM_KEY))
    try:
        port = wait_for_port(port_file, process)
        yield "http://127.0.0.1:%d" % port, process
    finally:
        stop(process)
        log.close()


@contextmanager
def shim_host(host_binary, folder, arguments):
    with shim_process(host_binary, folder, arguments) as (url, _):
        yield url


def shim_log(folder):
    with open(os.path.join(folder, "shim.stderr")) as f:
        return f.read()


def work_folder(prefix):
    return tempfile.mkdtemp(prefix=prefix)


def agent_config(model, shim_url, mcp_servers):
    """The agent's config.toml for a test: the shim as its only provider,
    nothing that reaches outside, and `mcp_servers` (TOML text) appended."""
    return '''model = "%s"
model_provider = "zqv"
check_for_update_on_startup = false

[model_providers.zqv]
name = "Shim"
base_url = "%s/v1"
wire_api = "responses"
requires_openai_auth = false
env_key = "ZQV_LOCAL_API_KEY"
stream_idle_timeout_ms = 60000
request_max_retries = 0
stream_max_retries = 0

[analytics]
enabled = false

[feedback]
enabled = false

[features]
plugins = false

''' % (model, shim_url) + mcp_servers
