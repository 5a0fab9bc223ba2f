#!/usr/bin/env python3
"""The batches of cmake/ZqvBatches.cmake on a tiny project: a file added or
removed changes only the batch it lands in or leaves (splitting it when the
file starts a batch of its own), a long run of files is cut at twice the
batch size, and after a build every batched source has its own entry in
compile_commands.json with the flags of its batch."""

import hashlib
import json
import subprocess
import tempfile
import unittest
from pathlib import Path

MODULES = Path(__file__).resolve().parent.parent / "cmake"
SIZE = 4

PROJECT = f"""cmake_minimum_required(VERSION 3.25)
project(fixture CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
list(APPEND CMAKE_MODULE_PATH {MODULES.as_posix()})
set(ZQV_BATCH_SIZE {SIZE} CACHE STRING "")
include(ZqvBatches)
file(GLOB sources CONFIGURE_DEPENDS lib/*.cpp)
add_library(demo STATIC ${{sources}})
target_compile_definitions(demo PRIVATE FIXTURE_FLAG=1)
target_include_directories(demo PRIVATE ${{PROJECT_SOURCE_DIR}})
zqv_batch_sources(demo)
"""


def starts_a_batch(name):
    """Whether the file lib/<name> starts a batch (the module's own rule)."""
    digest = hashlib.sha1(f"lib/{name}".encode()).hexdigest()
    return int(digest[:8], 16) % SIZE == 0


def names(count, starting, prefix="f"):
    """`count` file names, in order, that start a batch or don't."""
    found = []
    number = 0
    while len(found) < count:
        name = f"{prefix}{number:03}.cpp"
        if starts_a_batch(name) == starting:
            found.append(name)
        number += 1
    return found


class Batches(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = Path(folder.name) / "src"
        (self.root / "lib").mkdir(parents=True)
        (self.root / "CMakeLists.txt").write_text(PROJECT)
        self.build_dir = Path(folder.name) / "build"

    def write(self, name):
        stem = name.removesuffix(".cpp")
        (self.root / "lib" / name).write_text(f"int {stem}() {{ return FIXTURE_FLAG; }}\n")

    def run_cmake(self, *args):
        done = subprocess.run(["cmake", *args], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def batches(self):
        """Each batch's name and the files it includes, after a configure."""
        self.run_cmake("-S", str(self.root), "-B", str(self.build_dir), "-G", "Ninja")
        return {path.name: path.read_text().splitlines()[1:]
                for path in sorted((self.build_dir / "batches" / "demo").glob("batch_*.cpp"))}

    def changed(self, before, after):
        return sorted(name for name in before.keys() | after.keys() if before.get(name) != after.get(name))

    def test_a_file_added_or_removed_changes_only_its_own_batch(self):
        inside = names(12, False)
        for name in names(3, True) + inside:
            self.write(name)
        self.assertGreaterEqual(len(self.batches()), 3)
        # Files sorted before the others and among them, one that starts a
        # batch (and so splits the one it lands in), and one taken away.
        cases = [("a file added first", lambda: self.write(names(1, False, prefix="e")[0]), 1),
                 ("a file added", lambda: self.write(names(1, False, prefix=inside[6][:-4] + "_")[0]), 1),
                 ("a file that starts a batch added", lambda: self.write(names(1, True, prefix=inside[3][:-4] + "_")[0]), 2),
                 ("a file removed", lambda: (self.root / "lib" / inside[5]).unlink(), 1)]
        for label, change, batches_changed in cases:
            with self.subTest(label):
                before = self.batches()
                change()
                after = self.batches()
                self.assertEqual(len(self.changed(before, after)), batches_changed, (before, after))

    def test_a_run_no_file_ends_is_cut_at_twice_the_size(self):
        for name in names(2 * SIZE + 3, False):
            self.write(name)
        self.assertEqual([len(files) for files in self.batches().values()], [2 * SIZE, 3])

    def test_each_batched_source_gets_its_batchs_command(self):
        for name in names(2, True) + names(5, False):
            self.write(name)
        self.batches()
        self.run_cmake("--build", str(self.build_dir))
        entries = json.loads((self.build_dir / "compile_commands.json").read_text())
        by_file = {Path(entry["file"]).relative_to(self.root).as_posix(): entry["command"] for entry in entries
                   if Path(entry["file"]).is_relative_to(self.root)}
        self.assertEqual(sorted(by_file), sorted(f"lib/{path.name}" for path in (self.root / "lib").iterdir()))
        for file, command in by_file.items():
            self.assertIn("-DFIXTURE_FLAG=1", command)
            self.assertTrue(command.endswith(f"-c {self.root / file}"), command)


if __name__ == "__main__":
    unittest.main()
