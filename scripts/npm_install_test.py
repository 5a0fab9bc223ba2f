#!/usr/bin/env python3
"""scripts/npm_install.py on a small folder: a tool whose machine build is an
optional package, as the Codex agent's is, with builds for other machines
beside it. npm and node are stand-ins on the PATH, so nothing goes to the
registry."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import npm_install  # noqa: E402

SCRIPT = Path(__file__).resolve().parent / "npm_install.py"
LINUX = {"os": "linux", "cpu": "x64", "libc": "glibc"}

LOCK = {"lockfileVersion": 3, "packages": {
    "": {"dependencies": {"tool": "1.0.0"}, "devDependencies": {"checker": "2.0.0"}},
    "node_modules/tool": {"version": "1.0.0", "bin": {"tool": "bin/tool"}, "dependencies": {"shared": "1.0.0"},
                          "optionalDependencies": {"tool-linux-x64": "1.0.0", "tool-darwin-arm64": "1.0.0",
                                                   "tool-linux-x64-musl": "1.0.0"}},
    "node_modules/tool-linux-x64": {"version": "1.0.0-linux-x64", "optional": True, "os": ["linux"], "cpu": ["x64"],
                                    "libc": ["glibc"]},
    "node_modules/tool-linux-x64-musl": {"version": "1.0.0", "optional": True, "os": ["linux"], "cpu": ["x64"],
                                         "libc": ["musl"]},
    # Another machine's build, and what only it needs: neither is installed here.
    "node_modules/tool-darwin-arm64": {"version": "1.0.0", "optional": True, "os": ["darwin"], "cpu": ["arm64"],
                                       "dependencies": {"darwin-helper": "3.0.0"}},
    "node_modules/darwin-helper": {"version": "3.0.0", "optional": True},
    "node_modules/checker": {"version": "2.0.0", "dev": True, "os": ["!win32"],
                             "dependencies": {"shared": "2.0.0"}},
    # The checker's own copy, found before the one at the top.
    "node_modules/checker/node_modules/shared": {"version": "2.0.0", "dev": True},
    "node_modules/shared": {"version": "1.0.0"},
}}

# The tool's program runs only when its machine build is in place, as the agent's does.
TOOL = """#!/bin/sh
here=$(cd "$(dirname "$0")/.." && pwd)
[ -f "$here/tool-linux-x64/package.json" ] || { echo "missing optional dependency tool-linux-x64" >&2; exit 1; }
echo 1.0.0
"""


def install(folder, path):
    """Puts one package of the lock file in place, as npm ci would."""
    package = folder / path
    package.mkdir(parents=True, exist_ok=True)
    (package / "package.json").write_text(json.dumps({"version": LOCK["packages"][path]["version"]}))


def whole_tree(folder):
    """The folder as a finished install leaves it."""
    (folder / "package-lock.json").write_text(json.dumps(LOCK))
    for path in ("node_modules/tool", "node_modules/tool-linux-x64", "node_modules/checker",
                 "node_modules/checker/node_modules/shared", "node_modules/shared"):
        install(folder, path)
    program = folder / "node_modules" / ".bin" / "tool"
    program.parent.mkdir(parents=True)
    program.write_text(TOOL)
    program.chmod(0o755)
    record = folder / "node_modules" / ".package-lock.json"
    record.write_text("{}")
    later = (folder / "package-lock.json").stat().st_mtime + 1
    os.utime(record, (later, later))


class WholeInstall(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = Path(folder.name)
        self.folder = self.root / "peers"
        self.folder.mkdir()
        whole_tree(self.folder)

    def test_a_finished_install_is_whole(self):
        self.assertEqual(npm_install.missing(self.folder, ["tool"], LINUX), [])

    def test_what_an_install_cut_short_leaves_out_is_named(self):
        shutil.rmtree(self.folder / "node_modules" / "tool-linux-x64")
        install(self.folder, "node_modules/tool-darwin-arm64")
        (self.folder / "node_modules" / "checker" / "node_modules" / "shared" / "package.json").write_text("{")
        (self.folder / "node_modules" / "shared" / "package.json").write_text('{"version": "0.9.0"}')
        self.assertEqual(npm_install.missing(self.folder, ["tool"], LINUX), [
            "node_modules/checker/node_modules/shared is missing",
            "node_modules/shared is 0.9.0, not 1.0.0",
            "node_modules/tool-linux-x64 is missing",
            "tool --version failed: missing optional dependency tool-linux-x64",
        ])

    def test_the_machine_decides_which_builds_are_wanted(self):
        musl = {**LINUX, "libc": "musl"}
        self.assertEqual(npm_install.missing(self.folder, [], musl), ["node_modules/tool-linux-x64-musl is missing"])
        windows = {"os": "win32", "cpu": "x64", "libc": "glibc"}
        self.assertEqual(npm_install.missing(self.folder, [], windows), [])

    def test_an_install_older_than_its_lock_file_is_not_whole(self):
        record = self.folder / "node_modules" / ".package-lock.json"
        record.unlink()
        self.assertEqual(npm_install.missing(self.folder, [], LINUX), ["node_modules was never installed"])
        record.write_text("{}")
        later = record.stat().st_mtime + 1
        os.utime(self.folder / "package-lock.json", (later, later))
        self.assertEqual(npm_install.missing(self.folder, [], LINUX),
                         ["package-lock.json changed since the last install"])


# Stand-ins for node (which names the machine) and npm (whose ci puts the
# machine build back, or nothing when NPM_PUTS_NOTHING is set), each noting its call.
NODE = """#!/bin/sh
echo '{"os": "linux", "cpu": "x64", "libc": "glibc"}'
"""
NPM = """#!/bin/sh
echo "$*" >> "$CALLS"
[ -n "$NPM_PUTS_NOTHING" ] && exit 0
mkdir -p node_modules/tool-linux-x64
echo '{"version": "1.0.0-linux-x64"}' > node_modules/tool-linux-x64/package.json
touch node_modules/.package-lock.json
"""


class InstallAgain(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = Path(folder.name)
        self.folder = root / "peers"
        self.folder.mkdir()
        whole_tree(self.folder)
        tools = root / "bin"
        tools.mkdir()
        for name, text in (("node", NODE), ("npm", NPM)):
            (tools / name).write_text(text)
            (tools / name).chmod(0o755)
        self.calls = root / "calls"
        self.env = {"PATH": f"{tools}:/usr/bin:/bin", "CALLS": str(self.calls)}

    def run_script(self, **env):
        return subprocess.run([sys.executable, str(SCRIPT), str(self.folder), "tool"], env={**self.env, **env},
                              capture_output=True, text=True, timeout=60)

    def npm_calls(self):
        return self.calls.read_text().splitlines() if self.calls.exists() else []

    def test_a_whole_folder_is_left_alone(self):
        done = self.run_script()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.npm_calls(), [])

    def test_a_missing_machine_build_is_installed_again(self):
        shutil.rmtree(self.folder / "node_modules" / "tool-linux-x64")
        done = self.run_script()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("node_modules/tool-linux-x64 is missing (and 1 more); installing", done.stdout)
        self.assertEqual(self.npm_calls(), ["ci --no-audit --no-fund"])
        self.assertEqual(self.run_script().returncode, 0)
        self.assertEqual(len(self.npm_calls()), 1, "a repaired folder was installed again")

    def test_an_install_that_stays_short_fails(self):
        shutil.rmtree(self.folder / "node_modules" / "tool-linux-x64")
        done = self.run_script(NPM_PUTS_NOTHING="1")
        self.assertEqual(done.returncode, 1)
        self.assertIn("still after npm ci: node_modules/tool-linux-x64 is missing", done.stderr)


if __name__ == "__main__":
    unittest.main()
