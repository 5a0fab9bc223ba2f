/*
 * Pins down the behaviour callers rely on from Regex: Unicode-aware classes and caseless matching,
 * byte offsets, captures, repeated search, replacement, compile errors and searching the head of a
 * longer text. Most tests build their pattern with compiled(), while the bad-pattern test calls
 * Regex::compile directly because it needs the error. Offsets are counted in bytes, so
 * expectations on non-ASCII subjects depend on the UTF-8 length of the characters before them.
 */
#include "zqv-core/text/regex.hpp"

#include <gtest/gtest.h>

namespace zqv::text {
namespace {

// The error's text is streamed only on failure, because a successful result has no error to read.
Regex compiled(std::string_view pattern, RegexOptions options = {}) {
  auto r = Regex::compile(pattern, options);
  EXPECT_TRUE(r) << (r ? "" : r.error().full_text());
  return std::move(r).value();
}

// Builds a string from each match, so a whole result list can be compared with literals in one
// expectation.
std::vector<std::string> texts(const std::vector<Match>& matches) {
  std::vector<std::string> out;
  for (const auto& m : matches) out.emplace_back(m.text());
  return out;
}

TEST(Regex, ClassesFollowUnicode) {
  struct Case {
    const char* pattern;
    const char* subject;
    bool found;
  } cases[] = {
      {R"(^\w+$)", "naïve日本", true},      {R"(^\d$)", "٣", true},  // Arabic-Indic three
      {R"(\bmot\b)", "émot", false},                                 // é is a word character, so no boundary
      {R"(^\s$)", "\u3000", true},          {R"(^.$)", "😀", true},  // one character, four bytes
      {R"(^[[:alpha:]]+$)", "Ωμέγα", true},
  };
  for (const auto& c : cases) EXPECT_EQ(compiled(c.pattern).matches(c.subject), c.found) << c.pattern;

  EXPECT_TRUE(compiled("école", {.caseless = true}).matches("ÉCOLE"));
  // The final sigma ς and the ordinary σ both match capital Σ, so one uppercase subject covers
  // both lowercase forms.
  EXPECT_TRUE(compiled("σας", {.caseless = true}).matches("ΣΑΣ"));
  EXPECT_FALSE(compiled("école").matches("ÉCOLE"));
}

TEST(Regex, IllFormedSubjectNeverMatchesButRestDoes) {
  Regex any = compiled("a.b");
  // The literal is split after \xFF because b is a hex digit and would otherwise be read as part
  // of the escape.
  EXPECT_FALSE(
      any.matches("a\xFF"
                  "b"));
  auto m = compiled("b+").find(
      "a\xFF"
      "bb");
  ASSERT_TRUE(m);
  // Byte 0 is the a and byte 1 the ill-formed \xFF, so the run of b starts at 2.
  EXPECT_EQ(m->start(), 2u);
  EXPECT_EQ(m->text(), "bb");
}

TEST(Regex, CapturesByNumberAndName) {
  Regex date = compiled(R"((?<year>\d{4})-(\d{2})(-x)?)");
  auto m = date.find("due 2024-05 ok");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->text(), "2024-05");
  EXPECT_EQ(m->start(), 4u);
  EXPECT_EQ(m->group("year"), "2024");
  EXPECT_EQ(m->group(2), "05");
  // Group 3 exists but took no part in the match, month names no group and 9 is past the last one;
  // all three read as no value.
  EXPECT_FALSE(m->group(3));
  EXPECT_FALSE(m->group("month"));
  EXPECT_FALSE(m->group(9));
  // The count includes the whole match as group 0, hence 4 for three parentheses.
  EXPECT_EQ(m->group_count(), 4u);
  // The year starts at offset 4, so a search from 5 sees 024-05, one digit short of \d{4}.
  EXPECT_FALSE(date.find("due 2024-05 ok", 5));
}

TEST(Regex, FindAllSteps_LikePerl) {
  // On axb the steps are an empty match at 0, x at 1, an empty one before b at 2 and an empty one
  // at the end, 3.
  EXPECT_EQ(texts(compiled("x*").find_all("axb")), (std::vector<std::string>{"", "x", "", ""}));
  // Empty matches never split a character.
  auto empties = compiled("").find_all("é😀");
  ASSERT_EQ(empties.size(), 3u);
  // é takes two bytes and the emoji four, which puts the empty matches at 0, 2 and 6.
  EXPECT_EQ(empties[1].start(), 2u);
  EXPECT_EQ(empties[2].start(), 6u);
  EXPECT_EQ(texts(compiled(R"(\p{Han}+)").find_all("a漢字b中")), (std::vector<std::string>{"漢字", "中"}));
  EXPECT_TRUE(compiled("z").find_all("abc").empty());
}

TEST(Regex, ReplacesWithTemplateOrFunction) {
  Regex date = compiled(R"((?<year>\d{4})-(\d{2}))");
  EXPECT_EQ(date.replace_all("2024-05 and 1999-12", "$2/${year} $$").value_or("?"), "05/2024 $ and 12/1999 $");
  EXPECT_EQ(date.replace_all("nothing here", "x").value_or("?"), "nothing here");
  // The pattern has two groups, so a template that names a seventh makes the replacement fail
  // instead of inserting nothing.
  EXPECT_FALSE(date.replace_all("2024-05", "$7"));
  std::string long_subject(5000, 'a');
  // The result is twice as long as its subject, which exercises output that outgrows the input.
  EXPECT_EQ(compiled("a").replace_all(long_subject, "bb").value_or("").size(), 10000u);

  auto upper =
      compiled(R"(\w+)").replace_all("hi there", [](const Match& m) { return "<" + std::string(m.text()) + ">"; });
  EXPECT_EQ(upper, "<hi> <there>");
}

TEST(Regex, BadPatternNamesItsPlace) {
  auto r = Regex::compile("ab(c");
  ASSERT_FALSE(r);
  // Offset 4 is the end of the four-byte pattern, where the closing parenthesis was still awaited.
  EXPECT_NE(r.error().message().find("offset 4"), std::string::npos) << r.error().message();
}

TEST(Regex, HeadOfLongerTextSettlesOnlyWhatMoreTextCannotChange) {
  struct Case {
    const char* pattern;
    const char* head;
    std::size_t start;
    std::optional<std::string> match;  // the settled match, if any
    // The byte offset from which later text could still change the outcome; none when nothing is
    // left open.
    std::optional<std::size_t> unsettled_from;
  } cases[] = {
      {R"(<x\s*y>?)", "a <x y> b", 0, "<x y>", std::nullopt},
      {R"(<x\s*y>?)", "a <x y>", 0, "<x y>", std::nullopt},  // nothing more could join it
      {R"(<x\s*y>?)", "a <x y", 0, std::nullopt, 2},         // a ">" might still come
      {R"(<x\s*y>?)", "a <x   ", 0, std::nullopt, 2},
      {R"(<x\s*y>?)", "<x y> <x", 1, std::nullopt, 6},
      {R"(<x\s*y>?)", "abc", 0, std::nullopt, std::nullopt},
      {R"(<x\s*y>?)", "abc<", 0, std::nullopt, 3},
      {R"((?<=ab)c)", "xab", 0, std::nullopt, 1},  // back to where the lookbehind looks
      {"\u00e9t\u00e9", "\u00e9t", 0, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    // Starting at 1 in the fifth case skips the complete tag at 0, so what remains open is the
    // second <x at offset 6.
    const auto found = compiled(c.pattern).find_in_head(c.head, c.start);
    EXPECT_EQ(found.match ? std::optional<std::string>(std::string(found.match->text())) : std::nullopt, c.match)
        << c.pattern << " in " << c.head;
    EXPECT_EQ(found.unsettled_from, c.unsettled_from) << c.pattern << " in " << c.head;
  }
}

}  // namespace
}  // namespace zqv::text
