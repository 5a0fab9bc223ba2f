#!/usr/bin/env python3
"""check_batch_inputs.py on a tiny project built in batches: a header the
configure writes with its own time, included by a batched file, is refused;
the same value in a generated source of its own passes, as do a header a
build step makes and the precompiled header's list; a batch not built yet
is refused, since what it includes can't be read."""

import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_batch_inputs  # noqa: E402

MODULES = Path(__file__).resolve().parent.parent / "cmake"
NINJA = shutil.which("ninja")

PROJECT = f"""cmake_minimum_required(VERSION 3.25)
project(fixture CXX)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
list(APPEND CMAKE_MODULE_PATH {MODULES.as_posix()})
# lib/a.cpp and lib/b.cpp in one batch (with 16, lib/b.cpp's hash starts a run of its own).
set(ZQV_BATCH_SIZE 64 CACHE STRING "")
include(ZqvBatches)
add_library(demo STATIC lib/a.cpp lib/b.cpp)
target_include_directories(demo PRIVATE ${{PROJECT_SOURCE_DIR}} ${{PROJECT_BINARY_DIR}})
"""
# A stamp of the configure's time in a header the batched lib/a.cpp includes.
STAMP_HEADER = """string(TIMESTAMP now "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/stamp.hpp "inline const char* stamp() { return \\"${now}\\"; }\\n")
"""
# The same stamp in a generated source of its own, declared in lib/stamp.hpp;
# and a header a build step makes, included by lib/b.cpp; and a precompiled
# header.
STAMP_SOURCE = """string(TIMESTAMP now "%Y-%m-%dT%H:%M:%SZ" UTC)
file(WRITE ${PROJECT_BINARY_DIR}/stamp.cpp "const char* stamp() { return \\"${now}\\"; }\\n")
target_sources(demo PRIVATE ${PROJECT_BINARY_DIR}/stamp.cpp)
add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/made.hpp
  COMMAND ${CMAKE_COMMAND} -E echo "inline int made() { return 2; }" > ${PROJECT_BINARY_DIR}/made.hpp VERBATIM)
target_sources(demo PRIVATE ${PROJECT_BINARY_DIR}/made.hpp)
target_precompile_headers(demo PRIVATE <string>)
"""
BATCHED = "zqv_batch_sources(demo)\n"


@unittest.skipUnless(NINJA, "needs ninja")
class BatchInputs(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = Path(folder.name) / "src"
        (self.root / "lib").mkdir(parents=True)
        self.build_dir = Path(folder.name) / "build"

    def project(self, settings, a, b):
        (self.root / "CMakeLists.txt").write_text(PROJECT + settings + BATCHED)
        (self.root / "lib" / "a.cpp").write_text(a)
        (self.root / "lib" / "b.cpp").write_text(b)

    def cmake(self, *args):
        done = subprocess.run(["cmake", *args], capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def check(self, build=True):
        self.cmake("-S", str(self.root), "-B", str(self.build_dir), "-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={NINJA}")
        if build:
            self.cmake("--build", str(self.build_dir))
        found, count = check_batch_inputs.problems(self.build_dir, NINJA)
        self.assertEqual(count, 1)
        return found

    def test_a_header_the_configure_writes_is_refused_in_a_batch(self):
        self.project(STAMP_HEADER, '#include "stamp.hpp"\nconst char* a() { return stamp(); }\n',
                     "int b() { return 1; }\n")
        found = self.check()
        self.assertEqual(len(found), 1, found)
        self.assertIn("batches/demo/batch_lib.a.cpp includes stamp.hpp, which the configure writes", found[0])

    def test_a_generated_source_of_its_own_and_what_a_build_step_makes_pass(self):
        (self.root / "lib" / "stamp.hpp").write_text("const char* stamp();\n")
        self.project(STAMP_SOURCE, '#include "lib/stamp.hpp"\nconst char* a() { return stamp(); }\n',
                     '#include "made.hpp"\nint b() { return made(); }\n')
        self.assertEqual(self.check(), [])

    def test_a_batch_not_built_is_refused(self):
        self.project("", "int a() { return 0; }\n", "int b() { return 1; }\n")
        found = self.check(build=False)
        self.assertEqual(len(found), 1, found)
        self.assertIn("not built", found[0])


if __name__ == "__main__":
    unittest.main()
