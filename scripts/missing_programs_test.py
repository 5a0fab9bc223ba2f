#!/usr/bin/env python3
"""A build folder configured before a program it looks for was installed
(cmake/ZqvMissingPrograms.cmake): a tiny project that looks for a program,
configured while it is missing; the program then appears in a folder of the
PATH, as a package installed afterwards would put it there."""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

MODULE = Path(__file__).resolve().parent.parent / "cmake" / "ZqvMissingPrograms.cmake"

PROJECT = f"""cmake_minimum_required(VERSION 3.25)
project(fixture NONE)
include({MODULE.as_posix()})
find_program(FIXTURE_TOOL zqv-fixture-tool)
add_custom_target(noted ALL COMMAND ${{CMAKE_COMMAND}} -E echo "tool: ${{FIXTURE_TOOL}}")
"""


class MissingPrograms(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = Path(folder.name)
        (root / "src").mkdir()
        (root / "src" / "CMakeLists.txt").write_text(PROJECT)
        self.bin = root / "bin"
        self.bin.mkdir()
        self.build_dir = root / "build"
        self.env = {**os.environ, "PATH": f"{self.bin}:/usr/bin:/bin"}
        self.run_cmake("-S", str(root / "src"), "-B", str(self.build_dir), "-G", "Ninja")

    def run_cmake(self, *args):
        done = subprocess.run(["cmake", *args], env=self.env, capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done.stdout

    def build(self):
        """(whether the build configured again, the program it names)"""
        out = self.run_cmake("--build", str(self.build_dir))
        tool = next(line.split("tool: ", 1)[1] for line in out.splitlines() if "tool: " in line)
        return "Re-running CMake" in out, tool

    def install(self, name):
        program = self.bin / name
        program.write_text("#!/bin/sh\n")
        program.chmod(0o755)
        return str(program)

    def test_a_program_installed_after_the_configure_is_found_by_the_next_build(self):
        self.assertEqual(self.build(), (False, "FIXTURE_TOOL-NOTFOUND"), "nothing changed: no configure")
        tool = self.install("zqv-fixture-tool")
        self.assertEqual(self.build(), (True, tool))
        # Found: the folder watches nothing any more, so another install
        # doesn't make the next build configure.
        self.install("something-else")
        self.assertEqual(self.build(), (False, tool))


if __name__ == "__main__":
    unittest.main()
