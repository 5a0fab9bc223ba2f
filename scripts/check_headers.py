#!/usr/bin/env python3
"""Fails when a file includes another library's private header.

    scripts/check_headers.py [source folder]

A library is a folder that `zqv_area` builds a target from; a file belongs to
the nearest such folder above it. Headers under a `detail/` folder are private
to their library: only its own files (sources, tests, integration tests) may
include them. bench/ and fuzz/ reach into libraries on purpose and are exempt.
The functions here are also what tools that sort headers build on.
"""

import os
import re
import subprocess
import sys
from pathlib import Path, PurePosixPath

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".cc", ".hh"}
HEADER_SUFFIXES = {".hpp", ".h", ".hh"}
EXEMPT_FOLDERS = ("bench", "fuzz")

AREA_CALL = re.compile(r"^\s*zqv_area\(\s*([A-Za-z0-9_]+)\s+([^\s)]+)", re.MULTILINE)
QUOTED_INCLUDE = re.compile(r'^(\s*#\s*include\s*")([^"]+)(".*)$')


def tracked_files(root):
    """The tree's files as root-relative POSIX paths: git's list in a
    checkout (no build folders, no node_modules), every file otherwise."""
    root = Path(root)
    if (root / ".git").exists():
        listed = subprocess.run(["git", "-C", str(root), "ls-files", "-z"],
                                check=True, capture_output=True).stdout
        return sorted(p for p in listed.decode().split("\0") if p and (root / p).is_file())
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        for name in files:
            found.append((Path(folder) / name).relative_to(root).as_posix())
    return sorted(found)


def libraries(root, files):
    """Maps each library folder (root-relative) to its target's name."""
    found = {}
    for path in files:
        if PurePosixPath(path).name != "CMakeLists.txt":
            continue
        here = PurePosixPath(path).parent
        text = (Path(root) / path).read_text(encoding="utf-8")
        for target, folder in AREA_CALL.findall(text):
            folder = folder.replace("${CMAKE_CURRENT_SOURCE_DIR}", "")
            folder = os.path.normpath((here / folder.lstrip("/")).as_posix())
            found["" if folder == "." else folder] = target
    return found


def owner(path, libs):
    """The library folder a file belongs to: the nearest one above it."""
    parent = PurePosixPath(path).parent
    for folder in [parent, *parent.parents]:
        key = "" if str(folder) == "." else str(folder)
        if key in libs:
            return key
    return None


def is_exempt(path):
    return PurePosixPath(path).parts[0] in EXEMPT_FOLDERS


def is_private(path):
    return "detail" in PurePosixPath(path).parent.parts


def resolve(includer, written, files):
    """The file a quoted include names: beside the includer first, then from
    the top of the tree (every target has it on its include path)."""
    beside = os.path.normpath((PurePosixPath(includer).parent / written).as_posix())
    if beside in files:
        return beside
    written = os.path.normpath(written)
    return written if written in files else None


def includes(root, files):
    """Every quoted include of the tree's sources that names a file of the
    tree: (includer, line number, written path, resolved path)."""
    known = set(files)
    found = []
    for path in files:
        if PurePosixPath(path).suffix not in SOURCE_SUFFIXES:
            continue
        text = (Path(root) / path).read_text(encoding="utf-8", errors="replace")
        for number, line in enumerate(text.splitlines(), 1):
            match = QUOTED_INCLUDE.match(line)
            if not match:
                continue
            target = resolve(path, match.group(2), known)
            if target:
                found.append((path, number, match.group(2), target))
    return found


def violations(root):
    files = tracked_files(root)
    libs = libraries(root, files)
    refused = []
    for includer, number, written, target in includes(root, files):
        if not is_private(target) or is_exempt(includer):
            continue
        home = owner(target, libs)
        if owner(includer, libs) != home:
            refused.append(f"{includer}:{number}: includes \"{written}\", "
                           f"a private header of {home or 'the top folder'} ({libs.get(home, 'no library')})")
    return refused


def main(argv):
    root = Path(argv[1] if len(argv) > 1 else Path(__file__).resolve().parent.parent)
    refused = violations(root)
    for line in refused:
        print(line)
    if refused:
        print(f"check_headers: {len(refused)} include(s) of another library's detail/ header; "
              "include the library's public header instead, or make the header public "
              "(move it out of detail/)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
