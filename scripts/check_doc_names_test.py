#!/usr/bin/env python3
"""The document name check on a tiny tree: names found in the files a
section names pass, a renamed one and a file that isn't there are refused."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_doc_names  # noqa: E402

DOC = """# Design

## Life of a request

1. `Link::run` (hub/link.cpp) takes the `Line`; `deliver(out)` writes it.
2. `check_old_name` reads it (hub/gone.cpp), then `Worker::send` in pool/.

## Elsewhere

`not_checked_here`
"""

FILES = {
    "hub/link.cpp": "struct Line {};\nvoid Link::run() { deliver(out); }\n",
    "pool/worker.hpp": "class Worker { void send(); };\n",
}


class CheckDocNames(unittest.TestCase):
    def test_names_found_pass_and_the_others_are_named(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            for name, text in {**FILES, "docs/design.md": DOC}.items():
                (root / name).parent.mkdir(parents=True, exist_ok=True)
                (root / name).write_text(text)
            found = check_doc_names.faults(root, root / "docs/design.md", "Life of a request")
            self.assertEqual(len(found), 2, found)
            self.assertIn("names hub/gone.cpp, which isn't there", found[0])
            self.assertIn("`check_old_name` is in none of the files it names", found[1])
            self.assertFalse(any("not_checked_here" in fault for fault in found), "another section was read")


if __name__ == "__main__":
    unittest.main()
