#!/usr/bin/env python3
"""The batch name check on a tiny target: two files' own functions of one
name and namespace are refused, whether anonymous or static; functions in
namespaces of their own, members, calls and record descriptions pass."""

import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import check_batch_names  # noqa: E402

FIRST = """
namespace zqv::demo {
namespace {
std::string quote(const std::string& text) { return text; }
static_assert(true);
json::Fields<A> describe(json::Tag<A>) { return {}; }
const Value& value_of(const Value& v);
}  // namespace
static int count(int n) { return n; }
namespace first_test {
int helper(int n) { return n; }
}  // namespace first_test
class Box { int size(int n) { return n; } };
int shared_outside() { return 1; }
const auto kValue = make_value(3);
}  // namespace zqv::demo
"""

SECOND = """
namespace zqv::demo {
namespace {
std::string_view quote(std::string_view text) { return text; }
json::Fields<B> describe(json::Tag<B>) { return {}; }
}  // namespace
static int count(long n) { return n; }
namespace second_test {
int helper(long n) { return n; }
}  // namespace second_test
struct Bag { int size(long n) { return n; } };
int shared_outside(int) { return 1; }
const auto kOther = make_value(4);
}  // namespace zqv::demo
"""


class CheckBatchNames(unittest.TestCase):
    def test_own_functions_of_one_name_are_refused_and_the_rest_pass(self):
        self.assertEqual(check_batch_names.own_functions(FIRST),
                         {("zqv::demo::(anonymous)", "quote"), ("zqv::demo::(anonymous)", "value_of"),
                          ("zqv::demo", "count")})

    def test_a_clash_names_both_files(self):
        with tempfile.TemporaryDirectory() as folder:
            root = Path(folder)
            (root / "first.cpp").write_text(FIRST)
            (root / "second.cpp").write_text(SECOND)
            found = check_batch_names.clashes(root, {"demo": ["first.cpp", "second.cpp", "first.cpp"]})
        self.assertEqual(len(found), 2, found)
        self.assertIn("zqv::demo::count", found[0])
        self.assertIn("zqv::demo::(anonymous)::quote is a function of its own in first.cpp, second.cpp", found[1])


if __name__ == "__main__":
    unittest.main()
