#!/usr/bin/env python3
"""The page's floors check on tiny trees: imports from above or beside,
folders the table doesn't place, circles, and what doesn't count."""

import contextlib
import io
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_page_floors  # noqa: E402

DOC = """# Layout

### The page's floors

| Floor | Folders | What they own |
|---|---|---|
| 1 | `i18n/`, `styles/` | words |
| 2 | `./` | the top |
| 3 | `runtime/`, `schedule/` | two neighbours |
| 4 | `chat/` | the conversation |
| 5 | `main.tsx` | the entry |

## Next
| 9 | `late/` | not this section's |
"""

# A tree that keeps the order, with every kind of import that counts and
# some that don't.
GOOD = {
    "i18n/translate.ts": "export const t = (key: string) => key;\n",
    "styles/app.css": "body {}\n",
    "problem.ts": "import { t } from './i18n/translate';\nexport const say = t;\n",
    "runtime/client.ts": ("import type { Catalog } from '../i18n/catalog';\n"
                          "import { say } from '../problem';\nexport const call = say;\n"),
    "i18n/catalog.ts": "export type Catalog = Record<string, string>;\n",
    "chat/engine.ts": ("// import { App } from '../main';\n"
                       "/* import '../main'; */\n"
                       "const address = 'http://127.0.0.1/';\n"
                       "import { call } from '../runtime/client';\n"
                       "import '../styles/app.css';\n"
                       "export { call as engineCall } from '../runtime/client';\n"
                       "export const load = () => import('./later');\n"
                       "export type Lazy = typeof import('./later');\n"),
    "chat/later.ts": "export const later = 1;\n",
    "schedule/plan.ts": "export const plan = 1;\n",
    "chat/engine.test.ts": "import '../main';\n",
    "test/render.tsx": "import '../main';\n",
    "main.tsx": ("import { load } from './chat/engine';\nimport raw from '../locales/en.json?raw';\n"
                 "import { useState } from 'react';\n"),
}


def run_main(root):
    """The check's exit code on the tree, with what it prints kept out of the test's output."""
    with contextlib.redirect_stdout(io.StringIO()), contextlib.redirect_stderr(io.StringIO()):
        return check_page_floors.main(["check", str(root), "docs/architecture.md", "The page's floors"])


class CheckPageFloors(unittest.TestCase):
    def faults(self, changes, doc=DOC):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        root = Path(folder.name)
        (root / "docs").mkdir()
        (root / "docs/architecture.md").write_text(doc)
        for name, text in {**GOOD, **changes}.items():
            if text is None:
                continue
            path = root / check_page_floors.PAGE / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text)
        self.root = root
        return check_page_floors.faults(root, "docs/architecture.md", "The page's floors")

    def test_a_tree_that_keeps_its_floors_passes(self):
        # Comments, packages, files outside the page, tests and test helpers
        # don't count; a type's, a re-export's and a dynamic import do, and
        # they all point down here.
        self.assertEqual(self.faults({}), [])
        self.assertEqual(run_main(self.root), 0)

    def test_names_the_line_of_an_import_from_above_or_beside(self):
        found = self.faults({
            "runtime/client.ts": ("import { say } from '../problem';\n"
                                  "import type { Engine } from '../chat/engine';\n"
                                  "import { plan } from '../schedule/plan';\n"
                                  "export const call = say;\n"),
            "schedule/plan.ts": "export const plan = () => import('../main');\n",
            "problem.ts": "export { call } from './runtime/client';\n",
        })
        self.assertEqual([f for f in found if "circle" not in f], [
            "frontend/src/problem.ts:1: imports './runtime/client' from above: runtime/ is on floor 3, ./ on floor 2",
            "frontend/src/runtime/client.ts:2: imports '../chat/engine' from above: chat/ is on floor 4, "
            "runtime/ on floor 3",
            "frontend/src/runtime/client.ts:3: imports '../schedule/plan' from its own floor: schedule/ and "
            "runtime/ are both on floor 3",
            "frontend/src/schedule/plan.ts:1: imports '../main' from above: main.tsx is on floor 5, "
            "schedule/ on floor 3",
        ])

    def test_finds_circles_inside_a_folder_and_across_floors(self):
        found = self.faults({
            # A type's import closes a circle as much as a value's.
            "chat/later.ts": "import type { Lazy } from './engine';\nexport const later = 1;\n",
            "i18n/translate.ts": "import { b } from './b';\nexport const t = (key: string) => key + b;\n",
            "i18n/b.ts": "\n\nimport { c } from './c';\nexport const b = c;\n",
            "i18n/c.ts": "import { t } from './translate';\nexport const c = t('');\n",
        })
        self.assertEqual(found, [
            "frontend/src: a circle of imports: chat/engine.ts:7 -> chat/later.ts:1 -> chat/engine.ts",
            "frontend/src: a circle of imports: i18n/b.ts:3 -> i18n/c.ts:1 -> i18n/translate.ts:1 -> i18n/b.ts",
        ])

    def test_every_folder_needs_a_floor_and_every_placed_one_a_folder(self):
        found = self.faults({"media/page.tsx": "export const page = 1;\n", "styles/app.css": None})
        self.assertEqual(found, [
            "docs/architecture.md, \"The page's floors\": places `styles/`, which frontend/src doesn't have",
            "frontend/src/media/: has no floor in docs/architecture.md's \"The page's floors\"; give it one",
        ])
        self.assertEqual(run_main(self.root), 1)

    def test_a_document_without_the_table_fails(self):
        self.assertEqual(self.faults({}, doc="# Layout\n\n### The page's floors\n\nNo table.\n"),
                         ["docs/architecture.md, \"The page's floors\": no table of floors"])
        self.assertEqual(len(self.faults({}, doc="# Layout\n")), 1)


if __name__ == "__main__":
    unittest.main()
