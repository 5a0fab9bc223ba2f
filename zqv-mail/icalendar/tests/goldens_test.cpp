// The expansion of the fixture objects against the occurrences that
// icalendar and dateutil give for them (data/expand/make_goldens.py).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "zqv-mail/caldav/texts.hpp"
#include "zqv-mail/icalendar/expand.hpp"

namespace zqv::mail::calendar {
namespace {

// Binary mode keeps the CRLF line ends as they are on disk. A file that can't be opened reads as
// an empty string.
std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ExpandGoldens, AgreeWithDateutilAcrossZoneChanges) {
  const std::filesystem::path dir = std::filesystem::path(ZQV_CALENDAR_TEST_DATA) / "expand";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".ics") files.push_back(entry.path());
  // The order of directory_iterator is unspecified, and the final comparison depends on it, so the
  // paths are sorted first.
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 10u);

  const Zone utc = *zone_for_tzid("UTC");
  std::string ours;
  for (const auto& path : files) {
    auto r = expand_events(read_file(path), 1'704'067'200, 1'735'689'600, utc);
    // The streamed std::get runs only when the assertion fails, which is when r does hold a
    // string.
    ASSERT_TRUE(std::holds_alternative<Expanded>(r)) << path << ": " << std::get<std::string>(r);
    EXPECT_EQ(std::get<Expanded>(r).skipped, 0u) << path;
    for (const auto& e : std::get<Expanded>(r).events)
      ours +=
          path.filename().string() + " " + e.uid + " " + caldav_utc_text(e.start) + " " + caldav_utc_text(e.end) + "\n";
  }
  // One comparison covers all files, so goldens.txt has to list them in sorted order, with events
  // in the order the expansion gives.
  EXPECT_EQ(ours, read_file(dir / "goldens.txt"));
}

}  // namespace
}  // namespace zqv::mail::calendar
