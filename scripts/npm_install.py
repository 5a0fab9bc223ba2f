#!/usr/bin/env python3
"""Installs a folder's npm packages from its lock file (`npm ci`) unless the
ones in place are whole, and checks them again once installed.

    scripts/npm_install.py <folder> [command...]

An install cut short (a full disk, a lost connection) can leave out an
optional package, the machine's own build of a tool among them, and npm
still ends well; every later run would then take the folder as done. Whole
means: node_modules was installed after the lock file last changed, every
package the lock file lists for this machine (its os, cpu and libc) is in
its folder at the locked version, and each command named answers
`node_modules/.bin/<command> --version`. Nothing is done for a folder
without a lock file."""

import json
import subprocess
import sys
from pathlib import Path

# How long a command may take to say its version.
VERSION_SECONDS = 60

# What npm compares a package's "os", "cpu" and "libc" with, as node says it.
MACHINE_SCRIPT = ("const h = process.report.getReport().header;"
                  "console.log(JSON.stringify({os: process.platform, cpu: process.arch,"
                  " libc: h.glibcVersionRuntime ? 'glibc' : 'musl'}))")


def this_machine():
    done = subprocess.run(["node", "-e", MACHINE_SCRIPT], capture_output=True, text=True, check=True, timeout=60)
    return json.loads(done.stdout)


def fits(allowed, value):
    """npm's rule for an "os", "cpu" or "libc" list: a "!name" excludes,
    and any plain name present makes the list the only ones allowed."""
    if allowed is None:
        return True
    allowed = [allowed] if isinstance(allowed, str) else allowed
    if f"!{value}" in allowed:
        return False
    plain = [name for name in allowed if not name.startswith("!")]
    return not plain or value in plain


def wanted_packages(lock, machine):
    """The lock file's packages that npm installs on this machine, as
    (folder, version): the ones the root needs, and what they need in turn,
    where they fit the machine. A package that doesn't fit (another system's
    build) is left out with what only it needs."""
    packages = lock.get("packages", {})

    def needs(path, entry):
        names = {**entry.get("dependencies", {}), **entry.get("optionalDependencies", {})}
        if not path:
            names.update(entry.get("devDependencies", {}))
        optional_peers = {name for name, meta in entry.get("peerDependenciesMeta", {}).items() if meta.get("optional")}
        names.update({name: None for name in entry.get("peerDependencies", {}) if name not in optional_peers})
        return names

    def resolved(name, path):
        """Where node finds `name` from the package at `path`: its own
        node_modules, then each one above it."""
        while True:
            candidate = f"{path}/node_modules/{name}" if path else f"node_modules/{name}"
            if candidate in packages:
                return candidate
            if not path:
                return None
            path = path[:path.rfind("node_modules/")].rstrip("/")

    seen, waiting = set(), [""]
    while waiting:
        path = waiting.pop()
        entry = packages.get(path, {})
        for name in needs(path, entry):
            found = resolved(name, path)
            if found is None or found in seen or packages[found].get("link"):
                continue
            if all(fits(packages[found].get(field), machine[field]) for field in ("os", "cpu", "libc")):
                seen.add(found)
                waiting.append(found)
    return sorted((path, packages[path].get("version")) for path in seen)


def missing(folder, commands, machine):
    """What keeps the folder's install from being whole, a text each; empty when whole."""
    folder = Path(folder).resolve()
    lock_path, record = folder / "package-lock.json", folder / "node_modules" / ".package-lock.json"
    if not record.exists():
        return ["node_modules was never installed"]
    if record.stat().st_mtime_ns <= lock_path.stat().st_mtime_ns:
        return ["package-lock.json changed since the last install"]
    found = []
    for path, version in wanted_packages(json.loads(lock_path.read_text(encoding="utf-8")), machine):
        try:
            installed = json.loads((folder / path / "package.json").read_text(encoding="utf-8")).get("version")
        except (OSError, ValueError):
            found.append(f"{path} is missing")
            continue
        if version and installed != version:
            found.append(f"{path} is {installed}, not {version}")
    for command in commands:
        program = folder / "node_modules" / ".bin" / command
        try:
            done = subprocess.run([str(program), "--version"], cwd=folder, capture_output=True, text=True,
                                  timeout=VERSION_SECONDS)
            failure = None if done.returncode == 0 else (done.stderr.strip() or f"exit {done.returncode}")
        except (OSError, subprocess.TimeoutExpired) as error:
            failure = str(error)
        if failure:
            found.append(f"{command} --version failed: {failure.splitlines()[-1]}")
    return found


def main(argv):
    if not argv:
        print(__doc__, file=sys.stderr)
        return 2
    folder, commands = Path(argv[0]), argv[1:]
    if not (folder / "package-lock.json").exists():
        return 0
    machine = this_machine()
    gaps = missing(folder, commands, machine)
    if not gaps:
        return 0
    print(f"npm_install: {folder}: {gaps[0]}{f' (and {len(gaps) - 1} more)' if len(gaps) > 1 else ''};"
          " installing", flush=True)
    subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=folder, check=True)
    gaps = missing(folder, commands, machine)
    for gap in gaps:
        print(f"npm_install: {folder}: still after npm ci: {gap}", file=sys.stderr)
    return 1 if gaps else 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except subprocess.CalledProcessError as error:
        print(f"npm_install: {' '.join(error.cmd)} failed ({error.returncode})", file=sys.stderr)
        sys.exit(1)
