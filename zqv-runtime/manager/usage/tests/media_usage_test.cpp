// Pictures of the media library in the usage report.
#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-runtime/manager/usage/detail/media_usage.hpp"

namespace zqv::runtime {
namespace {

using test::put;

// Every note carries 10 input and 5 output tokens. An empty model id leaves the field out
// altogether, which gives a note that mustn't count.
std::string note(std::string_view created, std::string_view model_id = "img1", std::string_view kind = "image") {
  std::string text = R"({"id":"n","kind":")" + std::string(kind) +
                     R"(","file":"a.png","mime":"image/png","created":")" + std::string(created) +
                     R"(","model":"Painter","service":"openai","tokens":{"input":10,"output":5})";
  if (!model_id.empty()) text += R"(,"modelId":")" + std::string(model_id) + "\"";
  return text + "}";
}

// "2026-4" drops out because '4' sorts after the '0' of "2026-04", and ".2026-03" because a dot
// sorts before the digits.
TEST(MediaMonths, BothBoundsIncludedComparedAsText) {
  EXPECT_EQ(media_months_in_range(
                {"2026-01", "2026-02", "2026-03", "2026-03-notes", "2026-4", "2026-04", "2026-05", ".2026-03"},
                "2026-02", "2026-04"),
            (std::vector<std::string>{"2026-02", "2026-03", "2026-03-notes", "2026-04"}));
}

// Runs in UTC so that the expected days don't depend on the machine's time zone.
TEST(MediaUsage, CountsNotesOfTheRangeFromTheNeighbouringMonths) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  test::TempDir media;
  for (const char* month : {"2026-02", "2026-03", "2026-04", "2026-05"})
    std::filesystem::create_directories(media / month);
  put(media / "2026-02" / "a.json", note("2026-02-28T12:00:00Z"));
  put(media / "2026-03" / "b.json", note("2026-03-15T12:00:00Z"));
  // This is 13:00 in UTC, so it shares a group with b.json: 2 pictures and 2 * 10 input tokens.
  put(media / "2026-03" / "c.json", note("2026-03-15T14:00:00+01:00", "img1"));
  put(media / "2026-03" / "no-model.json", note("2026-03-15T12:00:00Z", ""));
  put(media / "2026-03" / "video.json", note("2026-03-15T12:00:00Z", "img1", "video"));
  // Lies in April's folder but was made on 31 March; the search reaches one day past the range and
  // so opens this folder.
  put(media / "2026-04" / "d.json", note("2026-03-31T12:00:00Z", "img2"));
  // The date fits, but the folder lies beyond the upper month 2026-04. A third group would show
  // that it had been opened.
  put(media / "2026-05" / "e.json", note("2026-03-20T12:00:00Z"));

  MediaNoteCache cache;
  auto groups = count_media_images(media.path(), "2026-03-01", "2026-03-31", std::nullopt, cache);
  ASSERT_EQ(groups.size(), 2u);
  const ImageGroup& march = groups.at("2026-03-15/img1");
  EXPECT_EQ(march.images, 2u);
  EXPECT_EQ(march.input, 20u);
  EXPECT_EQ(march.service, "openai");
  EXPECT_EQ(groups.at("2026-03-31/img2").images, 1u);

  // Pictures from before the last clearing don't count.
  groups = count_media_images(media.path(), "2026-03-01", "2026-03-31", parse_rfc3339("2026-03-15T12:30:00Z"), cache);
  // b.json at 12:00 drops out and c.json at 13:00 stays. The cache holds the notes before this
  // filter, so a new clearing time works without reading them again.
  EXPECT_EQ(groups.at("2026-03-15/img1").images, 1u);

  // A changed note is read again.
  put(media / "2026-03" / "no-model.json", note("2026-03-15T12:00:00Z", "img3"));
  // Two writes in quick succession could carry the same time, and the cached result without a
  // model would then stay in use.
  std::filesystem::last_write_time(media / "2026-03" / "no-model.json",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::hours(1));
  groups = count_media_images(media.path(), "2026-03-01", "2026-03-31", std::nullopt, cache);
  EXPECT_EQ(groups.at("2026-03-15/img3").images, 1u);
}

TEST(MediaUsage, PicturesJoinTheReport) {
  usage::UsageReport report;
  usage::Counts local;
  local.replies = 1;
  report.days.push_back({"2026-03-02", {{"local", local}}});
  add_images(report, {{"2026-03-01/img1", ImageGroup{"2026-03-01", "img1", "Painter", "openai", 2, 20, 10}},
                      {"2026-03-02/img1", ImageGroup{"2026-03-02", "img1", "Painter", std::nullopt, 1, 5, 5}}});
  ASSERT_EQ(report.days.size(), 2u);
  // This day wasn't in the report before and has to come in ahead of the existing one.
  EXPECT_EQ(report.days[0].date, "2026-03-01");
  EXPECT_EQ(report.days[0].models.at("img1").images.value, 2u);
  EXPECT_EQ(report.days[1].models.at("local").replies, 1u);
  EXPECT_EQ(report.models.at("img1"), (usage::ModelInfo{"Painter", usage::Place::service}));
  // The group of the later day has no service and replaces the "openai" of the day before.
  EXPECT_EQ(report.image_models.at("img1"), std::nullopt);
}

}  // namespace
}  // namespace zqv::runtime
