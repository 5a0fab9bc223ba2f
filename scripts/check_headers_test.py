#!/usr/bin/env python3
"""The header checks on tiny trees: private headers, public headers that
bring private ones with them, and an executable's own library."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_headers  # noqa: E402

FIXTURE = {
    "CMakeLists.txt": "zqv_area(lib_a a DEPS x)\nzqv_area(lib_b ${CMAKE_CURRENT_SOURCE_DIR}/b\n  DEPS lib_a)\n",
    "a/detail/inner.hpp": "#pragma once\n",
    "a/api.hpp": '#pragma once\n',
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


    def test_refuses_a_public_header_that_brings_a_detail_header(self):
        # Its own library's detail header counts, and so does one reached
        # through other detail headers; detail headers, test helpers and
        # sources include them freely.
        refused = check_headers.violations(self.tree({
            "CMakeLists.txt": "zqv_area(lib_a a)\nzqv_area(lib_b b DEPS lib_a)\n",
            "a/detail/inner.hpp": '#pragma once\n#include "a/detail/deeper.hpp"\n',
            "a/detail/deeper.hpp": "#pragma once\n",
            "a/detail/other.hpp": '#pragma once\n#include "inner.hpp"\n',
            "a/direct.hpp": '#pragma once\n#include <string>\n#include "a/detail/other.hpp"\n',
            "a/a.cpp": '#include "a/detail/inner.hpp"\n',
            "a/tests/fake.hpp": '#pragma once\n#include "a/detail/inner.hpp"\n',
            "b/uses.hpp": '#pragma once\n#include "a/direct.hpp"\n',
        }))
        advice = ("; that makes it part of the interface: move it out of detail/, or keep it out of the "
                  "public header (a forward declaration, or a type of the public header's own that "
                  "holds what it needs)")
        self.assertEqual(refused, [
            "a/direct.hpp:3: public header includes a/detail/other.hpp" + advice,
            "a/direct.hpp:3: public header includes a/detail/inner.hpp through a/detail/other.hpp" + advice,
            "a/direct.hpp:3: public header includes a/detail/deeper.hpp through a/detail/other.hpp, "
            "a/detail/inner.hpp" + advice,
        ])

    def test_keeps_the_headers_of_a_library_nothing_links_to_itself(self):
        # app is linked only by its executable (its sources sit in app/);
        # lib_a, lib_c and lib_t are linked by another library's area, by a
        # plain library or by another library's tests, so their headers stay
        # open to all.
        cmake = ("zqv_area(lib_a a)\n"
                 "zqv_area(lib_c c)\n"
                 "add_library(lib_d STATIC d/d.cpp)\n"
                 "target_link_libraries(lib_d PUBLIC lib_c)\n"
                 "# zqv_area(lib_x x DEPS app)\n"
                 "zqv_area(app app\n  DEPS lib_a PRIVATE_DEPS lib_c\n  TEST_DEPS lib_t)\n"
                 "zqv_area(lib_t t)\n"
                 "add_executable(tool app/tool/main.cpp)\n"
                 "target_link_libraries(tool PRIVATE app)\n")
        refused = check_headers.violations(self.tree({
            "CMakeLists.txt": cmake,
            "a/api.hpp": '#pragma once\n#include "app/window.hpp"\n',
            "a/a.cpp": '#include "app/tests/helper.hpp"\n',
            "c/c.hpp": "#pragma once\n",
            "t/t.hpp": "#pragma once\n",
            "app/window.hpp": '#pragma once\n#include "a/api.hpp"\n#include "c/c.hpp"\n#include "t/t.hpp"\n',
            "app/window.cpp": '#include "window.hpp"\n',
            "app/tests/helper.hpp": "#pragma once\n",
            "app/tests/window_test.cpp": '#include "app/window.hpp"\n#include "app/tests/helper.hpp"\n',
            "app/tool/main.cpp": '#include "app/window.hpp"\n',
            "bench/window_bench.cpp": '#include "app/window.hpp"\n',
        }))
        self.assertEqual(refused, [
            'a/a.cpp:1: includes "app/tests/helper.hpp", a header of app (app), which no other library '
            "links: its headers are its own",
            'a/api.hpp:2: includes "app/window.hpp", a header of app (app), which no other library '
            "links: its headers are its own",
        ])


if __name__ == "__main__":
    unittest.main()
