// Lines cut from a byte stream, with a bound on their length.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "zqv-core/text/line_splitter.hpp"

namespace zqv::text {
namespace {

// Feeds all chunks to one splitter, so an unfinished line carries over from chunk to chunk, then
// adds what finish() still holds.
std::vector<SplitLine> split(std::size_t max, const std::vector<std::string>& chunks) {
  LineSplitter splitter(max);
  std::vector<SplitLine> lines;
  for (const auto& chunk : chunks) splitter.feed(chunk, lines);
  if (auto last = splitter.finish()) lines.push_back(*last);
  return lines;
}

// The second chunk ends in "\r" and the third begins with "\n", so the pair must be recognised
// across the boundary. The second "\n" there ends an empty line, which is kept.
TEST(LineSplitter, SplitsAcrossChunksAndStripsLineEnds) {
  auto lines = split(100, {"one\ntw", "o\r", "\n\nthr", "ee"});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].text, "one");
  EXPECT_EQ(lines[1].text, "two");
  EXPECT_EQ(lines[2].text, "");
  EXPECT_EQ(lines[3].text, "three") << "the unterminated last line comes out at the end";
  for (const auto& line : lines) EXPECT_FALSE(line.too_long);
}

// With a limit of 4 the splitter buffers up to 5 bytes. "abcd\r" fits and loses its "\r", while
// "abcde" fits too but is cut and marked. In pieces, "abc" leaves room for "de"; the rest is
// dropped until the line feed, after which "next" starts unmarked.
TEST(LineSplitter, BoundsLongLinesAndKeepsGoing) {
  struct Case {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::pair<std::string, bool>> expected;  // text, too long
  } cases[] = {
      {"exactly the limit, CRLF", {"abcd\r\nx\n"}, {{"abcd", false}, {"x", false}}},
      {"one over", {"abcde\nx\n"}, {{"abcd", true}, {"x", false}}},
      {"long, in pieces", {"abc", "defgh", "ij\r", "\nnext"}, {{"abcd", true}, {"next", false}}},
      {"long and unterminated", {"abcdefgh"}, {{"abcd", true}}},
  };
  for (const auto& c : cases) {
    auto lines = split(4, c.chunks);
    ASSERT_EQ(lines.size(), c.expected.size()) << c.what;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].text, c.expected[i].first) << c.what;
      EXPECT_EQ(lines[i].too_long, c.expected[i].second) << c.what;
    }
  }
}

}  // namespace
}  // namespace zqv::text
