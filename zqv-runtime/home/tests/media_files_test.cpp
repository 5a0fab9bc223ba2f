// The media library as the window reads it: the path guard, pages, data
// addresses, kept previews and conversation pictures.

#include "zqv-runtime/home/media_files.hpp"

#include <gtest/gtest.h>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-image/image.hpp"
#include "zqv-runtime/home/tests/home_fixture.hpp"

namespace zqv::runtime::home {
namespace {

namespace stdfs = std::filesystem;

// Runs the media library, the picture import and the save names against folders made in a
// temporary directory. note() lays down a picture with its .json record for the listing to find,
// and png_bytes() supplies bytes of a real encoded picture, as previews and type checks depend on
// the content. The fixture's tests each get a directory of their own; the save name test works
// without the fixture and without a picture file.
std::string png_bytes() {
  image::Rgba tiny{2, 2, std::vector<std::uint8_t>(16, 200)};
  // A JPEG decodes as well as a PNG here; the library keeps what services send.
  return *image::make_thumbnail(tiny, 640);
}

class MediaFiles : public ::testing::Test {
 protected:
  MediaFiles() { stdfs::create_directories(media() / "2026-03"); }
  stdfs::path media() const { return dir_.path() / "media"; }
  // The texts go into the JSON unescaped, so arguments must not contain quotes or backslashes. The
  // created time decides the place in a listing, not the order in which notes are written.
  void note(const std::string& month, const std::string& id, const std::string& created,
            const std::string& file_bytes = png_bytes()) {
    stdfs::create_directories(media() / month);
    test::put(media() / month / (id + ".jpg"), file_bytes);
    test::put(media() / month / (id + ".json"), R"({"id":")" + id + R"(","kind":"image","file":")" + id +
                                                    R"(.jpg","mime":"image/jpeg","width":2,"height":2,"created":")" +
                                                    created +
                                                    R"(","prompt":"p","model":"M","shape":"square","chat":null})");
  }
  test::TempDir dir_;
};

TEST_F(MediaFiles, PathGuard) {
  test::put(media() / "2026-03" / "a.png", "x");
  stdfs::create_directories(dir_.path() / "media-old");
  test::put(dir_.path() / "media-old" / "x.png", "x");
  stdfs::create_symlink(media() / "2026-03" / "a.png", media() / "2026-03" / "link.png");
  EXPECT_EQ(*check_media_path(media(), (media() / "2026-03" / "a.png").string()),
            stdfs::canonical(media() / "2026-03" / "a.png"));
  EXPECT_EQ(*check_media_path(media(), (media() / "2026-03" / ".." / "2026-03" / "a.png").string()),
            stdfs::canonical(media() / "2026-03" / "a.png"));
  // Refused are a relative path, a link even though its target lies inside, a folder, a file in
  // media-old, and a missing file. media-old begins with the same letters as media, so comparing
  // the paths as plain strings would let it in.
  for (const std::string& refused :
       {std::string("media/2026-03/a.png"), (media() / "2026-03" / "link.png").string(), (media() / "2026-03").string(),
        (dir_.path() / "media-old" / "x.png").string(), (media() / "2026-03" / "none.png").string()}) {
    Result<stdfs::path> checked = check_media_path(media(), refused);
    ASSERT_FALSE(checked) << refused;
    const Problem problem = Problem::from_error(checked.error());
    EXPECT_EQ(problem.code, "mediaRefused");
    EXPECT_EQ(problem.params.at("path"), refused);
  }
}

TEST_F(MediaFiles, PagesNewestFirstWithACursor) {
  EXPECT_TRUE(list_media_page(dir_.path() / "none", std::nullopt, "").items.empty());
  // Minutes run from 0 to 49, so the last 11 entries repeat the times of the first 11. The first
  // page of 60 ends between m_100 and m_150, which both have 10:00; the cursor therefore needs the
  // id besides the time, or one of them could be lost or shown twice.
  for (int i = 0; i < 61; ++i) {
    char created[40];
    std::snprintf(created, sizeof created, "2026-03-01T10:%02d:00+00:00", i % 50);  // some share a time
    note("2026-03", "m_" + std::to_string(100 + i), created);
  }
  note("2026-02", "m_old", "2026-02-10T10:00:00Z");
  stdfs::create_directories(media() / "2026-3");
  test::put(media() / "2026_03", "not a folder");
  ImagePage first = list_media_page(media(), std::nullopt, "");
  ASSERT_EQ(first.items.size(), 60u);
  EXPECT_TRUE(first.more);
  EXPECT_EQ(first.items[0].id, "m_149");  // 10:49, the newest
  std::vector<std::string> seen;
  for (const ImageItem& item : first.items) seen.push_back(item.id);
  const ImageItem& last = first.items.back();
  ImagePage second = list_media_page(media(), last.created, last.id);
  for (const ImageItem& item : second.items) seen.push_back(item.id);
  EXPECT_FALSE(second.more);
  EXPECT_EQ(seen.size(), 62u);
  EXPECT_EQ(seen.back(), "m_old");
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());  // nothing twice
  // A cursor that is no time is ignored and the first page comes back. With a limit of 62, equal
  // to the number of pictures, nothing is left over and more is false.
  EXPECT_EQ(list_media_page(media(), "not a time", "").items.size(), 60u);
  EXPECT_EQ(list_media_page(media(), std::nullopt, "", 62).more, false);
}

