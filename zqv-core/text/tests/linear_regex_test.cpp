/*
 * Checks the Unicode meaning of "\s" and "\S", the stepping of repeated searches, capture spans,
 * compile failures and linear running time. Patterns known to be good are dereferenced straight
 * from compile(); bad ones are checked as failed Results.
 */
#include "zqv-core/text/linear_regex.hpp"

#include <gtest/gtest.h>

namespace zqv::text {
namespace {

TEST(LinearRegex, WhiteSpaceMeansUnicodeWhiteSpaceInAndOutOfClasses) {
  const LinearRegex space = *LinearRegex::compile(R"(a\sb)");
  EXPECT_TRUE(
      space.matches("a\xC2\xA0"
                    "b"));  // no-break space
  EXPECT_TRUE(
      space.matches("a\xE3\x80\x80"
                    "b"));  // ideographic space
  EXPECT_FALSE(
      space.matches("a\xE2\x80\x8B"
                    "b"));  // zero width space is not white space
  const LinearRegex not_in_class = *LinearRegex::compile(R"([^&\s]+)");
  // U+2003 is excluded by the "\s" inside the negated class just as "&" is, so both survive
  // between three replaced runs.
  EXPECT_EQ(not_in_class.replace_all("x\xE2\x80\x83y&z", "_"), "_\xE2\x80\x83_&_");
  const LinearRegex not_space = *LinearRegex::compile(R"(\S+)");
  EXPECT_EQ(not_space.replace_all("ab\xC2\xA0"
                                  "cd",
                                  "#"),
            "#\xC2\xA0#");
  // The escaped backslash keeps its plain "s", and the "]" right after "[" is a member, so the
  // later "\s" is still inside the class and gets no brackets.
  EXPECT_EQ(expand_white_space_classes(R"(\\s[]\s])"),
            std::string(R"(\\s[]\t\n\x{0B}\f\r \x{85}\x{A0}\x{1680})") +
                R"(\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}])");
}

TEST(LinearRegex, ReplacesEveryMatchLeftmostFirstWithoutOverlap) {
  const LinearRegex runs = *LinearRegex::compile(R"(\n{3,})");
  // Five and three line feeds each shrink to two; the run of two is too short to match.
  EXPECT_EQ(runs.replace_all("a\n\n\n\n\nb\n\nc\n\n\n", "\n\n"), "a\n\nb\n\nc\n\n");
  const LinearRegex empty = *LinearRegex::compile("x*");
  // An empty match at 0 gives "-", the two-byte character is copied whole, "xx" gives the second
  // "-", and the empty match at the end gives the third.
  EXPECT_EQ(empty.replace_all("\xC3\xA9xx", "-"), "-\xC3\xA9--");  // as Perl does
  const LinearRegex literal = *LinearRegex::compile("a");
  // "$1" and "\0" go in as they stand, since the replacement has no group references.
  EXPECT_EQ(literal.replace_all("banana", R"($1\0)"), R"(b$1\0n$1\0n$1\0)");
  EXPECT_EQ(literal.find("banana", 2), (std::pair<std::size_t, std::size_t>{3, 4}));
  EXPECT_EQ(literal.find("banana", 7), std::nullopt);
}

TEST(LinearRegex, GroupsAndCounts) {
  const LinearRegex title = *LinearRegex::compile(R"((?is)<title[^>]*>(.*?)</title>)");
  const std::string page = "<TITLE>\nOne</title><title>Two</title>";
  const auto first = title.find_group(page, 0, 1);
  ASSERT_TRUE(first);
  EXPECT_EQ(page.substr(first->group->first, first->group->second - first->group->first), "\nOne");
  // "<TITLE>" is 7 bytes, "\nOne" 4 and "</title>" 8, so the lazy group ends the match at 19,
  // before the second title.
  EXPECT_EQ(first->whole.second, 19u);
  EXPECT_EQ(title.count(page), 2u);
  const LinearRegex optional_group = *LinearRegex::compile("a(b)?");
  // Group 1 exists but took no part, so there is a match without a group span; group 2 doesn't
  // exist, so the next line gets no match at all.
  EXPECT_FALSE(optional_group.find_group("a", 0, 1)->group);
  EXPECT_FALSE(optional_group.find_group("a", 0, 2));
  // "x*" matches empty at 0, 1 and 2, the end included.
  EXPECT_EQ(LinearRegex::compile("x*")->count("ab"), 3u);
}

TEST(LinearRegex, OptionsAndErrors) {
  EXPECT_TRUE(LinearRegex::compile("utm", {.caseless = true})->matches("UTM"));
  EXPECT_FALSE(LinearRegex::compile("utm")->matches("UTM"));
  EXPECT_FALSE(LinearRegex::compile("(a"));
  EXPECT_FALSE(LinearRegex::compile(R"((a)\1)"));  // no backreferences
}

TEST(LinearRegex, APatternThatBacktracksElsewhereStaysLinear) {
  // Many "[](" with no ")" to close them: quadratic for a backtracking engine.
  std::string subject;
  for (int i = 0; i < 200000; ++i) subject += "[](";
  const LinearRegex empty_link = *LinearRegex::compile(R"(\[\s*\]\([^)]*\))");
  EXPECT_EQ(empty_link.replace_all(subject, ""), subject);
  // With one ")" at the end, the first "[](" matches and "[^)]*" takes in all the others, leaving
  // "x".
  EXPECT_EQ(empty_link.replace_all("x" + subject + ")", ""), "x");
}

}  // namespace
}  // namespace zqv::text
