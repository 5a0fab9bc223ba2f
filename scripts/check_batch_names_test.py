#!/usr/bin/env python3
"""The batch name check on tiny targets: two files' names at namespace scope
that can't share a unit are refused, whatever kind of name each file gives
them; names in namespaces of their own, members, calls, record descriptions,
functions of outside linkage in two files and one alias written twice pass.
A `using namespace` outside a function is refused, a literal suffixes' one
passes; so is a macro a file leaves defined, and one it undefines passes."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_batch_names  # noqa: E402

FIRST = """
#include <string>
namespace zqv::demo {
namespace {
std::string quote(const std::string& text) { return text; }
static_assert(true);
json::Fields<A> describe(json::Tag<A>) { return {}; }
const Value& value_of(const Value& v);
using Mode = shell::Options::Mode;
namespace fs = std::filesystem;
template <typename T, typename U = int>
struct Holder : Base<T> {
  int size(int n) { return n; }
};
constexpr int kLimits[] = {1, 2};
}  // namespace
static int count(int n) { return n; }
namespace first_test {
int helper(int n) { return n; }
}  // namespace first_test
class Box final : public Shape {
  int size(int n) { return n; }
};
struct Outside;
int shared_outside() { return 1; }
bool operator==(const Box& a, const Box& b) { return a.size(1) == b.size(1); }
const auto kValue = make_value(3);
std::string Box::label(int n) const { return std::to_string(n); }
}  // namespace zqv::demo
"""

SECOND = """
namespace zqv::demo {
namespace {
std::string_view quote(std::string_view text) { return text; }
json::Fields<B> describe(json::Tag<B>) { return {}; }
using Mode = shell::Options::Mode;
namespace fs = std::filesystem;
}  // namespace
static int count(long n) { return n; }
namespace second_test {
int helper(long n) { return n; }
}  // namespace second_test
struct Bag {
  int size(long n) { return n; }
};
struct Outside;
int shared_outside(int) { return 1; }
const auto kOther = make_value(4);
void run() {
  using namespace std::chrono;
  int kValue = 3;
}
}  // namespace zqv::demo
"""

# The names two real files of one target met on once they shared a batch.
CACHE = """
namespace zqv::docs {
namespace {
constexpr std::uint64_t kKinds = static_cast<std::uint64_t>(FileKind::Text) + 1;
}  // namespace
}  // namespace zqv::docs
"""
TOOL_LIST = """
namespace zqv::docs {
namespace {
constexpr std::string_view kKinds =
    "one, two";
}  // namespace
}  // namespace zqv::docs
"""
PAGE_KIND = """
namespace zqv::web {
struct Patterns {
  LinearRegex title;
};
}  // namespace zqv::web
"""
TIDY = """
namespace zqv::web {
namespace {
struct Patterns {
  LinearRegex tags;
};
}  // namespace
}  // namespace zqv::web
"""


def names_of(text):
    return {(namespace, name): found.kind for (namespace, name), found in
            check_batch_names.FileScope(text).names.items()}


def clashes(*texts):
    with tempfile.TemporaryDirectory() as folder:
        root = Path(folder)
        files = []
        for number, text in enumerate(texts):
            (root / f"file_{number}.cpp").write_text(text)
            files.append(f"file_{number}.cpp")
        return check_batch_names.clashes(root, {"demo": files + files[:1]})


class CheckBatchNames(unittest.TestCase):
    def test_a_file_keeps_its_own_names_and_not_what_it_only_uses(self):
        self.assertEqual(names_of(FIRST), {
            ("zqv::demo", "quote"): "function", ("zqv::demo", "value_of"): "function",
            ("zqv::demo", "Mode"): "alias", ("zqv::demo", "fs"): "namespace alias",
            ("zqv::demo", "Holder"): "type", ("zqv::demo", "kLimits"): "variable",
            ("zqv::demo", "count"): "function", ("zqv::demo", "Box"): "type", ("zqv::demo", "kValue"): "variable",
            ("zqv::demo", "describe"): "function", ("zqv::demo::first_test", "helper"): "function",
            ("zqv::demo", "shared_outside"): "function"})

    def test_two_files_own_names_are_refused_and_the_rest_pass(self):
        found = clashes(FIRST, SECOND)
        self.assertEqual([line.split(" is defined")[0] for line in found], ["demo: zqv::demo::count",
                                                                             "demo: zqv::demo::quote"])
        self.assertIn("file_0.cpp:5 (function), file_1.cpp:4 (function)", found[1])

    def test_the_names_real_files_met_on_are_refused(self):
        for first, second, name in [(CACHE, TOOL_LIST, "zqv::docs::kKinds"), (PAGE_KIND, TIDY, "zqv::web::Patterns")]:
            with self.subTest(name):
                found = clashes(first, second)
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith(f"demo: {name} is defined in file_0.cpp"), found)

    def test_one_name_for_two_things_or_an_alias_of_two_types_is_refused(self):
        cases = [
            ("namespace a { namespace { using Key = int; } }", "namespace a { using Key = long; }"),
            ("namespace a { namespace fs = std::filesystem; }", "namespace a { namespace fs = zqv::fs; }"),
            ("namespace a { enum class Step : int { one, two }; }", "namespace a { struct Step {}; }"),
            ("namespace a { namespace { int limit = 3; } }", "namespace a { static int limit(int n) { return n; } }"),
            ("typedef unsigned long Size;", "typedef unsigned Size;"),
        ]
        for first, second in cases:
            with self.subTest(first):
                self.assertEqual(len(clashes(first, second)), 1)

    def test_enumerators_further_declarators_and_names_beside_an_outside_function_are_refused(self):
        cases = [
            ("namespace a { namespace { enum Color { red, green }; } }", "namespace a { enum Light : int { red = 1 }; }"),
            ("namespace a { enum : std::uint16_t { kOne = 1, kTwo = sum(1, 2), kLast }; }",
             "namespace a { namespace { constexpr int kLast = 3; } }"),
            ("namespace a { namespace { int first, limit; } }", "namespace a { namespace { int limit; } }"),
            ("namespace a { namespace { const int one = 1, *limit = &one; } }",
             "namespace a { static int limit(int n) { return n; } }"),
            ("namespace a { constexpr int kSizes[] = {1, 2}, kLimit = 3; }", "namespace a { struct kLimit {}; }"),
            ("namespace a { using text::trim; }", "namespace a { std::string trim(std::string_view s) { return {}; } }"),
            ("namespace a { using test::put, test::get; }", "namespace a { namespace { int put = 1; } }"),
            ("namespace a { int count(long n) { return n; } }", "namespace a { namespace { int count(int n); } }"),
        ]
        for first, second in cases:
            with self.subTest(first):
                self.assertEqual(len(clashes(first, second)), 1, clashes(first, second))
        passing = [
            ("namespace a { enum class Step { one, two }; }", "namespace a { namespace { int one, two; } }"),
            ("namespace a { int count(long n) { return n; } }", "namespace a { int count(int n) { return n; } }"),
            ("namespace a { using test::get; }", "namespace a { using test::get; }"),
        ]
        for first, second in passing:
            with self.subTest(first):
                self.assertEqual(clashes(first, second), [])

    def test_a_macro_left_defined_is_refused(self):
        found = clashes("#define LIMIT 3\nint f();\n", "#define STEP 1\nint g();\n#undef STEP\n")
        self.assertEqual(len(found), 1, found)
        self.assertTrue(found[0].startswith("file_0.cpp:1: `#define LIMIT` carries"), found)

    def test_a_using_namespace_outside_a_function_is_refused(self):
        found = clashes("namespace a {\nusing namespace std::chrono;\nusing namespace std::chrono_literals;\n}",
                        "namespace {\nusing namespace detail;\n}\nvoid f() { using namespace asio; }")
        self.assertEqual(len(found), 2, found)
        self.assertTrue(found[0].startswith("file_0.cpp:2: `using namespace std::chrono`"), found)
        self.assertTrue(found[1].startswith("file_1.cpp:2: `using namespace detail`"), found)


if __name__ == "__main__":
    unittest.main()
