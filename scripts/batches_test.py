#!/usr/bin/env python3
"""The batches of cmake/ZqvBatches.cmake on a tiny project: a file added or
removed anywhere changes only the batches of the run it lands in or leaves
(splitting the run when the file starts one of its own), and a run of twice
the batch size or more goes in even batches below that; a generated source keeps a unit of its own even when the build
folder lies in the source folder; and after a build every batched source has
its own entry in compile_commands.json, with the flags of its batch and an
object of its own."""

import hashlib
import json
import shlex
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
"""
BATCHED = "zqv_batch_sources(demo)\n"
# A source the build writes, as zqv_mail_net's root certificates are.
GENERATED = """file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/written.cpp "int written() { return FIXTURE_FLAG; }\\n")
target_sources(demo PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/written.cpp)
"""


def starts_a_batch(name):
    """Whether the file lib/<name> starts a run (the module's own rule)."""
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


def runs(batches):
    """The runs of a target's batches: the sets of their include lines that
    lie between two files whose hash starts a run."""
    found = []
    for line in sorted(f for files in batches.values() for f in files):
        if not found or starts_a_batch(line.split('"lib/')[1].rstrip('"')):
            found.append(set())
        found[-1].add(line)
    return found


def output_of(command):
    words = shlex.split(command)
    return words[words.index("-o") + 1]


class Batches(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = Path(folder.name) / "src"
        (self.root / "lib").mkdir(parents=True)
        self.project(PROJECT + BATCHED)
        self.build_dir = Path(folder.name) / "build"

    def project(self, text):
        (self.root / "CMakeLists.txt").write_text(text)

    def write(self, name):
        stem = name.removesuffix(".cpp")
        (self.root / "lib" / name).write_text(f"int {stem}() {{ return FIXTURE_FLAG; }}\n")

    def run_cmake(self, *args):
        done = subprocess.run(["cmake", *args], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def batches(self):
        """Each batch's name and the files it includes, after a configure."""
        self.run_cmake("-S", str(self.root), "-B", str(self.build_dir), "-G", "Ninja")
        return {path.name: tuple(path.read_text().splitlines()[1:])
                for path in sorted((self.build_dir / "batches" / "demo").glob("batch_*.cpp"))}

    def assert_only_its_run_changed(self, without, with_file, name):
        """Between the batches without the file lib/<name> and with it, only
        the batches of the run it lands in changed: the run that holds the
        file before it (after it, when it comes first), split in two when the
        file starts a run; and every batch holds fewer than twice the size."""
        included = f'#include "lib/{name}"'
        files = sorted(f for batch in with_file.values() for f in batch)
        at = files.index(included)
        neighbour = files[at - 1] if at else files[at + 1]
        run = next(members for members in runs(without) if neighbour in members) | {included}
        changed = set(without.items()) ^ set(with_file.items())
        strays = [batch for batch in changed if not set(batch[1]) <= run]
        self.assertEqual(strays, [], (name, without, with_file))
        self.assertEqual(len(runs(with_file)), len(runs(without)) + (starts_a_batch(name) and at > 0))
        self.assertLess(max(len(batch) for batch in with_file.values()), 2 * SIZE, with_file)

    def test_a_file_added_or_removed_anywhere_changes_only_its_own_run(self):
        # A run no hash ends, longer than twice the batch size, then two
        # files that start runs and a few that don't.
        existing = names(3 * SIZE, False) + names(2, True, prefix="g") + names(3, False, prefix="h")
        for name in existing:
            self.write(name)
        original = self.batches()
        # The long run goes in two even batches within the bound.
        self.assertEqual([len(files) for files in original.values()], [3 * SIZE // 2, 3 * SIZE // 2, 1, 4])
        # Before the first file, between every two and after the last: one
        # file that starts a run and one that doesn't, added and removed.
        gaps = ["e"] + [name.removesuffix(".cpp") + "_" for name in existing]
        for prefix in gaps:
            for starting in (False, True):
                name = names(1, starting, prefix=prefix)[0]
                with self.subTest(name):
                    self.write(name)
                    try:
                        self.assert_only_its_run_changed(original, self.batches(), name)
                    finally:
                        (self.root / "lib" / name).unlink()
                    self.assertEqual(self.batches(), original)

    def test_a_run_that_reaches_twice_the_size_goes_in_two_batches_with_room(self):
        for count, sizes in ((2 * SIZE - 1, [2 * SIZE - 1]), (2 * SIZE, [SIZE, SIZE]),
                             (2 * SIZE + 1, [SIZE + 1, SIZE])):
            with self.subTest(count):
                for path in (self.root / "lib").glob("*.cpp"):
                    path.unlink()
                for name in names(count, False, prefix="r"):
                    self.write(name)
                self.assertEqual([len(files) for files in self.batches().values()], sizes)

    def test_a_generated_source_keeps_its_own_unit_in_a_build_folder_inside_the_tree(self):
        self.build_dir = self.root / "build"
        self.project(PROJECT + GENERATED + BATCHED)
        for name in names(1, True) + names(3, False):
            self.write(name)
        included = sorted(f for batch in self.batches().values() for f in batch)
        self.assertEqual(included, sorted(f'#include "lib/{path.name}"' for path in (self.root / "lib").iterdir()))
        self.run_cmake("--build", str(self.build_dir))

    def test_each_batched_source_gets_its_batchs_command_and_an_object_of_its_own(self):
        for name in names(2, True) + names(5, False):
            self.write(name)
        self.batches()
        self.run_cmake("--build", str(self.build_dir))
        entries = json.loads((self.build_dir / "compile_commands.json").read_text())
        by_file = {Path(entry["file"]).relative_to(self.root).as_posix(): entry for entry in entries
                   if Path(entry["file"]).is_relative_to(self.root)}
        self.assertEqual(sorted(by_file), sorted(f"lib/{path.name}" for path in (self.root / "lib").iterdir()))
        for file, entry in by_file.items():
            self.assertIn("-DFIXTURE_FLAG=1", entry["command"])
            self.assertTrue(entry["command"].endswith(f"-c {self.root / file}"), entry["command"])
        objects = [output_of(entry["command"]) for entry in entries]
        self.assertEqual(len(set(objects)), len(entries), objects)
        # Running a source's entry leaves its batch's object as the build made it.
        batch_objects = [self.build_dir / output_of(entry["command"]) for entry in entries
                         if Path(entry["file"]).parent.name == "demo"]
        built = [path.read_bytes() for path in batch_objects]
        for entry in by_file.values():
            subprocess.run(shlex.split(entry["command"]), cwd=entry["directory"], check=True, timeout=60)
            self.assertTrue((self.build_dir / output_of(entry["command"])).is_file())
        self.assertEqual([path.read_bytes() for path in batch_objects], built)


if __name__ == "__main__":
    unittest.main()
