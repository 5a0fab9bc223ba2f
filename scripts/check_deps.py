#!/usr/bin/env python3
"""Fails when a library includes a header of a library it doesn't declare.

    scripts/check_deps.py <source folder> <build folder>/library_deps.txt

Every target has the whole tree on its include path, so a library that uses
another without declaring it still compiles, and links as long as some other
target happens to bring the other one in; the day that target drops it, the
link breaks far from the cause. So each library names every library whose
headers it includes, in its own DEPS or PRIVATE_DEPS (target_link_libraries
for a library made without `zqv_area`). What a dependency passes on doesn't
count. An object library whose objects another library takes in is part of
that one. CMake writes the list of libraries at configure time
(zqv_write_library_deps in cmake/Zqv.cmake).

A file belongs to the library that lists it as a source; a header to the
library of the nearest folder above it. Test code (tests/, integration/)
links more than its library and is not checked, nor are bench/ and fuzz/.
"""

import re
import sys
from pathlib import Path, PurePosixPath

from check_headers import includes, is_exempt
from source_files import source_files

TEST_FOLDERS = {"tests", "integration"}
SOURCE_SUFFIXES = {".cpp", ".c", ".cc"}


class Library:
    def __init__(self, name, kind, is_area, folder, sources, links):
        self.name = name
        self.kind = kind
        self.is_area = is_area
        self.folder = folder
        self.sources = sources
        self.links = links


def relative(root, path):
    """A path of the build file relative to the tree, or None outside it."""
    try:
        return Path(path).resolve().relative_to(Path(root).resolve()).as_posix()
    except ValueError:
        return None


def common_folder(paths):
    parents = [PurePosixPath(p).parent.parts for p in paths]
    shared = []
    for parts in zip(*parents):
        if len(set(parts)) != 1:
            break
        shared.append(parts[0])
    return "/".join(shared)


OBJECTS = re.compile(r"^\$<TARGET_OBJECTS:([^>]+)>$")


def read_libraries(root, listing):
    """The libraries of library_deps.txt: one line each, tab-separated name,
    kind, area folder, sources and linked libraries (`;` lists)."""
    found = {}
    for line in Path(listing).read_text(encoding="utf-8").splitlines():
        if not line.strip():
            continue
        name, kind, area, sources, links = (line.split("\t") + [""] * 5)[:5]
        sources = [s for s in sources.split(";") if s]
        own = [p for p in (relative(root, s) for s in sources if not s.startswith("$<")) if p]
        folder = relative(root, area) if area else (common_folder(own) if own else None)
        if folder not in (None, "", ".") and is_exempt(folder):
            continue
        links = [d for d in links.split(";") if d]
        links += [m.group(1) for m in map(OBJECTS.match, sources) if m]
        folder = "" if folder == "." else folder
        found[name] = Library(name, kind, bool(area), folder, own, links)
    return found


def declared(libraries):
    """Maps each library to the libraries whose headers it may include: the
    ones it links (through a library that only groups others, the grouped
    ones), and for an object library those of its taker too."""
    def linked(name, seen):
        for dep in libraries[name].links:
            if dep in seen:
                continue
            seen.add(dep)
            if dep in libraries and libraries[dep].kind == "INTERFACE_LIBRARY" and not libraries[dep].is_area:
                linked(dep, seen)
        return seen

    allowed = {name: linked(name, set()) for name in libraries}
    for taker in libraries.values():
        for part in taker.links:
            if part in libraries and libraries[part].kind == "OBJECT_LIBRARY":
                allowed[part] |= allowed[taker.name] | {taker.name}
    return allowed


def owners(libraries, files):
    """Maps each file of the tree to the library it belongs to."""
    by_source = {}
    for library in libraries.values():
        for source in library.sources:
            by_source.setdefault(source, library.name)
    # An area's folder wins over a helper library that shares it.
    by_folder = {}
    for library in sorted(libraries.values(), key=lambda lib: not lib.is_area):
        if library.folder is not None:
            by_folder.setdefault(library.folder, library.name)
    found = {}
    for path in files:
        if path in by_source:
            found[path] = by_source[path]
            continue
        if PurePosixPath(path).suffix in SOURCE_SUFFIXES:
            continue  # a source of a program or a test, not of a library
        parent = PurePosixPath(path).parent
        for folder in [parent, *parent.parents]:
            key = "" if str(folder) == "." else str(folder)
            if key in by_folder:
                found[path] = by_folder[key]
                break
    return found


def is_test_code(path):
    return bool(TEST_FOLDERS & set(PurePosixPath(path).parts))


def violations(root, listing):
    files = source_files(root)
    libraries = read_libraries(root, listing)
    owner = owners(libraries, files)
    allowed = declared(libraries)
    refused = []
    for includer, number, written, target in includes(root, files):
        home, used = owner.get(includer), owner.get(target)
        if not home or not used or home == used or is_test_code(includer) or is_exempt(includer):
            continue
        if used not in allowed[home]:
            refused.append(f"{includer}:{number}: includes \"{written}\" of {used}, "
                           f"which {home} does not declare")
    return refused


def main(argv):
    if len(argv) != 3:
        print("usage: check_deps.py <source folder> <library_deps.txt>", file=sys.stderr)
        return 2
    if not Path(argv[2]).is_file():
        print(f"check_deps: {argv[2]} is missing; configure the build folder with tests on "
              "(ZQV_BUILD_TESTS=ON), which writes it", file=sys.stderr)
        return 2
    refused = violations(Path(argv[1]), Path(argv[2]))
    for line in refused:
        print(line)
    if refused:
        print(f"check_deps: {len(refused)} include(s) of a library that isn't declared; "
              "add it to the including library's DEPS or PRIVATE_DEPS", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
