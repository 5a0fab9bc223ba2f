#!/usr/bin/env python3
"""Runs sdk_client.cjs (the npm "openai" SDK) against the shim for each
upstream dialect. Usage: sdk_client_test.py SHIM_HOST_BINARY [DIALECT...]"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
import peers  # noqa: E402

CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sdk_client.cjs")
PEERS = os.path.join(peers.ROOT, "scripts", "peers")


def run_dialect(host_binary, dialect, flavor):
    folder = peers.work_folder("zqv-shim-sdk-")
    model = "zqv-precise" if dialect == "responses" else "zqv-m-fake"
    with peers.fake_upstream(folder, dialect, flavor) as (upstream_url, _), \
            peers.shim_host(host_binary, folder, peers.route_arguments(dialect, upstream_url, model)) as shim_url:
        result = subprocess.run(["node", CLIENT, PEERS, shim_url, peers.SHIM_KEY, model], capture_output=True,
                                text=True, timeout=120)
    sys.stdout.write("%s/%s:\n%s" % (dialect, flavor, result.stdout))
    if result.returncode != 0:
        sys.stderr.write(result.stderr + "\n---- shim.stderr\n" + peers.shim_log(folder)[-6000:])
        raise SystemExit("the SDK client failed against the %s upstream" % dialect)
    shutil.rmtree(folder, ignore_errors=True)


def main():
    host_binary = sys.argv[1]
    runs = [("chat", "llama"), ("chat", "service"), ("messages", "llama"), ("responses", "llama")]
    wanted = sys.argv[2:]
    for dialect, flavor in runs:
        if not wanted or dialect in wanted:
            run_dialect(host_binary, dialect, flavor)


if __name__ == "__main__":
    main()
