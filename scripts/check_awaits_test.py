#!/usr/bin/env python3
"""The co_await temporaries check on its fixture: every refused form is
named by its line, nothing else is, and a unit it can't parse fails the
check instead of passing unread."""

import contextlib
import io
import json
import os
import re
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
import check_awaits  # noqa: E402

os.environ["ZQV_CHECK_CACHE"] = ""
SHAPES = HERE / "fixtures" / "awaits" / "shapes.cpp"


def database(folder, *files):
    entries = [{"directory": folder, "file": str(f), "command": f"c++ -std=c++20 -o {Path(f).stem}.o -c {f}"}
               for f in files]
    path = Path(folder) / "compile_commands.json"
    path.write_text(json.dumps(entries))
    return str(path)


def run(argv):
    out = io.StringIO()
    with contextlib.redirect_stdout(out), contextlib.redirect_stderr(out):
        status = check_awaits.main(argv)
    return status, out.getvalue()


class CheckAwaits(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.folder = folder.name

    def test_names_exactly_the_refused_forms(self):
        status, out = run(["--files", database(self.folder, SHAPES), str(SHAPES)])
        lines = SHAPES.read_text().splitlines()
        refused = {i for i, line in enumerate(lines, 1) if line.rstrip().endswith("// refused")}
        named = {int(n) for n in re.findall(r"^scripts/fixtures/awaits/shapes\.cpp:(\d+): ", out, re.MULTILINE)}
        self.assertEqual(status, 1, out)
        self.assertEqual(named, refused, out)
        # Each finding says what it is and how to write it instead.
        first = min(refused)
        self.assertIn(f"shapes.cpp:{first}: a braced aggregate with a destructor in a statement that co_awaits: "
                      "GCC 12 destroys it twice. Build it in a statement of its own and move it in", out)

    def test_a_unit_that_does_not_parse_fails_the_check(self):
        broken = Path(self.folder) / "broken.cpp"
        broken.write_text("int f() { return missing; }\n")
        status, out = run(["--files", database(self.folder, broken), str(broken)])
        self.assertEqual(status, 1, out)
        self.assertIn("broken.cpp", out)
        self.assertIn("error", out)


if __name__ == "__main__":
    unittest.main()
