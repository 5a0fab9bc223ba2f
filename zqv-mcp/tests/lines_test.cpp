/*
 * Drives the line reader over real pipes, with writes that end in the middle of lines, and
 * compares what comes out as plain text. Writing and reading alternate on one thread, so a reader
 * that waited for more than the bytes already written would hang the test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "zqv-mcp/lines.hpp"

namespace zqv::mcp {
namespace {

std::vector<std::string> shown(const std::deque<InputItem>& batch) {
  std::vector<std::string> out;
  for (const InputItem& item : batch) {
    if (auto* line = std::get_if<std::string>(&item)) out.push_back(*line);
    else if (std::holds_alternative<LineTooLong>(item)) out.push_back("<too long>");
    else out.push_back(std::holds_alternative<InputEnded>(item) ? "<end>" : "<failed>");
  }
  return out;
}

void put(int fd, std::string_view bytes) { ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size())); }

TEST(McpLines, BatchHoldsTheLinesAlreadyReadAndNoPartOfTheNext) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineReader reader(fs::File(fds[0], "test pipe"));
  // "c" has no line feed yet, so it stays behind until the next write completes it.
  put(fds[1], "a\nb\r\nc");
  EXPECT_EQ(shown(reader.next_batch()), (std::vector<std::string>{"a", "b"}));
  put(fds[1], "\nd");
  EXPECT_EQ(shown(reader.next_batch()), (std::vector<std::string>{"c"}));
  put(fds[1], "\n\xff\ne\n");
  // A line that is not UTF-8 ends the batch: what follows it waits.
  EXPECT_EQ(shown(reader.next_batch()), (std::vector<std::string>{"d", "<failed>"}));
  put(fds[1], "f");
  ::close(fds[1]);
  // "e" was read together with the bad line but held back; "f" is ended by the closed pipe instead
  // of a line feed.
  EXPECT_EQ(shown(reader.next_batch()), (std::vector<std::string>{"e"}));
  EXPECT_EQ(shown(reader.next_batch()), (std::vector<std::string>{"f"}));
  EXPECT_EQ(shown(reader.next_batch()), (std::vector<std::string>{"<end>"}));
}

TEST(McpLines, ALineOverTheLimitIsPassedOverAndReadingGoesOn) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // With a limit of 4, "abcd\r\n" passes because its line ending doesn't count. "abcdefgh" is
  // pieced together from three writes and still gives a single mark.
  LineReader reader(fs::File(fds[0], "test pipe"), 4);
  put(fds[1], "abcd\r\nabcde\nab");
  put(fds[1], "cdefgh\r");
  put(fds[1], "\n\xff\xfe\xfd\xfc\xfb\nxy");
  ::close(fds[1]);
  std::vector<std::string> items;
  for (int i = 0; i < 6; ++i) items.push_back(shown({reader.next()}).front());
  // A long line is never looked into: not even for its UTF-8.
  EXPECT_EQ(items, (std::vector<std::string>{"abcd", "<too long>", "<too long>", "<too long>", "xy", "<end>"}));
}

}  // namespace
}  // namespace zqv::mcp
