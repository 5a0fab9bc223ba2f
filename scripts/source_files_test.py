#!/usr/bin/env python3
"""The checks' list of the tree's own files (scripts/source_files.py) and the
checks that walk the tree with it, on a small tree beside build folders
whose entries vanish when looked at, as a configure's scratch folders do
while a build runs beside the check."""

import contextlib
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, str(Path(__file__).resolve().parent))
import await_statements  # noqa: E402
import check_awaits  # noqa: E402
from source_files import source_files  # noqa: E402

OWN = ["lib/a.cpp", "lib/a.hpp", "lib/detail/b.hpp", "notes.md"]
NOT_OWN = ["build/batches/x/batch_0.cpp", "build-asan/fuzz/CMakeScratch/TryCompile-abc/src.cpp",
           "frontend/node_modules/m/index.ts", ".cache/c.cpp"]


def struct_of(path):
    """The struct a fixture file declares, named for whose file it is."""
    return f"Own{OWN.index(path)}" if path in OWN else f"Other{NOT_OWN.index(path)}"


@contextlib.contextmanager
def vanishing_build_folders():
    """Every folder under a build folder, node_modules or a hidden folder is
    gone by the time it is read; the folders read are noted."""
    read, scandir = [], os.scandir

    def scan(path="."):
        parts = Path(os.fspath(path)).parts
        if any(part.startswith(("build", "node_modules", ".")) and part not in (".", "..") for part in parts):
            read.append(os.fspath(path))
            raise FileNotFoundError(2, "No such file or directory", os.fspath(path))
        return scandir(path)

    with mock.patch("os.scandir", scan):
        yield read


class OwnFiles(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = Path(folder.name) / "tree"
        for path in OWN + NOT_OWN:
            (self.root / path).parent.mkdir(parents=True, exist_ok=True)
            (self.root / path).write_text(f"struct {struct_of(path)} {{ int a; }};\n")

    def git(self, *args):
        subprocess.run(["git", "-C", str(self.root), *args], check=True, capture_output=True)

    def test_outside_a_checkout_no_build_folder_is_entered(self):
        with vanishing_build_folders() as read:
            self.assertEqual(source_files(self.root), OWN)
            self.assertEqual(source_files(self.root, (".hpp",)), ["lib/a.hpp", "lib/detail/b.hpp"])
        self.assertEqual(read, [])

    def test_a_checkout_lists_its_tracked_and_new_files(self):
        (self.root / ".gitignore").write_text("/build*/\nnode_modules/\n.cache/\n")
        self.git("init", "-q")
        self.git("add", ".gitignore", "lib/a.cpp", "lib/a.hpp", "lib/detail/b.hpp")
        (self.root / "lib" / "new.hpp").write_text("\n")  # not added yet: still the tree's own
        (self.root / "lib" / "a.cpp").unlink()  # deleted, not yet committed: gone
        with vanishing_build_folders() as read:
            self.assertEqual(source_files(self.root), [".gitignore", "lib/a.hpp", "lib/detail/b.hpp", "lib/new.hpp",
                                                       "notes.md"])
        self.assertEqual(read, [])

    def test_the_await_check_reads_only_the_trees_own_sources(self):
        with vanishing_build_folders() as read:
            aggregates = await_statements.Tree(self.root).names().aggregates
            self.assertEqual(check_awaits.units_to_parse([], self.root), [])
        self.assertEqual(read, [])
        self.assertEqual({name for name in aggregates if name.startswith(("Own", "Other"))},
                         {struct_of(path) for path in OWN if path.endswith((".cpp", ".hpp"))})


if __name__ == "__main__":
    unittest.main()
