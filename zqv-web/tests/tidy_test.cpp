/*
 * Runs tidy_markdown on a table of inputs and compares the whole result, so each row passes
 * through all the clean-up steps and the final trim, not only the one it is aimed at.
 */
#include "zqv-web/detail/tidy.hpp"

#include <gtest/gtest.h>

namespace zqv::web {
namespace {

TEST(TidyMarkdown, Cases) {
  // The fenced rows show what reaches inside code: escapes are undone there, but repeated lines
  // stay. Tracking names match in lower case only, and `utm_` needs at least one character after
  // it, so `UTM_SOURCE` and `utm_` survive.
  const std::pair<std::string, std::string> cases[] = {
      {"ab\u200Bcd \u2060x\uFEFF", "abcd x"},
      {"a\u00A0b c\u202Fd", "a b c\u202Fd"},
      {"A \\& B \\_x\\_\n```\n\\&\\_\n```", "A & B _x_\n```\n&_\n```"},
      {"see [](http://x) and [ \n ](y) ok", "see  and  ok"},
      {"![](img.png) pic", "! pic"},
      {"[a](https://s.com/p?utm_source=x&utm_medium=y&id=3)", "[a](https://s.com/p?id=3)"},
      {"[a](https://s.com/p?id=3&fbclid=abc)", "[a](https://s.com/p?id=3)"},
      {"[a](https://s.com/p?gclid=1)", "[a](https://s.com/p)"},
      {"https://s.com/p?utm_campaign=z#part", "https://s.com/p#part"},
      {"https://s.com/p?UTM_SOURCE=z&utm_=1", "https://s.com/p?UTM_SOURCE=z&utm_=1"},
      {"a\n\n\n\n\n\nb", "a\n\nb"},
      {"hard  \nbreak\t\nend", "hard\nbreak\nend"},
      {"same\nsame\nother\n\nother", "same\nother\n\nother"},
      {"```\nx\nx\n```\n| r |\n| r |", "```\nx\nx\n```\n| r |\n| r |"},
      {"~~~\n~~~\nafter", "~~~\n~~~\nafter"},
      {"one\r\ntwo\r\ntwo\r\n", "one\ntwo"},
      {" \u200B [](x) \n\n \u3000", ""},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(tidy_markdown(input), expected) << input;
}

}  // namespace
}  // namespace zqv::web
