#!/usr/bin/env python3
"""The private-header check on a tiny tree: two libraries, one private header."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_headers  # noqa: E402

FIXTURE = {
    "CMakeLists.txt": "zqv_area(lib_a a DEPS x)\nzqv_area(lib_b ${CMAKE_CURRENT_SOURCE_DIR}/b\n  DEPS lib_a)\n",
    "a/detail/inner.hpp": "#pragma once\n",
    "a/api.hpp": '#pragma once\n#include "a/detail/inner.hpp"\n',
    "a/tests/api_test.cpp": '#include "a/detail/inner.hpp"\n',
    "bench/a_bench.cpp": '#include "a/detail/inner.hpp"\n',
    "b/user.cpp": '#include "a/api.hpp"\n\n#include "a/detail/inner.hpp"\n',
    "b/relative.cpp": '#include "../a/detail/inner.hpp"\n',
}


class CheckHeaders(unittest.TestCase):
    def tree(self, files):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        for name, text in files.items():
            path = Path(folder.name) / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        return folder.name

    def test_refuses_only_another_librarys_detail_include(self):
        # The library itself, its tests and bench/ may include it; b may not,
        # however the path is written.
        refused = check_headers.violations(self.tree(FIXTURE))
        self.assertEqual(refused, [
            'b/relative.cpp:1: includes "../a/detail/inner.hpp", a private header of a (lib_a)',
            'b/user.cpp:3: includes "a/detail/inner.hpp", a private header of a (lib_a)',
        ])
        self.assertEqual(check_headers.main(["check", self.tree(FIXTURE)]), 1)

    def test_passes_a_tree_that_keeps_to_public_headers(self):
        files = {k: v for k, v in FIXTURE.items() if not k.startswith("b/")}
        files["b/user.cpp"] = '#include "a/api.hpp"\n'
        self.assertEqual(check_headers.main(["check", self.tree(files)]), 0)


if __name__ == "__main__":
    unittest.main()
