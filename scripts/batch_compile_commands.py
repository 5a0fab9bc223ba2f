#!/usr/bin/env python3
"""Gives every source compiled through a batch (cmake/ZqvBatches.cmake) its
own entry in the build's compile_commands.json: the batch's command with the
source in place of the batch, so that an editor's language server reads the
file with the flags it is built with instead of guessing them, and with an
object of its own beside the batch's, so that a tool that runs the entry
leaves the batch's object as the build made it. CMake writes entries only for
the units it compiles, the batches; the build runs this after each time CMake
writes the file.

    batch_compile_commands.py <build folder> <source folder> <stamp file>

The file is written only when its entries change; the stamp is touched
afterwards, so the build runs this again only once CMake has written the
file anew.
"""

import json
import re
import shlex
import sys
from pathlib import Path, PurePosixPath

INCLUDE = re.compile(r'^#include "([^"]+)"$', re.MULTILINE)


def source_entry(batch_entry, source, relative):
    """The batch's entry compiling `source` (`relative` from the source
    folder) in its place, into an object named for it."""
    arguments = [source if word == batch_entry["file"] else word for word in shlex.split(batch_entry["command"])]
    entry = dict(batch_entry, file=source)
    if "-o" in arguments[:-1]:
        at = arguments.index("-o") + 1
        arguments[at] = str(PurePosixPath(arguments[at]).parent / (relative.replace("/", ".") + ".o"))
        if "output" in entry:
            entry["output"] = arguments[at]
    return dict(entry, command=shlex.join(arguments))


def with_batched_sources(entries, batches, source_root):
    """The entries CMake wrote, each batch's followed by one per source it
    includes; entries of those sources from an earlier run are replaced."""
    batches = Path(batches).resolve()
    merged, added = [], []
    for entry in entries:
        batch = Path(entry["file"])
        if batch.parent.parent != batches:
            merged.append(entry)
            continue
        merged.append(entry)
        try:
            included = INCLUDE.findall(batch.read_text(encoding="utf-8"))
        except OSError:
            continue
        added += [source_entry(entry, str(Path(source_root) / relative), relative) for relative in included]
    own = {entry["file"] for entry in added}
    return [entry for entry in merged if entry["file"] not in own] + added


def main(argv):
    if len(argv) != 4:
        print("usage: batch_compile_commands.py <build folder> <source folder> <stamp file>", file=sys.stderr)
        return 2
    build, source_root, stamp = Path(argv[1]), Path(argv[2]).resolve(), Path(argv[3])
    database = build / "compile_commands.json"
    entries = json.loads(database.read_text(encoding="utf-8"))
    merged = with_batched_sources(entries, build / "batches", source_root)
    if merged != entries:
        database.write_text(json.dumps(merged, indent=2) + "\n", encoding="utf-8")
    stamp.touch()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
