/*
 * Checks the path from a media note on disk to an item on a page. A note is read from JSON,
 * media_entry_image turns it into an ImageItem only if it names a real image file directly in its
 * month folder, and before_cursor decides whether it belongs on the requested page. The filesystem
 * tests build folders, files and symlinks in a temporary directory, so they need a platform that
 * allows symlinks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-records/state/media.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using testing::put;
using ::testing::StartsWith;
using testing::value_text;

// Holds the required members plus kind, so a row that adds members with note_with fails only
// because of what it adds.
constexpr std::string_view kNote =
    R"({"id": "img-1", "kind": "image", "file": "a.png", "mime": "image/png", "created": "2026-03-02T10:00:00Z"})";

// Replaces the closing brace with a comma, the extra members and a new brace. The members must not
// be empty, or the text would end in a dangling comma. Repeating a member is allowed and is how
// the duplicate case is made.
std::string note_with(std::string_view members) {
  std::string text(kNote);
  text.pop_back();
  return text + ", " + std::string(members) + "}";
}

TEST(Note, ReadingRules) {
  // Null and an empty object both read for tokens but mean different things, as checked below.
  // Names are case-sensitive, so modelid and ModelId are unknown and their wrongly typed values
  // are ignored, while a known member such as width must fit u32.
  const struct {
    std::string text;
    const char* error;  // the message's start; empty: it reads
  } cases[] = {
      {std::string(kNote), ""},
      {R"({"id": "i", "file": "a.png", "mime": "image/png"})", "missing field `created`"},
      {R"({"file": "a.png", "created": "c"})", "missing field `id`"},
      {note_with(R"("tokens": null)"), ""},
      {note_with(R"("tokens": {})"), ""},
      {note_with(R"("width": 512.5)"), "invalid type: floating point `512.5`, expected u32"},
      {note_with(R"("width": -1)"), "invalid value: integer `-1`, expected u32"},
      {note_with(R"("modelId": "m", "modelid": 5, "ModelId": [1])"), ""},
      {note_with(R"("model": null, "chat": "t1")"), ""},
      {note_with(R"("id": "again")"), "duplicate field `id`"},
      {std::string(kNote) + " x", "trailing characters"},
  };
  for (const auto& c : cases) {
    Result<Note> r = read_note(c.text);
    // The streamed r.error() is evaluated only when the expectation fails, so it isn't called on a
    // note that was read.
    if (std::string_view(c.error).empty()) EXPECT_TRUE(r) << c.text << ": " << r.error().message();
    else EXPECT_THAT(r ? "(read)" : r.error().message(), StartsWith(c.error)) << c.text;
  }
  // A missing kind reads as an empty string instead of failing; media_entry_image then refuses
  // such a note, as the first refused row in the next test shows.
  const Note bare = read_note(R"({"id": "i", "file": "f", "mime": "m", "created": "c"})").value();
  EXPECT_EQ(bare.kind, "");
  EXPECT_FALSE(bare.tokens);
  // An empty object yields a default NoteTokens, not an absent one.
  EXPECT_EQ(read_note(note_with(R"("tokens": {})")).value().tokens, NoteTokens{});
  EXPECT_EQ(read_note(note_with(R"("modelId": "m", "modelid": 5)")).value().model_id, "m");
  EXPECT_EQ(read_note(R"({"created": "c", "mime": "m", "file": "f", "id": "i"})").value(), bare);
}

TEST(Media, EntriesReachThePageOnlyWhenTheyShowAnImageFile) {
  testing::TempDir dir;
  const auto month = dir / "2026-03";
  std::filesystem::create_directories(month / "sub");
  put(month / "a.png", "png");
  put(month / "sub" / "b.png", "png");
  std::filesystem::create_symlink(month / "a.png", month / "link.png");

  Note note = read_note(note_with(R"("width": 512, "prompt": "a cat", "modelId": "m")")).value();
  const std::optional<ImageItem> item = media_entry_image(month, note);
  ASSERT_TRUE(item);
  // The item carries the full path, not the bare file name. Its model stays null although the note
  // has a modelId: the two are separate members.
  EXPECT_EQ(value_text(*item),
            R"({"chat":null,"created":"2026-03-02T10:00:00Z","height":null,"id":"img-1","mime":"image/png",)"
            R"("model":null,"path":")" +
                (month / "a.png").string() + R"(","prompt":"a cat","shape":null,"width":512})");

  // Each row spoils one of the three members. sub/b.png exists, so it is refused for lying in a
  // subfolder and not for being absent. A folder and a symlink are refused too, even though the
  // link points to a good image in the same month.
  const struct {
    const char* kind;
    const char* file;
    const char* created;
  } refused[] = {
      {"", "a.png", "2026-03-02T10:00:00Z"},
      {"video", "a.png", "2026-03-02T10:00:00Z"},
      {"image", "sub/b.png", "2026-03-02T10:00:00Z"},
      {"image", "sub\\b.png", "2026-03-02T10:00:00Z"},
      {"image", "missing.png", "2026-03-02T10:00:00Z"},
      {"image", "sub", "2026-03-02T10:00:00Z"},
      {"image", "link.png", "2026-03-02T10:00:00Z"},
      {"image", "a.png", "yesterday"},
  };
  for (const auto& r : refused) {
    // A fresh copy per row.
    Note n = note;
    n.kind = r.kind;
    n.file = r.file;
    n.created = r.created;
    EXPECT_FALSE(media_entry_image(month, n)) << r.kind << " " << r.file << " " << r.created;
  }
}

TEST(Media, MonthFolders) {
  testing::TempDir dir;
  // Seven characters with a dash in the fifth place are enough, so "-------" passes: digits aren't
  // checked. The others fail on length, 6 or 8 characters, or on the underscore.
  for (const char* name : {"2026-03", "-------", "2026-3", "2026_03", "2026-031"})
    std::filesystem::create_directory(dir / name);
  // The names fit, but a plain file and a symlink to a directory are not month folders.
  put(dir / "2026-04", "a file");
  std::filesystem::create_directory_symlink(dir / "2026-03", dir / "2026-05");
  // A set, because directory_iterator visits entries in no specified order.
  std::set<std::string> months;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    if (std::optional<MonthFolder> month = is_month_folder(entry)) {
      months.insert(month->name);
      EXPECT_EQ(month->path, dir / month->name);
    }
  EXPECT_EQ(months, (std::set<std::string>{"-------", "2026-03"}));
}

TEST(Media, Rfc3339AndTheCursor) {
  const Instant base = parse_rfc3339("2026-03-02T10:00:00Z").value();
  // Offsets are subtracted: 11:00 at +01:00 is 10:00 UTC, and 05:30 at -04:30 is 05:30 plus 4:30,
  // again 10:00. A lowercase t is accepted as the separator.
  EXPECT_EQ(parse_rfc3339("2026-03-02T11:00:00+01:00"), base);
  EXPECT_EQ(parse_rfc3339("2026-03-02t05:30:00-04:30"), base);
  EXPECT_EQ(parse_rfc3339("1970-01-01T00:00:00Z"), (Instant{0, 0}));
  EXPECT_EQ(parse_rfc3339("2026-03-02T10:00:00.25Z")->nanosecond, 250000000u);
  // An offset is required and needs its colon, a fraction needs at least one digit, and the day
  // must exist in its month.
  for (std::string_view bad : {"2026-03-02", "2026-02-30T10:00:00Z", "2026-03-02T10:00:00", "2026-03-02T24:00:00Z",
                               "2026-03-02T10:00:00.Z", "2026-03-02T10:00:00+0100", "2026-03-02T10:00:00Zx"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;

  // Time decides first and the id only breaks ties. At .25 even "z" is before the cursor, and at
  // .75 even "a" is not. At the same instant the id must be strictly smaller than "m", so the
  // entry the cursor names isn't shown twice.
  const PageCursor cursor{parse_rfc3339("2026-03-02T10:00:00.5Z").value(), "m"};
  EXPECT_TRUE(before_cursor(std::nullopt, base, "z"));
  EXPECT_TRUE(before_cursor(cursor, parse_rfc3339("2026-03-02T10:00:00.25Z").value(), "z"));
  EXPECT_FALSE(before_cursor(cursor, parse_rfc3339("2026-03-02T10:00:00.75Z").value(), "a"));
  EXPECT_TRUE(before_cursor(cursor, cursor.created, "l"));
  EXPECT_TRUE(before_cursor(cursor, cursor.created, ""));
  EXPECT_FALSE(before_cursor(cursor, cursor.created, "m"));
  EXPECT_FALSE(before_cursor(cursor, cursor.created, "ma"));
}

TEST(Media, PageAndPictureForms) {
  EXPECT_EQ(value_text(ImagePage{}), R"({"items":[],"more":false})");
  // This variant is tagged with source, not with kind as the fit verdicts are.
  EXPECT_EQ(value_text(MediaRef(LibraryPicture{})), R"({"source":"library"})");
  EXPECT_EQ(json::write_compact(MediaRef(FolderPicture{"data:image/png;base64,AAAA", "image/png"})).value(),
            R"({"source":"folder","url":"data:image/png;base64,AAAA","mime":"image/png"})");
}

}  // namespace
}  // namespace zqv::runtime
