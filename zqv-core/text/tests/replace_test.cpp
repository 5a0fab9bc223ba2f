/*
 * Tests replace_all on plain strings through a table of texts, search strings, replacements and
 * expected results.
 */
#include "zqv-core/text/replace.hpp"

#include <gtest/gtest.h>

namespace zqv::text {
namespace {

TEST(ReplaceAll, EveryOccurrenceOnceFromTheLeft) {
  struct Case {
    const char* text;
    const char* from;
    const char* to;
    const char* expected;
  };
  const Case cases[] = {
      {"Hello {name}, {name}!", "{name}", "Ada", "Hello Ada, Ada!"},
      {"/feeds/{{arch}}/latest.json", "{{arch}}", "x86_64", "/feeds/x86_64/latest.json"},
      {"key=abc abc", "abc", "[hidden]", "key=[hidden] [hidden]"},
      {"{a}", "{a}", "{a}{a}", "{a}{a}"},  // what goes in is not searched again
      {"aaa", "aa", "b", "ba"},
      {"no placeholder", "{x}", "y", "no placeholder"},
      {"", "{x}", "y", ""},
      {"unchanged", "", "y", "unchanged"},
      {"a{x}b", "{x}", "", "ab"},
  };
  // In aaa the first two letters are taken as one aa, leaving a single a, hence ba; matches don't
  // overlap. An empty search string leaves the text unchanged.
  for (const Case& c : cases) EXPECT_EQ(replace_all(c.text, c.from, c.to), c.expected) << c.text;
}

}  // namespace
}  // namespace zqv::text
