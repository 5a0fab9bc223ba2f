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
import batch_compile_commands  # noqa: E402
import await_statements  # noqa: E402
import check_awaits  # noqa: E402
import file_scope  # noqa: E402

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
        # Two units of the same flags are parsed in one file; a file-local
        # name they share where the grouping doesn't see it (the first of
        # two declared at once) makes that parse fail, so the unit it fails
        # in is parsed on its own and neither unit's refused form is missed.
        units = []
        for name in ("first", "second"):
            unit = Path(self.folder) / f"{name}.cpp"
            unit.write_text(f'#include "{FIXTURES / "shapes.hpp"}"\n'
                            f"namespace {{ int local, {name}_only; }}\n"
                            f"Task<int> {name}() {{\n"
                            f'  co_return co_await labelled(TaskLabel{{"[x] ", "{name}"}});  // refused\n'
                            "}\n")
            units.append(unit)
        for clash in (True, False):
            if not clash:
                units[1].write_text(units[1].read_text().replace("int local,", "int own,"))
            with self.subTest(clash=clash), env(ZQV_CHECK_ALL="1"):
                status, out = run(["--files", database(self.folder, *units), *map(str, units)])
                self.assertEqual(status, 1, out)
                self.assertEqual(sorted(re.findall(r"^.*/(\w+\.cpp):4: a braced aggregate", out, re.MULTILINE)),
                                 ["first.cpp", "second.cpp"], out)
                self.assertNotIn("error", out)

    def test_a_header_cmake_precompiled_is_read_as_text_where_it_isnt_precompiled_again(self):
        # A header only one group uses is parsed as text, and GCC's
        # precompiled header beside it isn't taken for clang's.
        header = Path(self.folder) / "cmake_pch.hxx"
        header.write_text(f'#include "{FIXTURES / "shapes.hpp"}"\n')
        (Path(self.folder) / "cmake_pch.hxx.gch").write_bytes(b"GCC's, not clang's")
        unit = Path(self.folder) / "unit.cpp"
        unit.write_text('Task<int> f() {\n  co_return co_await labelled(TaskLabel{"[x] ", "f"});  // refused\n}\n')
        entries = [{"directory": self.folder, "file": str(unit),
                    "command": f"c++ -std=c++20 -include {header} -o unit.o -c {unit}"}]
        (Path(self.folder) / "compile_commands.json").write_text(json.dumps(entries))
        status, out = run(["--files", str(Path(self.folder) / "compile_commands.json"), str(unit)])
        self.assertEqual(status, 1, out)
        self.assertIn("unit.cpp:2: a braced aggregate", out)
        self.assertNotIn("error", out)

    def test_a_batch_is_parsed_by_its_sources_that_may_hold_a_refused_form(self):
        # A test batch includes its sources: only the one whose statement may
        # hold a refused form is parsed, alone and with the batch's flags
        # (its include path), and its refused form is named in its own file.
        source, build = Path(self.folder) / "src", Path(self.folder) / "build"
        (source / "tests").mkdir(parents=True)
        (source / "shapes.hpp").write_text(f'#include "{FIXTURES / "shapes.hpp"}"\n')
        files = {"refused_test.cpp": 'Task<int> f() { co_return co_await labelled(TaskLabel{"[x] ", "f"}); }\n',
                 "moved_test.cpp": 'Task<int> g(TaskLabel l) { co_return co_await labelled(std::move(l)); }\n',
                 "plain_test.cpp": "int h() { return 1; }\n"}
        for name, text in files.items():
            (source / "tests" / name).write_text(f'#include "shapes.hpp"\n{text}')
        batch = build / "batches" / "demo_tests" / "batch_0.cpp"
        batch.parent.mkdir(parents=True)
        batch.write_text("".join(f'#include "tests/{name}"\n' for name in files))
        command = f"c++ -std=c++20 -I{source} -o batch_0.o -c {batch}"
        # With the entries the build adds for the batch's sources, which
        # don't make a source parsed twice.
        batched = batch_compile_commands.with_batched_sources(
            [{"directory": str(build), "file": str(batch), "command": command}], build / "batches", source)
        self.assertEqual(len(batched), 4)
        (build / "compile_commands.json").write_text(json.dumps(batched))

        database = json.loads((build / "compile_commands.json").read_text())
        chosen = check_awaits.units_to_parse(database, source, await_statements.Tree(source))
        self.assertEqual([(Path(e["file"]).name, check_awaits.parse_flags(e)[0]) for e in chosen],
                         [("refused_test.cpp", ["-std=c++20", f"-I{source}"])])
        status, out = run([str(build), str(source)])
        self.assertEqual(status, 1, out)
        self.assertEqual(re.findall(r"^(\S+):\d+: a braced aggregate", out, re.MULTILINE), ["tests/refused_test.cpp"])


class SharedUnits(unittest.TestCase):
    """Which units are parsed as one (scripts/file_scope.py)."""

    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.root = Path(folder.name)

    def write(self, name, text):
        path = self.root / name
        path.write_text(text)
        return path

    # Each case: two files' text and whether they may share a unit.
    CASES = [
        ("namespace { constexpr int kLimit = 1; }", "namespace { int kLimit() { return 2; } }", False),
        ("namespace zqv::a { namespace { struct Reader {}; } }", "namespace zqv::b { struct Reader; }", False),
        ("namespace fs = std::filesystem;", "void f() { fs::remove(p); }", False),
        ("namespace fs = std::filesystem;", "namespace fs = zqv::fs;", False),
        ("namespace asio = boost::asio;", "namespace asio = boost::asio;\nvoid f() { asio::post(); }", True),
        ("A::A() : places_(1), hooks_{} {}", "B::B() : places_(2), hooks_{} {}", True),  # member initializers
        ("struct Reader { int n; };", "namespace { Reader read(); }", True),  # only one declares it
        ("namespace { int first(); }", "namespace { int second(); }", True),
        ("TEST(Suite, First) {}", "TEST(Suite, Second) {}", True),
        ("void Api::run() {}", "void Other::run() {}", True),
        ("void f() { int kLimit = 1; }", "void g() { int kLimit = 2; }", True),  # in functions
        ("struct A { int size(); };", "struct B { int size(); };", True),  # members
    ]

    def test_files_that_declare_a_name_alike_are_kept_apart(self):
        for one, other, together in self.CASES:
            with self.subTest(one=one, other=other):
                files = [self.write("one.cpp", one + "\n"), self.write("other.cpp", other + "\n")]
                self.assertEqual(len(file_scope.pack(files, file_scope.read, 8)), 1 if together else 2)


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
