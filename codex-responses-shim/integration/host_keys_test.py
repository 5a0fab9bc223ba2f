#!/usr/bin/env python3
"""The shim host takes its keys from the environment only: a key on the
command line would show in every local user's process list.

    host_keys_test.py <path/to/zqv_shim_host>
"""
import os
import subprocess
import sys
import urllib.error
import urllib.request

import peers

HOST = sys.argv[1]


def refused(arguments, env=None):
    done = subprocess.run([HOST, "--port-file", "/nonexistent/port"] + arguments, capture_output=True, text=True,
                          timeout=30, env=env)
    return done.returncode, done.stderr


def status_with(url, key):
    request = urllib.request.Request(url + "/v1/models", headers={"Authorization": "Bearer " + key})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status
    except urllib.error.HTTPError as error:
        return error.code


def main():
    failures = []

    def expect(condition, message):
        if not condition:
            failures.append(message)

    for option in ("--key", "--route-key"):
        code, err = refused(["--route", "chat", "http://127.0.0.1:9/v1", "m", "u", option, "sk-visible"])
        expect(code == 2 and "ZQV_LOCAL_API_KEY" in err, "%s was accepted: %d %r" % (option, code, err))
    code, err = refused(["--route", "chat", "http://127.0.0.1:9/v1", "m", "u", "--route-key-env", "ZQV_UNSET_KEY"],
                        env={k: v for k, v in os.environ.items() if k != "ZQV_UNSET_KEY"})
    expect(code == 2 and "ZQV_UNSET_KEY" in err, "an unset --route-key-env was accepted: %d %r" % (code, err))

    folder = peers.work_folder("zqv-host-keys-")
    os.environ["ZQV_TEST_ROUTE_KEY"] = "route-key-from-env"
    arguments = ["--route", "chat", "http://127.0.0.1:9/v1", "m", "u", "--route-key-env", "ZQV_TEST_ROUTE_KEY"]
    with peers.shim_process(HOST, folder, arguments) as (url, process):
        with open("/proc/%d/cmdline" % process.pid, "rb") as f:
            command_line = f.read().decode(errors="replace")
        expect(peers.SHIM_KEY not in command_line and "route-key-from-env" not in command_line,
               "a key is in the command line: %r" % command_line)
        expect(status_with(url, "wrong") == 401, "a wrong key was accepted")
        expect(status_with(url, peers.SHIM_KEY) != 401, "the key from the environment was refused")

    for failure in failures:
        print("FAIL", failure)
    print("host keys: %s" % ("ok" if not failures else "%d failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
