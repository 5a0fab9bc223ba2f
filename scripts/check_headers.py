#!/usr/bin/env python3
"""Fails when a file includes a header it may not.

    scripts/check_headers.py [source folder]

A library is a folder that `zqv_area` builds a target from; a file belongs to
the nearest such folder above it. Headers under a `detail/` folder are private
to their library: only its own files (sources, tests, integration tests) may
include them. A public header (not under `detail/`, not test code) includes no
`detail/` header, not even its own library's, directly or through other
`detail/` headers: whoever includes the public header gets those too, so
they are part of its interface. A library that no other library links (an
executable's own) has no outside includers: all of its headers are private
to it, and it needs no `detail/` folder. bench/ and fuzz/ reach into
libraries on purpose and are exempt.
The functions here are also what tools that sort headers build on.
"""

import os
import re
import sys
from pathlib import Path, PurePosixPath

from source_files import source_files

SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".c", ".cc", ".hh"}
HEADER_SUFFIXES = {".hpp", ".h", ".hh"}
EXEMPT_FOLDERS = ("bench", "fuzz")

AREA_CALL = re.compile(r"^\s*zqv_area\(\s*([A-Za-z0-9_]+)\s+([^\s)]+)", re.MULTILINE)
# A call with all its arguments (none of ours holds a parenthesis).
AREA_ARGUMENTS = re.compile(r"^\s*zqv_area\(([^)]*)\)", re.MULTILINE)
LINK_CALL = re.compile(r"^\s*target_link_libraries\(([^)]*)\)", re.MULTILINE)
LIBRARY_CALL = re.compile(r"^\s*add_library\(\s*([A-Za-z0-9_]+)\s+(STATIC|SHARED|OBJECT|INTERFACE)\b",
                          re.MULTILINE)
TEST_FOLDERS = ("tests", "integration")
QUOTED_INCLUDE = re.compile(r'^(\s*#\s*include\s*")([^"]+)(".*)$')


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


def cmake_texts(root, files):
    """Each CMakeLists.txt of the tree without its comments."""
    for path in files:
        if PurePosixPath(path).name == "CMakeLists.txt":
            text = (Path(root) / path).read_text(encoding="utf-8")
            yield re.sub(r"#[^\n]*", "", text)


def linked_by_libraries(root, files):
    """Every target that a library or its tests link: what a `zqv_area`
    names, and what another library (not an executable or a loaded module)
    names in target_link_libraries."""
    texts = list(cmake_texts(root, files))
    libraries_made = set()
    for text in texts:
        libraries_made.update(name for name, _ in LIBRARY_CALL.findall(text))
        libraries_made.update(args.split()[0] for args in AREA_ARGUMENTS.findall(text))
    linked = set()
    for text in texts:
        for args in AREA_ARGUMENTS.findall(text):
            linked.update(w for w in args.split()[2:] if w not in ("DEPS", "PRIVATE_DEPS", "TEST_DEPS"))
        for args in LINK_CALL.findall(text):
            words = args.split()
            if words and words[0] in libraries_made:
                linked.update(w for w in words[1:] if w not in ("PUBLIC", "PRIVATE", "INTERFACE"))
    return linked


def own_libraries(root, files, libs):
    """The library folders that no other library links: an executable's
    own code, which only it and its tests use."""
    linked = linked_by_libraries(root, files)
    return {folder for folder, target in libs.items() if target not in linked}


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


def is_public_header(path):
    """A header other libraries may include: not under detail/, not test code."""
    parts = PurePosixPath(path).parent.parts
    return (PurePosixPath(path).suffix in HEADER_SUFFIXES and not is_private(path)
            and not any(part in TEST_FOLDERS for part in parts))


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


def detail_reached(public, edges):
    """The detail/ headers a public header brings with it, directly or
    through other detail/ headers, each once: (line of the public header,
    header written there, detail header, the detail headers in between)."""
    found = []
    seen = set()
    # Breadth first from every direct include, so that a header the public
    # header names itself is reported at its own line.
    queue = [(number, written, target, []) for number, written, target in edges.get(public, [])
             if is_private(target)]
    while queue:
        number, written, header, between = queue.pop(0)
        if header in seen:
            continue
        seen.add(header)
        found.append((number, written, header, between))
        for _, _, nested in edges.get(header, []):
            if is_private(nested):
                queue.append((number, written, nested, between + [header]))
    return found


def violations(root):
    files = source_files(root)
    libs = libraries(root, files)
    own = own_libraries(root, files, libs)
    refused = []
    edges = {}
    for includer, number, written, target in includes(root, files):
        edges.setdefault(includer, []).append((number, written, target))
        if is_exempt(includer):
            continue
        home = owner(target, libs)
        if owner(includer, libs) == home:
            continue
        if is_private(target):
            refused.append(f"{includer}:{number}: includes \"{written}\", "
                           f"a private header of {home or 'the top folder'} ({libs.get(home, 'no library')})")
        elif home in own and PurePosixPath(target).suffix in HEADER_SUFFIXES:
            refused.append(f"{includer}:{number}: includes \"{written}\", a header of {home} "
                           f"({libs[home]}), which no other library links: its headers are its own")
    for public in sorted(edges):
        if is_exempt(public) or not is_public_header(public):
            continue
        for number, written, header, between in detail_reached(public, edges):
            through = f" through {', '.join(between)}" if between else ""
            refused.append(f"{public}:{number}: public header includes {header}{through}; "
                           "that makes it part of the interface: move it out of detail/, or keep it "
                           "out of the public header (a forward declaration, or a type of the "
                           "public header's own that holds what it needs)")
    return refused


def main(argv):
    root = Path(argv[1] if len(argv) > 1 else Path(__file__).resolve().parent.parent)
    refused = violations(root)
    for line in refused:
        print(line)
    if refused:
        print(f"check_headers: {len(refused)} include(s) refused; use what the library's public "
              "headers offer, or make the header public on purpose (move it out of detail/, "
              "or the library's own code out of the executable's library)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
