#include "zqv-docs/detail/ole.hpp"

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-docs/source.hpp"
#include "zqv-docs/tests/ole_fixture.hpp"

namespace zqv::docs {
namespace {

using test::make_compound_file;
using test::put_u16;
using test::put_u32;

TEST(Ole, StreamsAreFoundAndRead) {
  const std::string big(1500, 'w');
  Result<CompoundFile> f = parse_compound_file(make_compound_file({{"WordDocument", big}, {"1Table", "tbl"}}));
  ASSERT_TRUE(f) << f.error().message();
  EXPECT_EQ(read_stream(*f, "/WordDocument").value(), big);
  EXPECT_EQ(read_stream(*f, "//worddocument/").value(), big);
  EXPECT_EQ(read_stream(*f, "/1Table").value(), "tbl");
  EXPECT_EQ(read_stream(*f, "/Nope").value(), std::nullopt);
  EXPECT_NE(find_compound_entry(*f, "/"), nullptr);
  EXPECT_EQ(read_stream(*f, "").value(), std::nullopt);  // the root isn't a stream
}

TEST(Ole, DamageIsReportedAndLoopsEnd) {
  const std::string good = make_compound_file({{"WordDocument", std::string(1200, 'x')}});
  EXPECT_EQ(parse_compound_file(good.substr(0, 511)).error().message(), kStructureDamaged);
  for (std::uint16_t shift : {6, 17}) {
    std::string bad = good;
    put_u16(bad, 30, shift);
    EXPECT_FALSE(parse_compound_file(bad)) << shift;
  }
  EXPECT_FALSE(parse_compound_file("not an ole file"));
  // The stream's chain points back at its own first sector: it comes back short.
  std::string looped = good;
  put_u32(looped, 512 + 4 * 2, 1);
  Result<CompoundFile> f = parse_compound_file(looped);
  ASSERT_TRUE(f);
  EXPECT_EQ(read_stream(*f, "/WordDocument").value()->size(), 1024u);
  // A DIFAT chain that loops on itself ends at the repeat.
  std::string difat = good;
  put_u32(difat, 68, 1);
  EXPECT_TRUE(parse_compound_file(difat));
  EXPECT_EQ(read_u32_le("abc", 0).error().message(), kStructureDamaged);
  EXPECT_EQ(read_u16_le("ab", 0).value(), 0x6261);
}

TEST(Ole, MiniStreamsBelowTheCutoff) {
  // With the usual cutoff a small stream would sit in the mini stream, which
  // this writer doesn't make: the stream reads as empty, not as an error.
  Result<CompoundFile> f = parse_compound_file(make_compound_file({{"S", "small"}}, 4096));
  ASSERT_TRUE(f);
  EXPECT_EQ(read_stream(*f, "/S").value(), "");
}

TEST(Ole, KindsFromTheirStreams) {
  zqv::test::TempDir dir;
  struct Case {
    std::vector<test::OleStream> streams;
    std::string expected;
  } cases[] = {
      {{{"WordDocument", "w"}}, "Word 97\u20132003 document"},
      {{{"PowerPoint Document", "p"}}, "PowerPoint 97\u20132003 presentation"},
      {{{"Book", "b"}}, "Excel workbook"},
      {{{"FileHeader", "h"}, {"BodyText", "b"}}, "Hangul document"},
      {{{"FileHeader", "h"}},
       "This is an older document format that can't be read here. Ask for it as PDF or a current Office file."},
      {{{"EncryptedPackage", "e"}},
       "This file is password-protected, so it can't be read. Ask for an unprotected copy."},
  };
  for (const Case& c : cases) {
    zqv::test::put(dir / "f.docx", make_compound_file(c.streams));
    Result<FileKind> kind = sniff_ole_kind(dir / "f.docx");
    EXPECT_EQ(kind ? std::string(kind_label(*kind)) : kind.error().message(), c.expected);
  }
}

}  // namespace
}  // namespace zqv::docs
