/*
 * Pins down the token estimate, the subtraction of used text from a budget, and the windows that
 * take_window cuts from a long text. Window positions count characters, not bytes.
 */
#include "zqv-web/detail/budget.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zqv::web {
namespace {

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(Budget, EstimateAndMinus) {
  // Four ASCII letters make a token and a remainder rounds up, so 701 letters give 176.
  EXPECT_EQ(estimate_tokens(repeat("a", 700)), 175u);
  EXPECT_EQ(estimate_tokens(repeat("a", 701)), 176u);
  EXPECT_EQ(estimate_tokens("\xE4\xB8\xAD"
                            "ab"),
            2u);
  // Two Chinese characters and six letters are 4 tokens, 12 bytes and 8 characters. The bytes
  // exceed the 10 available and stop at 0 instead of wrapping round.
  const Budget left = Budget{10, 10, 10}.minus(
      "\xE4\xB8\xAD\xE4\xB8\xAD"
      "abcdef");
  EXPECT_EQ(left.tokens, 6u);
  EXPECT_EQ(left.bytes, 0u);
  EXPECT_EQ(left.chars, 2u);
}

TEST(Budget, WindowLimitsAndOffsets) {
  const std::string letters = repeat("a", 30000);
  TextWindow w = take_window(letters, 0, kFetchBudget);
  EXPECT_EQ(w.text.size(), 12000u);
  EXPECT_EQ(w.end, 12000u);
  EXPECT_EQ(w.total, 30000u);

  const std::string chinese = repeat("\xE4\xB8\xAD", 10000);
  w = take_window(chinese, 0, kFetchBudget);
  // Each of these characters takes 3 bytes, hence 10500 bytes below.
  EXPECT_EQ(w.end, 3500u);
  EXPECT_EQ(w.text.size(), 10500u);
  w = take_window(chinese, 9000, kFetchBudget);  // the last part reaches the end
  EXPECT_EQ(w.start, 9000u);
  EXPECT_EQ(w.end, 10000u);

  // A start past the end is pulled back to the text's length.
  w = take_window("abc", 10, kFetchBudget);
  EXPECT_EQ(w.start, 3u);
  EXPECT_EQ(w.end, 3u);
  EXPECT_TRUE(w.text.empty());
  w = take_window("abc", 1, Budget{0, 100, 100});
  EXPECT_EQ(w.start, 1u);
  EXPECT_EQ(w.end, 1u);
}

TEST(Budget, WindowEndsAtTheBestBoundaryInItsLastQuarter) {
  const Budget hundred{1000, 1000, 100};
  auto with = [](std::size_t at, std::string_view mark, std::size_t at2 = 0, std::string_view mark2 = {}) {
    std::string text = repeat("x", 200);
    text.replace(at, mark.size(), mark);
    if (!mark2.empty()) text.replace(at2, mark2.size(), mark2);
    return text;
  };
  // The last quarter of a 100-character window begins at 75. A paragraph break at 80 beats the
  // later line break at 95, but at 70 it is too early to count.
  EXPECT_EQ(take_window(with(80, "\n\n", 95, "\n"), 0, hundred).end, 80u);
  EXPECT_EQ(take_window(with(70, "\n\n", 95, "\n"), 0, hundred).end, 95u);
  EXPECT_EQ(take_window(with(74, " "), 0, hundred).end, 100u);
  EXPECT_EQ(take_window(with(75, " "), 0, hundred).end, 75u);
  const std::string tail = with(150, "\n\n");
  EXPECT_EQ(take_window(tail, 120, hundred).end, 200u);  // the last part is never shortened
}

}  // namespace
}  // namespace zqv::web
