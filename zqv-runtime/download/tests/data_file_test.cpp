/*
 * Writes pieces into real temporary files with write_pieces_at and compares the whole file
 * afterwards, and checks that a descriptor without write access gives an error.
 */
#include "zqv-runtime/download/data_file.hpp"

#include <fcntl.h>

#include <gtest/gtest.h>

#include "zqv-core/fs/file.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime::download {
namespace {

using zqv::runtime::testing::get;
using zqv::runtime::testing::put;
using zqv::runtime::testing::TempDir;

// Gathered writes land in order from their offset, whatever the pieces look
// like: empty ones among them, and more pieces than one system call takes.
TEST(WritePiecesAt, WritesEveryPieceInOrderFromTheOffset) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  std::vector<std::string> many;
  // Every seventh piece, the first included, is empty; the others repeat one letter 1 to 5 times,
  // so a lost piece or two swapped neighbours change the result. For i = 8 it is "iiii".
  for (int i = 0; i < 200; ++i) many.push_back(i % 7 == 0 ? std::string() : std::string(1 + i % 5, char('a' + i % 26)));
  const std::vector<Case> cases = {
      {"one piece", {"hello"}},
      {"empty pieces between", {"", "ab", "", "", "cde", ""}},
      {"only empty pieces", {"", ""}},
      {"more pieces than one call takes", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir / "data.partial";
    // The dots show whether bytes outside the written span survive; the open below has no O_TRUNC,
    // so they are still there when the write starts.
    put(path, std::string(8, '.'));
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fs::File file(fd, path);
    ASSERT_TRUE(write_pieces_at(fd, c.pieces, 3));
    ASSERT_TRUE(file.close());
    std::string expected = "...";
    for (const std::string& piece : c.pieces) expected += piece;
    // Dots past the last written byte stay. "ab" and "cde" from offset 3 end exactly at 8, while
    // two empty pieces leave all eight dots.
    if (expected.size() < 8) expected += std::string(8 - expected.size(), '.');
    EXPECT_EQ(get(path), expected);
  }
}

TEST(WritePiecesAt, AFileOpenedForReadingOnlyIsAFailure) {
  TempDir dir;
  const auto path = dir / "data.partial";
  put(path, "x");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::File file(fd, path);
  const Result<void> written = write_pieces_at(fd, {"abc"}, 0);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().full_text().find("couldn't write"), std::string::npos);
}

}  // namespace
}  // namespace zqv::runtime::download
