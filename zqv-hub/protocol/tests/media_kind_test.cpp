/*
 * Checks that the kind and the pixel size of a media file are read from its leading bytes alone.
 * Two tables of hand-written headers probe the edges: a prefix just long enough, one byte fewer,
 * one byte changed. A last test runs files written by an external tool through the same size
 * reader. The literals carry the s suffix because many hold zero bytes, at which a plain C string
 * would end.
 */
#include "zqv-hub/protocol/media_kind.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::hub {
namespace {

using namespace std::string_literals;

TEST(MediaKind, Sniffing) {
  struct Case {
    std::string bytes;
    MediaKind kind;
  };
  // The four characters after ftyp decide among the MP4-like kinds; when they are absent or cut
  // short, as in "M4", the answer falls back to Mp4. Those literals are split after \x18 because a
  // hex escape would otherwise swallow the f of ftyp.
  const Case cases[] = {
      {"\xFF\xD8"s, MediaKind::Unknown},
      {"\xFF\xD8\xFF"s, MediaKind::Jpg},
      {"\x89PNG\r\n\x1A\n"s, MediaKind::Png},
      {"\x89PNG\r\n\x1A"s, MediaKind::Unknown},
      {"GIF89a"s, MediaKind::Gif},
      {"GIF88a"s, MediaKind::Unknown},
      {"RIFF\x10\0\0\0WEBP"s, MediaKind::Webp},
      {"RIFF\x10\0\0\0WAVE"s, MediaKind::Unknown},
      {"\0\0\0\x18"
       "ftypisom"s,
       MediaKind::Mp4},
      {"\0\0\0\x18"
       "ftypmp42"s,
       MediaKind::Mp4},
      {"\0\0\0\x18"
       "ftypM4A "s,
       MediaKind::M4a},
      {"\0\0\0\x18"
       "ftypM4B "s,
       MediaKind::M4a},
      {"\0\0\0\x18"
       "ftypheic"s,
       MediaKind::Heic},
      {"\0\0\0\x18"
       "ftypavif"s,
       MediaKind::Heic},
      {"\0\0\0\x18"
       "ftyp"s,
       MediaKind::Mp4},
      {"\0\0\0\x18"
       "ftypM4"s,
       MediaKind::Mp4},
      {"OggS"s, MediaKind::Ogg},
      {"%PDF-1.7"s, MediaKind::Pdf},
      {"%PDF 1.7"s, MediaKind::Unknown},
      {"hello"s, MediaKind::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(sniff_media_kind(c.bytes), c.kind) << c.bytes;
  EXPECT_EQ(media_extension(MediaKind::Heic), "heic");
  EXPECT_EQ(media_type(MediaKind::Heic), "image/heif");
  EXPECT_EQ(media_type(MediaKind::M4a), "audio/mp4");
  EXPECT_EQ(media_extension(MediaKind::Unknown), "");
  EXPECT_TRUE(is_image_kind(MediaKind::Webp));
  // Heic has an image media type and still is no image kind, so one must not be derived from the
  // other.
  EXPECT_FALSE(is_image_kind(MediaKind::Heic));
}

// A start-of-frame segment for `marker`: 17 x 9 pixels.
std::string sof(char marker) { return "\xFF"s + marker + "\x00\x11\x08\x00\x09\x00\x11\x03"s; }

TEST(MediaKind, HeaderSizes) {
  struct Case {
    std::string bytes;
    std::optional<ImageSize> size;
  };
  const std::string soi = "\xFF\xD8"s;
  // A JPEG segment length counts its own two bytes, so 2 is an empty segment that is skipped,
  // while 1 and 0 end the search. WebP's VP8X and VP8L store each side minus one: FF FF FF gives
  // 16777216 and 01 00 00 gives 2. VP8 keeps the low 14 bits of a little-endian pair, so 40 C0 is
  // 0xC040 and yields 64. A zero PNG width gives no size.
  const Case cases[] = {
      {"\xFF\xD8\xFF"s, std::nullopt},
      {soi + sof('\xC0'), ImageSize{17, 9}},
      {soi + "\xFF\xE1\x00\x02"s + sof('\xC0'), ImageSize{17, 9}},
      {soi + "\xFF\xE1\x00\x01"s + sof('\xC0'), std::nullopt},
      {soi + "\xFF\xE1\x00\x00"s + sof('\xC0'), std::nullopt},
      {soi + "\xFF\xFF\xFF"s + sof('\xC2').substr(1), ImageSize{17, 9}},
      {soi + "\xFF\xC4\x00\x04\xAA\xBB"s + sof('\xC2'), ImageSize{17, 9}},
      {soi + "\xFF\xD0"s + sof('\xC1'), ImageSize{17, 9}},
      {soi + "\xFF\xDA\x00\x02"s + sof('\xC0'), std::nullopt},
      {soi + "\xFF\xD9"s, std::nullopt},
      {soi + "\x00\xC0"s, std::nullopt},
      {soi + sof('\xC0').substr(0, 7), std::nullopt},
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\x01\x00\0\0\0\x20"s, ImageSize{256, 32}},
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\0\0\0\0\x20"s, std::nullopt},
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\x01\x00\0\0\0"s, std::nullopt},
      {"GIF89a\x05\x00\x07\x00"s, ImageSize{5, 7}},
      {"GIF89a\x05\x00\x07"s, std::nullopt},
      {"RIFF\0\0\0\0WEBPVP8X\0\0\0\0\0\0\0\0\xFF\xFF\xFF\x01\x00\x00"s, ImageSize{16777216, 2}},
      {"RIFF\0\0\0\0WEBPVP8L\0\0\0\0\x2F\0\0\0\0"s, ImageSize{1, 1}},
      {"RIFF\0\0\0\0WEBPVP8L\0\0\0\0\x2E\0\0\0\0"s, std::nullopt},
      {"RIFF\0\0\0\0WEBPVP8 \0\0\0\0\0\0\0\x9D\x01\x2A\x40\xC0\x20\x00"s, ImageSize{64, 32}},
      {"RIFF\0\0\0\0WEBPVP8 \0\0\0\0\0\0\0\x9D\x01\x2B\x40\xC0\x20\x00"s, std::nullopt},
      {"%PDF-1.7 and more bytes after"s, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(image_size_from_header(c.bytes), c.size) << testing::PrintToString(c.bytes);
}

// Files that ImageMagick writes give the sizes they were made with.
TEST(MediaKind, SizesOfRealFiles) {
  if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick is not installed";
  const zqv::test::TempDir dir;  // tests run in parallel processes
  for (const char* format : {"png", "jpg", "gif", "webp"}) {
    const std::string path = (dir.path() / (std::string("image.") + format)).string();
    const std::string command = "convert -size 123x45 xc:red " + path;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // Unequal sides make a swapped width and height show up.
    EXPECT_EQ(image_size_from_header(bytes.str()), (ImageSize{123, 45})) << format;
    std::remove(path.c_str());
  }
}

}  // namespace
}  // namespace zqv::hub
