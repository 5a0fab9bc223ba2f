// The role's document cache: entries keyed by the file's stamp, the budget,
// the units' trip over the pipe, and read_document answering from it exactly
// as a fresh read would.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/detail/cached_reads.hpp"
#include "zqv-docs/detail/document_cache.hpp"
#include "zqv-docs/detail/platform/files.hpp"
#include "zqv-docs/tests/pdf_fixture.hpp"

namespace zqv::docs {
namespace {

using json::Value;

CachedUnits units_of(std::size_t count, std::initializer_list<std::pair<std::size_t, std::string>> made) {
  CachedUnits cached;
  cached.file.path = "/tmp/a.md";
  cached.file.name = "a.md";
  cached.file.size = 10;
  cached.unit = "section";
  cached.count = count;
  for (const auto& [index, text] : made)
    cached.units[index] = PageUnit{"u" + std::to_string(index), text, std::nullopt};
  return cached;
}

TEST(DocumentCache, EntriesHoldOnlyWhileTheStampDoesAndTheBudgetKeepsTheRecent) {
  const FileStamp stamp{1, 2, 10, 100, 100};
  DocumentCache cache(std::size_t{1} << 20);
  cache.store("/a", stamp, std::nullopt, units_of(3, {{0, "zero"}}));
  cache.store("/a", stamp, std::nullopt, units_of(3, {{1, "one"}}));
  ASSERT_NE(cache.find("/a", stamp), nullptr);
  EXPECT_EQ(cache.find("/a", stamp)->content.units.size(), 2u) << "a later read adds to what the same file gave";

  FileStamp rewritten = stamp;
  rewritten.modified_ns = 200;
  EXPECT_EQ(cache.find("/a", rewritten), nullptr);
  EXPECT_EQ(cache.find("/a", stamp), nullptr) << "the stale entry is gone";
  EXPECT_EQ(cache.bytes(), 0u);

  DocumentCache small(3000);
  small.store("/x", stamp, std::nullopt, units_of(1, {{0, std::string(1200, 'x')}}));
  small.store("/y", stamp, std::nullopt, units_of(1, {{0, std::string(1200, 'y')}}));
  ASSERT_NE(small.find("/x", stamp), nullptr);  // /x is now the most recent
  small.store("/z", stamp, std::nullopt, units_of(1, {{0, std::string(1200, 'z')}}));
  EXPECT_NE(small.find("/x", stamp), nullptr);
  EXPECT_EQ(small.find("/y", stamp), nullptr);
  EXPECT_NE(small.find("/z", stamp), nullptr);
  small.store("/big", stamp, std::nullopt, units_of(1, {{0, std::string(5000, 'b')}}));
  EXPECT_EQ(small.find("/big", stamp), nullptr) << "an entry over the whole budget isn't kept";
  EXPECT_LE(small.bytes(), 3000u);
}

TEST(DocumentCache, UnitsCrossThePipeWhole) {
  CachedUnits cached = units_of(5, {{0, "a:b\n7:"}, {3, ""}});
  cached.units[4] = PageUnit{"sheet 5 of 5: \"S\"", "| | A |", std::string("| | A |\n|---|")};
  cached.file.kind = FileKind::Xlsx;
  std::optional<CachedUnits> back = decode_units(encode_units(cached));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->file.path, cached.file.path);
  EXPECT_EQ(back->file.kind, FileKind::Xlsx);
  EXPECT_EQ(back->count, 5u);
  ASSERT_EQ(back->units.size(), 3u);
  EXPECT_EQ(back->units.at(0).text, "a:b\n7:");
  EXPECT_EQ(back->units.at(4).context, cached.units.at(4).context);
  EXPECT_FALSE(back->units.at(3).context);

  const std::string whole = encode_units(cached);
  for (const std::string& bad : {whole.substr(0, whole.size() - 1), whole + "9", std::string("x"), std::string()})
    EXPECT_FALSE(decode_units(bad)) << bad.size();
  CachedUnits past_end = units_of(1, {{2, "x"}});
  EXPECT_FALSE(decode_units(encode_units(past_end))) << "a unit beyond the count";
}

// A stamp hides a rewrite while its last change is within one step of the
// file system's clock: two seconds for whole-second times (FAT), a tenth of
// a second for finer ones.
TEST(DocumentCache, RecentStampsAreCheckedAgainstTheContent) {
  constexpr std::int64_t second = 1'000'000'000;
  const std::int64_t now = 1'700'000'000 * second + 123'456'789;
  struct Case {
    std::int64_t modified_ago, changed_ago;
    bool whole_seconds;
    bool racy;
  };
  for (const Case& c : {Case{50'000'000, 50'000'000, false, true}, Case{150'000'000, 150'000'000, false, false},
                        Case{150'000'000, 150'000'000, true, true}, Case{3 * second, 3 * second, true, false},
                        Case{10 * second, 150'000'000, false, false}, Case{10 * second, 50'000'000, false, true}}) {
    FileStamp stamp{1, 2, 10, now - c.modified_ago, now - c.changed_ago};
    if (c.whole_seconds) {
      stamp.modified_ns -= stamp.modified_ns % second;
      stamp.changed_ns -= stamp.changed_ns % second;
    }
    EXPECT_EQ(racy_at(stamp, now), c.racy) << c.modified_ago << " " << c.changed_ago << " " << c.whole_seconds;
  }
  FileStamp one_whole{1, 2, 10, now - 150'000'000, (now - 150'000'000) / second * second};
  EXPECT_TRUE(racy_at(one_whole, now)) << "one time without fractions may come from a coarse clock";
}

class CachedReads : public ::testing::Test {
 protected:
  zqv::test::TempDir dir;
  DocumentCache cache{kCacheBudget};

