/*
 * Checks the text built from search hits, mostly as whole strings: a header with query, service
 * and day, then the numbered hits, the advice and any notes. The day is passed in as an argument,
 * so the expected text stays fixed; the last test alone reads the real date.
 */
#include "zqv-web/detail/search_answer.hpp"

#include <gtest/gtest.h>

#include "zqv-core/text/utf8.hpp"

namespace zqv::web {
namespace search_answer_test {

constexpr std::string_view kToday = "Tuesday 4 March 2025";

TEST(SearchAnswer, EmptyResultsSayWhatToTryNext) {
  EXPECT_EQ(format_search_answer("q", "DuckDuckGo", std::nullopt, false, {}, {}, kToday),
            "Search results for \"q\" (from DuckDuckGo). Today is Tuesday 4 March 2025.\n\nNothing found. Try other "
            "words.\n");
  // A time limit changes two places, the header and the advice, which then also suggests searching
  // without it.
  EXPECT_EQ(format_search_answer("q", "Tavily", When::month, false, {}, {}, kToday),
            "Search results for \"q\" (from Tavily, the past month only). Today is Tuesday 4 March 2025.\n\nNothing "
            "found in that time. Try other words, or search again without `when`.\n");
}

TEST(SearchAnswer, HitsAreNumberedCutAndFollowedByAdviceAndNotes) {
  // The first hit is too long on purpose: its title is cut from 200 to 160 and its snippet from
  // 400 to 300, but the address stays whole, as a shortened one would lead elsewhere. The second
  // keeps an indented line for its empty snippet.
  const std::vector<SearchHit> hits{
      {std::string(200, 'T'), "https://a.example/" + std::string(400, 'p'), std::string(400, 's')},
      {"Two", "https://b.example/", ""}};
  const std::string answer = format_search_answer("q", "DuckDuckGo", When::week, true, hits,
                                                  {"tavily: Tavily doesn't accept the key"}, kToday);
  EXPECT_EQ(answer,
            "Search results for \"q\" (from DuckDuckGo, the past week only, as asked a moment ago). Today is "
            "Tuesday 4 March 2025.\n\n1. " +
                std::string(160, 'T') + "\n   https://a.example/" + std::string(400, 'p') + "\n   " +
                std::string(300, 's') +
                "\n\n2. Two\n   https://b.example/\n   \n\nThese are snippets of pages, not the pages: call fetch on "
                "the ones that matter before relying on them.\n[tavily: Tavily doesn't accept the key]\n");
}

TEST(SearchAnswer, TheListStopsBeforeTenThousandBytes) {
  // Entries of 1,200 bytes after a header of 80: eight fit (9,680 bytes).
  const std::string header = format_search_answer("q", "DuckDuckGo", std::nullopt, false, {}, {}, kToday);
  const std::size_t header_bytes = header.find('\n') + 1;
  // Pads the query so that the header line with its newline is 80 bytes. With the one-letter query
  // it is 73, so the query becomes 8 letters.
  const std::string query(80 - (header_bytes - 1), 'q');
  std::vector<SearchHit> hits;
  for (int i = 0; i < 10; ++i) {
    // The parts around the address take 15 bytes, or 16 for the tenth entry with its two-digit
    // number; the address fills the rest up to 1,200. A ninth entry would bring the list to 10,880
    // bytes.
    const std::size_t fixed = std::string("\n1. t\n   \n   s\n").size() + (i == 9 ? 1 : 0);
    hits.push_back({"t", "https://x/" + std::string(1200 - fixed - 10, 'u'), "s"});
  }
  const std::string answer = format_search_answer(query, "DuckDuckGo", std::nullopt, false, hits, {}, kToday);
  EXPECT_NE(answer.find("\n8. t"), std::string::npos);
  EXPECT_EQ(answer.find("\n9. t"), std::string::npos);
  EXPECT_TRUE(answer.ends_with("before relying on them.\n"));
}

TEST(SearchAnswer, TodayReadsAsWeekdayDayMonthYear) {
  const std::string today = today_text();
  int day = 0, year = 0;
  char weekday[16] = {}, month[16] = {};
  // Reading at most 15 letters leaves room for the closing zero in the 16-byte arrays.
  ASSERT_EQ(std::sscanf(today.c_str(), "%15s %d %15s %d", weekday, &day, month, &year), 4) << today;
  EXPECT_GE(day, 1);
  EXPECT_LE(day, 31);
  EXPECT_GE(year, 2024);
}

}  // namespace search_answer_test
}  // namespace zqv::web
