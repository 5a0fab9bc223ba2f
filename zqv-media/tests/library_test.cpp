// The media library: files, notes and previews.

#include <gtest/gtest.h>

#include <cstdlib>

#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-image/image.hpp"
#include "zqv-media/detail/library.hpp"

namespace zqv::media {
namespace {

TEST(NoteText, GoldenBytes) {
  // The expected text fixes the layout: keys in alphabetical order, two spaces of indent, no
  // newline at the end, and a cost of 1.0 that keeps its decimal. Fields without a value are
  // written as null, not left out.
  SaveDetails details{"a cat", std::nullopt, "Painter",        "p1", "OpenAI", "square", "t1",
                      {},      std::nullopt, TokenUsage{3, 4}, 1.0};
  NoteFacts facts{"m_0a1b2c3d", "m_0a1b2c3d.png", "image/png", 96, 64, "2026-03-01T12:30:05.250+01:00"};
  EXPECT_EQ(*note_text(facts, details),
            "{\n"
            "  \"chat\": \"t1\",\n"
            "  \"cost\": 1.0,\n"
            "  \"created\": \"2026-03-01T12:30:05.250+01:00\",\n"
            "  \"editedFrom\": [],\n"
            "  \"file\": \"m_0a1b2c3d.png\",\n"
            "  \"height\": 64,\n"
            "  \"id\": \"m_0a1b2c3d\",\n"
            "  \"kind\": \"image\",\n"
            "  \"mime\": \"image/png\",\n"
            "  \"model\": \"Painter\",\n"
            "  \"modelId\": \"p1\",\n"
            "  \"prompt\": \"a cat\",\n"
            "  \"quality\": null,\n"
            "  \"revisedPrompt\": null,\n"
            "  \"service\": \"OpenAI\",\n"
            "  \"shape\": \"square\",\n"
            "  \"tokens\": {\n"
            "    \"input\": 3,\n"
            "    \"output\": 4\n"
            "  },\n"
            "  \"width\": 96\n"
            "}");
  details.edited_from = {"/a.png"};
  // JSON has no NaN, so the cost has to come out as null for the note to stay readable.
  details.cost = std::numeric_limits<double>::quiet_NaN();
  details.chat.reset();
  const std::string text = *note_text({"m_1", "m_1.svg", "image/svg+xml", std::nullopt, std::nullopt, "x"}, details);
  EXPECT_NE(text.find("\"editedFrom\": [\n    \"/a.png\"\n  ],"), std::string::npos) << text;
  EXPECT_NE(text.find("\"cost\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"chat\": null,"), std::string::npos);
  EXPECT_NE(text.find("\"width\": null"), std::string::npos);
}

// TZ belongs to the whole process, and tzset makes the C library read it again. Each change needs
// both calls, and the last pair puts the default zone back for the tests that follow.
TEST(Rfc3339Local, OffsetAndFraction) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(rfc3339_local(0, 0), "1970-01-01T00:00:00+00:00");
  // The fraction takes three, six or nine digits, whichever is the shortest that loses nothing:
  // 250,000,000 ns gives .250, 1,000 ns gives .000001 and 7 ns needs all nine. A zero fraction is
  // left out, point included.
  EXPECT_EQ(rfc3339_local(0, 250'000'000), "1970-01-01T00:00:00.250+00:00");
  EXPECT_EQ(rfc3339_local(0, 1'000), "1970-01-01T00:00:00.000001+00:00");
  EXPECT_EQ(rfc3339_local(0, 7), "1970-01-01T00:00:00.000000007+00:00");
  ::setenv("TZ", "Asia/Kolkata", 1);
  ::tzset();
  EXPECT_EQ(rfc3339_local(0, 0), "1970-01-01T05:30:00+05:30");
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  // Behind UTC, the local date falls on the day before the epoch, so the date has to be shifted
  // along with the hour.
  EXPECT_EQ(rfc3339_local(0, 0), "1969-12-31T19:00:00-05:00");
  ::unsetenv("TZ");
  ::tzset();
}

// Draws a real PNG with the convert program, for tests that need a picture that decodes. The bytes
// are read before `dir` goes out of scope and takes the file with it. The path isn't quoted in the
// command, so the temporary folder's name can't hold a space.
std::string png_of(std::uint32_t w, std::uint32_t h) {
  test::TempDir dir;
  const auto path = dir.path() / "p.png";
  const std::string command = std::string(ZQV_CONVERT) + " -size " + std::to_string(w) + "x" + std::to_string(h) +
                              " xc:none -fill red -draw 'rectangle 0,0 10,10' " + path.string();
  EXPECT_EQ(std::system(command.c_str()), 0);
  return test::get(path);
}

TEST(SaveBatch, FilesNotesAndPreviews) {
  test::TempDir dir;
  SaveDetails details{"p", "r", "M", "id", "OpenAI", "wide", std::nullopt, {}, "high", TokenUsage{1, 2}, 0.5};
  // An empty batch is a success with an empty list, and doesn't create the media folder.
  EXPECT_TRUE(save_batch(dir.path(), {}, details)->empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "media"));

  // One picture of each sort: a PNG that can be measured, an SVG known by its text, and bytes that
  // match no format but are still kept, as .bin.
  auto saved = save_batch(dir.path(), {png_of(1024, 256), "<svg xmlns='x'/>", "??"}, details);
  ASSERT_TRUE(saved) << saved.error().full_text();
  ASSERT_EQ(saved->size(), 3u);
  const SavedImage& first = (*saved)[0];
  EXPECT_EQ(first.mime, "image/png");
  EXPECT_EQ(first.path.extension(), ".png");
  EXPECT_EQ(first.width, 1024u);
  ASSERT_TRUE(first.thumbnail);
  auto preview = image::decode_image(*first.thumbnail);
  // The longer side is brought down to 512 and the shape kept: 1024 by 256 is halved to 512 by
  // 128.
  EXPECT_EQ(preview->width, 512u);
  EXPECT_EQ(preview->height, 128u);
  EXPECT_EQ((*saved)[1].mime, "image/svg+xml");
  EXPECT_EQ((*saved)[1].path.extension(), ".svg");
  EXPECT_FALSE((*saved)[1].thumbnail);
  EXPECT_FALSE((*saved)[1].width);
  EXPECT_EQ((*saved)[2].mime, "application/octet-stream");
  EXPECT_EQ((*saved)[2].path.extension(), ".bin");

  // A note sits beside its picture and is named after the id, with .json at the end.
  const auto note = [](const SavedImage& s) {
    return json::parse(test::get(s.path.parent_path() / (s.id + ".json"))).value();
  };
  EXPECT_EQ(note(first)["tokens"], (json::Value{{"input", 1}, {"output", 2}}));
  EXPECT_EQ(note(first)["cost"], 0.5);
  // Tokens and cost belong to the request, so only the first note carries them. Adding up the
  // notes then counts the batch once.
  EXPECT_EQ(note((*saved)[1])["tokens"], json::Value(nullptr));
  EXPECT_EQ(note((*saved)[1])["cost"], json::Value(nullptr));
  EXPECT_EQ(note((*saved)[1])["revisedPrompt"], "r");
  EXPECT_EQ(note((*saved)[1])["width"], json::Value(nullptr));
  EXPECT_EQ(first.path.parent_path().parent_path(), dir.path() / "media");
  // "m_" and eight more characters, as in m_0a1b2c3d.
  EXPECT_EQ(first.id.size(), 10u);
  // Nothing but the pictures and their notes in the month folder.
  std::size_t files = 0;
  // Each regular file adds 1, so three pictures and three notes make 6. Previews are returned in
  // memory, and a preview or temporary file left in the folder would raise the count.
  for (const auto& e : std::filesystem::directory_iterator(first.path.parent_path())) files += e.is_regular_file();
  EXPECT_EQ(files, 6u);
}

TEST(SaveBatch, AFailureKeepsWhatWasSaved) {
  test::TempDir dir;
  SaveDetails details{"p",          std::nullopt, "M",          "id",         "OpenAI",    "square",
                      std::nullopt, {},           std::nullopt, std::nullopt, std::nullopt};
  // "media" is a file: no month folder can be made.
  test::put(dir.path() / "media", "x");
  // The one picture can't be stored, so the result is an error and not the empty list that an
  // empty batch gives.
  EXPECT_FALSE(save_batch(dir.path(), {"a"}, details));
}

}  // namespace
}  // namespace zqv::media
