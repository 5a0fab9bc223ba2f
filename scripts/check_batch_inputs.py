#!/usr/bin/env python3
"""Refuses a batch that includes a file the configure writes.

A batch (cmake/ZqvBatches.cmake) is one unit of many files: whatever a file
the configure writes holds (the configure's time, the commit, what the
machine has) would compile the whole batch again whenever it changes, and
keep clones that configure differently from sharing the batch's cache
entry. Such a value goes in a generated source of its own, which is never
batched (apps/desktop/build_stamp.cpp.in), and a header in the sources
declares it.

    check_batch_inputs.py <build folder> <ninja>

Reads which files each batch's object was compiled from, as the compiler
told Ninja (the deps log, .ninja_deps, read here without Ninja, which may
rewrite it), and takes a file in the build folder for the configure's when
no build step makes it (`ninja -t targets all`). CMake's own files are
exempt: the batches themselves and what lies in a CMakeFiles folder (the
precompiled header's list). A batch built before has its inputs in the log;
one not yet built is refused, since its inputs can't be read.
"""

import json
import os
import shlex
import struct
import subprocess
import sys
from pathlib import Path

DEPS_SIGNATURE = b"# ninjadeps\n"


def read_deps_log(path):
    """{output: [inputs]} from a Ninja deps log (versions 3 and 4), the last
    record of each output winning, paths as Ninja wrote them."""
    data = path.read_bytes()
    if not data.startswith(DEPS_SIGNATURE):
        raise ValueError(f"{path} is no Ninja deps log")
    at = len(DEPS_SIGNATURE)
    (version,) = struct.unpack_from("<i", data, at)
    if version not in (3, 4):
        raise ValueError(f"{path}: deps log version {version} is unknown")
    at += 4
    mtime_words = 2 if version == 4 else 1
    paths = []
    deps = {}
    while at + 4 <= len(data):
        (size,) = struct.unpack_from("<I", data, at)
        at += 4
        is_deps = bool(size & 0x80000000)
        size &= 0x7FFFFFFF
        record = data[at:at + size]
        at += size
        if len(record) < size:
            break  # a record cut short by an interrupted build
        if is_deps:
            words = struct.unpack(f"<{size // 4}i", record)
            output, inputs = words[0], words[1 + mtime_words:]
            if output < len(paths) and all(i < len(paths) for i in inputs):
                deps[paths[output]] = [paths[i] for i in inputs]
        else:
            paths.append(record[:-4].rstrip(b"\0").decode("utf-8", "surrogateescape"))
    return deps


def batch_objects(build):
    """{object path relative to the build folder: batch source} for every batch."""
    entries = json.loads((build / "compile_commands.json").read_text())
    batches = (build / "batches").resolve()
    found = {}
    for entry in entries:
        source = Path(entry["directory"], entry["file"]).resolve()
        if not source.is_relative_to(batches):
            continue
        words = shlex.split(entry["command"])
        output = Path(entry["directory"], words[words.index("-o") + 1]).resolve()
        found[os.path.relpath(output, build.resolve())] = source
    return found


def built_files(build, ninja):
    """Every file a build step of the folder makes, resolved (a phony edge
    makes nothing: it names a file or a group of steps)."""
    done = subprocess.run([ninja, "-C", str(build), "-t", "targets", "all"], capture_output=True, text=True,
                          check=True, timeout=120)
    made = (line.rsplit(": ", 1) for line in done.stdout.splitlines() if ": " in line)
    return {(build / output).resolve() for output, rule in made if rule != "phony"}


def configure_written(path, build, built):
    """Whether <path>, resolved, is a file of the configure's own that a batch
    must not include."""
    if not path.is_relative_to(build) or path in built:
        return False
    parts = path.relative_to(build).parts
    return parts[0] != "batches" and "CMakeFiles" not in parts


def problems(build, ninja):
    build = build.resolve()
    objects = batch_objects(build)
    log = build / ".ninja_deps"
    deps = read_deps_log(log) if log.is_file() else {}
    built = built_files(build, ninja)
    found = []
    for output, source in sorted(objects.items()):
        inputs = deps.get(output)
        if inputs is None:
            found.append(f"{source.relative_to(build)}: not built, so what it includes can't be read "
                         "(build the folder first)")
            continue
        for name in sorted({(build / name).resolve() for name in inputs}):
            if configure_written(name, build, built):
                found.append(f"{source.relative_to(build)} includes {name.relative_to(build)}, which the "
                             "configure writes: give that value a generated source of its own, outside the "
                             "batches, and declare it in a header of the sources")
    return found, len(objects)


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[0], file=sys.stderr)
        print("usage: check_batch_inputs.py <build folder> <ninja>", file=sys.stderr)
        return 2
    found, count = problems(Path(sys.argv[1]), sys.argv[2])
    for line in found:
        print(line)
    if found:
        return 1
    print(f"check_batch_inputs: {count} batches include no file the configure writes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
