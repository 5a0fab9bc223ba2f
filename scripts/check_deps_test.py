#!/usr/bin/env python3
"""The declared-dependency check on a tiny tree: three libraries and an
object library, with the listing CMake would write for them."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_deps  # noqa: E402

FILES = {
    "c/c.hpp": "#pragma once\n",
    "c/c.cpp": '#include "c/c.hpp"\n',
    "a/api.hpp": '#pragma once\n#include "c/c.hpp"\n',
    "a/detail/blob.hpp": "#pragma once\n",
    "a/api.cpp": '#include "a/api.hpp"\n',
    "a/embedded/blob.cpp": '#include "a/detail/blob.hpp"\n#include "c/c.hpp"\n',
    "b/user.cpp": '#include "a/api.hpp"\n',
    "b/tests/user_test.cpp": '#include "c/c.hpp"\n',
    "bench/b_bench.cpp": '#include "c/c.hpp"\n',
}

# lib_a passes lib_c on to its users; lib_a_blob's objects are part of lib_a.
LISTING = [
    ("lib_c", "STATIC_LIBRARY", "c", ["c/c.cpp"], []),
    ("lib_a", "STATIC_LIBRARY", "a", ["a/api.cpp", "$<TARGET_OBJECTS:lib_a_blob>"], ["lib_c"]),
    ("lib_a_blob", "OBJECT_LIBRARY", "", ["a/embedded/blob.cpp"], []),
    ("lib_b", "STATIC_LIBRARY", "b", ["b/user.cpp"], ["lib_a", "Imported::thing"]),
]


class CheckDeps(unittest.TestCase):
    def run_check(self, extra_files=None):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = Path(folder.name)
        for name, text in {**FILES, **(extra_files or {})}.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)

        def absolute(path):
            return path if path.startswith("$<") else str(root / path)

        lines = ["\t".join([name, kind, absolute(area) if area else "",
                            ";".join(map(absolute, sources)), ";".join(links)])
                 for name, kind, area, sources, links in LISTING]
        listing = root / "build" / "library_deps.txt"
        listing.parent.mkdir()
        listing.write_text("\n".join(lines) + "\n")
        return (check_deps.violations(root, listing),
                check_deps.main(["check", str(root), str(listing)]))

    def test_passes_libraries_that_declare_what_they_include(self):
        # The object library may use its taker's private header and what the
        # taker declares; tests and bench/ link more and are left alone.
        self.assertEqual(self.run_check(), ([], 0))

    def test_refuses_a_library_reached_only_through_a_dependency(self):
        # lib_b gets lib_c from lib_a: it compiles and links, but lib_b never
        # said it uses lib_c. A header is checked as part of its folder's library.
        refused, status = self.run_check({
            "b/user.cpp": '#include "a/api.hpp"\n#include "c/c.hpp"\n',
            "b/user.hpp": '#pragma once\n#include "../c/c.hpp"\n',
        })
        self.assertEqual(refused, [
            'b/user.cpp:2: includes "c/c.hpp" of lib_c, which lib_b does not declare',
            'b/user.hpp:2: includes "../c/c.hpp" of lib_c, which lib_b does not declare',
        ])
        self.assertEqual(status, 1)


if __name__ == "__main__":
    unittest.main()
