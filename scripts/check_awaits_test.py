#!/usr/bin/env python3
"""The co_await temporaries check on its fixtures: every refused form is
named by its line, nothing else is, and a unit it can't parse fails the
check instead of passing unread; the text filter sends every statement that
may hold a refused form, and leaves out a file that holds none."""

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
import await_statements  # noqa: E402
import check_awaits  # noqa: E402

os.environ["ZQV_CHECK_CACHE"] = ""
FIXTURES = HERE / "fixtures" / "awaits"
SHAPES = FIXTURES / "shapes.cpp"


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
        # With the text filter and without it: a fixture it left out would
        # pass with nothing named.
        for fixture in (SHAPES, FIXTURES / "split_statement.cpp"):
            for every in ("0", "1"):
                with self.subTest(fixture=fixture.name, every=every), env(ZQV_CHECK_ALL=every):
                    status, out = run(["--files", database(self.folder, fixture), str(fixture)])
                    lines = fixture.read_text().splitlines()
                    refused = {i for i, line in enumerate(lines, 1) if line.rstrip().endswith("// refused")}
                    shown = re.escape(fixture.name)
                    named = {int(n) for n in re.findall(rf"^scripts/fixtures/awaits/{shown}:(\d+): ", out, re.MULTILINE)}
                    self.assertEqual(status, 1, out)
                    self.assertEqual(named, refused, out)
        # Each finding says what it is and how to write it instead.
        status, out = run(["--files", database(self.folder, SHAPES), str(SHAPES)])
        first = min(i for i, line in enumerate(SHAPES.read_text().splitlines(), 1) if line.endswith("// refused"))
        self.assertIn(f"shapes.cpp:{first}: a braced aggregate with a destructor in a statement that co_awaits: "
                      "GCC 12 destroys it twice. Build it in a statement of its own and move it in", out)

    def test_a_unit_that_does_not_parse_fails_the_check(self):
        # A unit the filter leaves out is not parsed at all, so its error
        # shows only when the filter is off.
        cases = [("int f() { return missing({}, co_await g()); }\n", {"0": 1, "1": 1}),
                 ("int f() { return missing(co_await g()); }\n", {"0": 0, "1": 1})]
        for text, statuses in cases:
            broken = Path(self.folder) / "broken.cpp"
            broken.write_text(text)
            for every, expected in statuses.items():
                with self.subTest(text=text, every=every), env(ZQV_CHECK_ALL=every):
                    status, out = run(["--files", database(self.folder, broken), str(broken)])
                    self.assertEqual(status, expected, out)
                    if expected:
                        self.assertIn("broken.cpp", out)
                        self.assertIn("error", out)

    def test_units_parsed_together_are_each_checked(self):
        # Two units of the same flags are parsed in one file; the file-local
        # names they share make that parse fail, so each is parsed on its own
        # and neither unit's refused form is missed.
        units = []
        for name in ("first", "second"):
            unit = Path(self.folder) / f"{name}.cpp"
            unit.write_text(f'#include "{FIXTURES / "shapes.hpp"}"\n'
                            "namespace { int local() { return 1; } }\n"
                            f"Task<int> {name}() {{\n"
                            f'  co_return co_await labelled(TaskLabel{{"[x] ", "{name}"}});  // refused\n'
                            "}\n")
            units.append(unit)
        for clash in (True, False):
            if not clash:
                units[1].write_text(units[1].read_text().replace("local()", "own()"))
            with self.subTest(clash=clash), env(ZQV_CHECK_ALL="1"):
                status, out = run(["--files", database(self.folder, *units), *map(str, units)])
                self.assertEqual(status, 1, out)
                self.assertEqual(sorted(re.findall(r"^.*/(\w+\.cpp):4: a braced aggregate", out, re.MULTILINE)),
                                 ["first.cpp", "second.cpp"], out)
                self.assertNotIn("error", out)


# What the filter makes of a name: an aggregate with a destructor, a class
# with a constructor, one whose constructor's parameter defaults to what may
# be an aggregate, functions with such a parameter, one whose defaults are
# scalars, views, pointers or library classes, and macros.
DECLARATIONS = """
struct TaskLabel { std::string_view prefix; std::string name; };
struct [[nodiscard]] Kept { std::string name; };
using Label = TaskLabel;
class Named { public: explicit Named(std::string name); };
class Labelled { public: explicit Labelled(std::string name, Flags flags = {}); };
Task<int> defaulted(int n, TaskLabel label = {"[x] ", "default"});
Task<int> aliased(int n, Label label = make_label());
Task<int> scalar(int n = 0, std::string_view text = "", const char* name = nullptr, std::string copy = "x");
#define LABEL(x) TaskLabel{"[x] ", x}
#define PLAIN(x) (x)
"""


class TextFilter(unittest.TestCase):
    """A statement is sent when its text may hold one of the matchers'
    shapes, however it is spread over lines; one that can't is left out."""

    SENT = [
        "co_await f({1, 2});",
        "TaskLabel label{\"[a] \", co_await read_name()};",
        "return {a, co_await b};",
        "co_await run([owner] { return *owner; });",
        "auto x = [owner] { return *owner; }() + co_await g();",
        "co_await labelled(TaskLabel(\"[a] \", \"task\"));",
        "co_await labelled(Label(\"[a] \", \"task\"));",
        "co_await keep(Kept(\"kept\"));",
        "co_await defaulted(1);",
        "co_await aliased(1);",
        "Labelled labelled(co_await read_name());",
        "co_await labelled(LABEL(\"x\"));",
        "co_await labelled(ELSEWHERE(\"x\"));",
        "co_await f(decltype(x){a});",
        "co_await f(a,  // ; }\n  \"; }\",\n  /* ; */ T{});",
        "while (auto m = co_await next()) {\n  if (m) handle(*m);\n} co_await f(x, {});",
    ]
    LEFT_OUT = [
        "co_await f(x);",
        "auto [a, b] = co_await g(v[1], \"{[\");",
        "co_await scalar(1);",
        "co_await labelled(PLAIN(make_label()));",
        "co_await named(Named(std::string(3, 'x')));",
        "TaskLabel label{\"[a] \", \"named first\"};\nco_await labelled(std::move(label));",
        "while (auto m = co_await next()) {\n  if (m) handle(Event{*m});\n}",
        "auto later = [owner]() -> Task<int> { co_return co_await number(*owner); };",
        "if (c) {\n  co_await g();\n} else {\n  x = TaskLabel{};\n}",
    ]

    def test_sends_what_may_hold_a_refused_form(self):
        names = await_statements.Names.of([await_statements.tokens(DECLARATIONS)])
        for sent, statements in ((True, self.SENT), (False, self.LEFT_OUT)):
            for statement in statements:
                with self.subTest(statement=statement):
                    body = await_statements.tokens(f"Task<int> f() {{\n{statement}\n}}\n")
                    self.assertEqual(await_statements.risky_awaits(body, names), sent)


@contextlib.contextmanager
def env(**values):
    saved = {k: os.environ.get(k) for k in values}
    os.environ.update(values)
    try:
        yield
    finally:
        for k, v in saved.items():
            if v is None:
                os.environ.pop(k, None)
            else:
                os.environ[k] = v


if __name__ == "__main__":
    unittest.main()