TEST_F(MediaFiles, DataAddressesAndKeptPreviews) {
  note("2026-03", "cat", "2026-03-01T10:00:00Z");
  const std::string path = (media() / "2026-03" / "cat.jpg").string();
  const std::string whole = *media_file_data_url(media(), path);
  EXPECT_EQ(whole, "data:image/jpeg;base64," + crypto::base64_encode(png_bytes()));
  const std::string preview = *media_thumbnail_data_url(media(), path);
  EXPECT_TRUE(preview.starts_with("data:image/jpeg;base64,"));
  const stdfs::path kept = media() / ".thumbs" / "2026-03-cat-640.jpg";
  ASSERT_TRUE(stdfs::exists(kept));
  test::put(kept, "damaged");
  // A kept preview that is no longer a picture is not handed out; the same preview is made and
  // stored again.
  EXPECT_EQ(*media_thumbnail_data_url(media(), path), preview);
  EXPECT_EQ(image::sniff_image_mime(test::get(kept)), "image/jpeg");  // made again

  test::put(media() / "2026-03" / "v.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  const std::string svg = (media() / "2026-03" / "v.svg").string();
  EXPECT_TRUE(media_thumbnail_data_url(media(), svg)->starts_with("data:image/svg+xml;base64,"));
  test::put(media() / "2026-03" / "t.txt", "hello");
  EXPECT_EQ(Problem::from_error(media_file_data_url(media(), (media() / "2026-03" / "t.txt").string()).error())
                .detail.value_or(""),
            "not an image");
}

TEST_F(MediaFiles, ConversationPictures) {
  const stdfs::path work = dir_.path() / "work";
  const stdfs::path chat = work / "chat";
  stdfs::create_directories(chat);
  test::put(chat / "a.png", png_bytes());
  test::put(chat / "b.png", "<svg/>");
  test::put(chat / "c.txt", png_bytes());
  // Replacing four bytes keeps the length, so exact.png has the largest size allowed and over.png
  // one byte more. The rest is filler, so passing shows that the import does not need the whole
  // picture to decode.
  std::string big(kMaxPictureBytes, 'x');
  big.replace(0, 4, "\x89PNG");
  test::put(chat / "exact.png", big);
  test::put(chat / "over.png", big + "x");
  note("2026-03", "lib", "2026-03-01T10:00:00Z");
  test::put(media() / "2026-03" / "lib.png", png_bytes());
  const std::vector<stdfs::path> roots{work / "chat"};

  auto folder = import_picture(roots, chat, media(), (chat / "a.png").string());
  ASSERT_TRUE(folder);
  EXPECT_EQ(std::get<FolderPicture>(*folder).mime, "image/jpeg");
  EXPECT_TRUE(std::holds_alternative<LibraryPicture>(
      *import_picture(roots, chat, media(), (media() / "2026-03" / "lib.png").string())));
  EXPECT_TRUE(import_picture(roots, chat, media(), (chat / "exact.png").string()));
  const auto detail = [&](const char* name) {
    auto result = import_picture(roots, chat, media(), (chat / name).string());
    return result ? std::string("ok") : Problem::from_error(result.error()).detail.value_or("");
  };
  EXPECT_EQ(detail("over.png"), "too large");
  // Name and content both have to fit: b.png has the right name over SVG text, and c.txt the right
  // bytes under a wrong name.
  EXPECT_EQ(detail("b.png"), "not a picture");
  EXPECT_EQ(detail("c.txt"), "not a picture");
  EXPECT_EQ(testing::problem_code(import_picture(roots, chat, media(), (chat / "c.txt").string())), "pictureRefused");
}

TEST(SuggestedSaveName, SixWordsOfThePrompt) {
  test::TempDir dir;
  const auto named = [&](const std::string& picture, const std::optional<std::string>& note) {
    // The notes stay in the shared directory, so each case needs a stem of its own; plain.png
    // would otherwise find another's prompt.
    if (note) test::put(dir.path() / (stdfs::path(picture).stem().string() + ".json"), *note);
    return suggested_save_name(dir.path() / picture);
  };
  EXPECT_EQ(named("fox.png", R"({"prompt":"A red fox, resting in the snow at dusk"})"), "A red fox resting in the.png");
  // The & vanishes but the spaces on both sides of it remain, so two stand between the words.
  // Spaces doubled in the prompt itself, as in the dash case, shrink to one.
  EXPECT_EQ(named("pets.jpg", R"({"prompt":"cat & dog"})"), "cat  dog.jpg");
  EXPECT_EQ(named("jp.webp", R"({"prompt":"雪の中の赤い狐、夕暮れ。"})"), "雪の中の赤い狐夕暮れ.webp");
  EXPECT_EQ(named("dash.png", R"({"prompt":"  well-lit  room "})"), "well-lit room.png");
  // Without a note, with a prompt that is no text, or with nothing left after the cleaning, the
  // file keeps its own name. A picture without an extension gets .png.
  EXPECT_EQ(named("plain.png", std::nullopt), "plain.png");
  EXPECT_EQ(named("num.png", R"({"prompt":5})"), "num.png");
  EXPECT_EQ(named("dots.png", R"({"prompt":"!!! ..."})"), "dots.png");
  EXPECT_EQ(named("noext", R"({"prompt":"a b"})"), "a b.png");
}

}  // namespace
}  // namespace zqv::runtime::home