  std::string read(const Value& arguments) {
    std::variant<std::string, ToolReply> outcome = call_tool_cached("read_document", arguments, cache, kCallTimeLimit);
    return std::get<mcp::TextPart>(std::get<ToolReply>(outcome).content.at(0)).text;
  }
  std::string fresh(const Value& arguments) {
    std::variant<std::string, ToolReply> outcome = call_tool("read_document", arguments);
    return std::get<mcp::TextPart>(std::get<ToolReply>(outcome).content.at(0)).text;
  }
};

std::string sections(char fill, int count) {
  std::string text;
  for (int i = 1; i <= count; ++i)
    text += "# Part " + std::to_string(i) + "\n\n" + std::string(9000, fill) + "\n" + std::string(9000, fill) + "\n\n";
  return text;
}

TEST_F(CachedReads, ReadingOnAnswersAsAFreshReadWould) {
  const std::string path = (dir / "book.md").string();
  zqv::test::put(path, sections('a', 6));
  std::optional<std::string> cursor;
  int calls = 0;
  for (;; ++calls) {
    Value arguments{{"path", path}};
    if (cursor) arguments["cursor"] = *cursor;
    const std::string answer = read(arguments);
    ASSERT_EQ(answer, fresh(arguments)) << "call " << calls;
    std::smatch more;
    if (!std::regex_search(answer, more, std::regex("cursor \"([^\"]+)\""))) break;
    cursor = more[1];
  }
  EXPECT_GT(calls, 4);
  EXPECT_GT(cache.bytes(), 6u * 18000);
  // What the cache can't answer: a cursor refused, a section past the end.
  for (const Value& arguments : {Value{{"path", path}, {"cursor", "0"}}, Value{{"path", path}, {"pages", "9"}},
                                 Value{{"path", path}, {"pages", "2-3"}}})
    EXPECT_EQ(read(arguments), fresh(arguments)) << arguments.dump();
}

TEST_F(CachedReads, AChangedFileIsReadAgain) {
  const std::string path = (dir / "notes.md").string();
  zqv::test::put(path, sections('a', 3));
  EXPECT_NE(read(Value{{"path", path}}).find("aaaa"), std::string::npos);
  // Same size, same modification time: only the status change time and the
  // content tell it apart.
  const auto written = std::filesystem::last_write_time(path);
  zqv::test::put(path, sections('b', 3));
  std::filesystem::last_write_time(path, written);
  EXPECT_NE(read(Value{{"path", path}}).find("bbbb"), std::string::npos);
  zqv::test::put(path, sections('c', 2));
  EXPECT_NE(read(Value{{"path", path}, {"pages", "2"}}).find("cccc"), std::string::npos);
  std::filesystem::remove(path);
  EXPECT_EQ(read(Value{{"path", path}}), "There is no file at " + path + ".");
}

TEST_F(CachedReads, APdfIsReadByTwoReadersSideBySide) {
  // Pages of some thirty lines: a call's answer holds a handful of them.
  std::vector<test::PdfPage> pages(200);
  for (int i = 0; i < 200; ++i)
    for (int line = 0; line < 30; ++line)
      pages[i].lines.push_back("Page " + std::to_string(i + 1) + ", line " + std::to_string(line) +
                               " of the report, with enough words to fill the line.");
  const std::string path = (dir / "report.pdf").string();
  zqv::test::put(path, test::make_pdf(pages));
  const std::string notes = (dir / "notes.md").string();
  zqv::test::put(notes, sections('a', 2));
  // The second reader starts past the first one's share, which grows with
  // what the cache holds; none for another kind or a start that is refused.
  EXPECT_EQ(second_reader_start(Value{{"path", path}}, path, 0), 64u);
  EXPECT_EQ(second_reader_start(Value{{"path", path}, {"pages", "5"}}, path, 100), 404u);
  EXPECT_EQ(second_reader_start(Value{{"path", path}, {"cursor", "nonsense"}}, path, 0), std::nullopt);
  EXPECT_EQ(second_reader_start(Value{{"path", notes}}, notes, 0), std::nullopt);

  // The first call leaves the pages of both readers in the cache, and
  // reading on answers from them as a fresh read would.
  std::optional<std::string> cursor;
  for (int call = 0;; ++call) {
    Value arguments{{"path", path}};
    if (cursor) arguments["cursor"] = *cursor;
    const std::string answer = read(arguments);
    ASSERT_EQ(answer, fresh(arguments)) << "call " << call;
    if (call == 0) {
      // Page 91 is past the first reader's share (its answer's pages and 64).
      const DocumentCache::Entry* entry = cache.find(path, *stamp_of(path));
      ASSERT_NE(entry, nullptr);
      EXPECT_TRUE(entry->content.units.contains(90));
    }
    std::smatch more;
    if (!std::regex_search(answer, more, std::regex("cursor \"([^\"]+)\""))) break;
    cursor = more[1];
  }
}

}  // namespace
}  // namespace zqv::docs
