/*
 * Tests the image module from three sides: telling a MIME type from leading bytes, working out
 * preview sizes, and decoding pictures into pixels and thumbnails. The first two are tables of
 * inputs with expected results. The thumbnail test builds raw RGBA pixels, encodes them and
 * decodes the JPEG again to look at the outcome. The Decoders fixture has real picture files made
 * by a shell command in its temporary folder, so those tests need the converter named by
 * ZQV_CONVERT to be runnable.
 */
#include "zqv-image/image.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::image {
namespace {

struct SniffCase {
  std::string bytes;
  std::optional<std::string_view> mime;
};

TEST(SniffImageMime, LeadingBytesThenSvgText) {
  // Several signatures stand beside a prefix that is one step too short: FF D8 gives nothing, FF
  // D8 FF gives JPEG. A PNG signature wins over SVG text after it. A few blanks before the tag are
  // allowed, but after 1100 spaces it no longer counts.
  const SniffCase cases[] = {
      {"", std::nullopt},
      {"\xFF", std::nullopt},
      {"\xFF\xD8", std::nullopt},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\x89PNG", "image/png"},
      {"\x89PNG<svg>", "image/png"},
      {"GIF7", std::nullopt},
      {"GIF8", "image/gif"},
      {"RIFF\x01\x02\x03\x04WEBP", "image/webp"},
      {"RIFF\x01\x02\x03\x04WEB", std::nullopt},
      {"<SVG xmlns='x'/>", "image/svg+xml"},
      {" \n\t<svg/>", "image/svg+xml"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF <svg/>", "image/svg+xml"},
      {"<?xml version='1.0'?><!-- c --><svg/>", "image/svg+xml"},
      {"<html><body><svg></svg></body></html>", "image/svg+xml"},
      {"hello <svg/>", std::nullopt},
      {std::string(1100, ' ').append("<svg/>"), std::nullopt},
      {"<p>no picture</p>", std::nullopt},
  };
  for (const SniffCase& c : cases) EXPECT_EQ(sniff_image_mime(c.bytes), c.mime) << c.bytes;
}

TEST(PreviewSize, FitsTheBoundRoundingHalvesUp) {
  EXPECT_EQ(preview_size(1024, 256, 512), (Size{512, 128}));
  // 1024 * 512 / 1536 is 341.33, which rounds down to 341.
  EXPECT_EQ(preview_size(1536, 1024, 512), (Size{512, 341}));
  EXPECT_EQ(preview_size(513, 512, 512), (Size{512, 511}));
  // 1 * 512 / 3000 is 0.17 and would round to 0, so a side is kept at 1 at least.
  EXPECT_EQ(preview_size(3000, 1, 512), (Size{512, 1}));
  // Both sides are already within 640, and a small picture is not enlarged.
  EXPECT_EQ(preview_size(600, 400, 640), (Size{600, 400}));
  EXPECT_EQ(preview_size(4000, 3000, 640), (Size{640, 480}));
}

Rgba solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  Rgba image{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b, a});
  return image;
}

TEST(MakeThumbnail, FlattensOntoWhiteAndKeepsSmallSizes) {
  // The pixels are black with alpha 0, so an encoder that merely dropped the alpha would give
  // values near 0 and fail the checks below.
  auto jpeg = make_thumbnail(solid(300, 200, 0, 0, 0, 0), 512);
  ASSERT_TRUE(jpeg);
  auto back = decode_image(*jpeg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 300u);
  EXPECT_EQ(back->height, 200u);
  EXPECT_GE(back->pixels[0], 250);  // transparent became white
  EXPECT_GE(back->pixels[1], 250);

  auto opaque = decode_image(make_thumbnail(solid(1024, 256, 200, 10, 10, 255), 512).value());
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->width, 512u);
  EXPECT_EQ(opaque->height, 128u);
  // JPEG is lossy, so colours are compared with a margin of 6 levels.
  EXPECT_NEAR(opaque->pixels[0], 200, 6);
  EXPECT_NEAR(opaque->pixels[1], 10, 6);
}

// Pictures made by ImageMagick in the forms services and people send.
class Decoders : public ::testing::Test {
 protected:
  std::string make(const std::string& args, const std::string& name) {
    const auto path = dir_.path() / name;
    // The arguments go to the shell as they stand, which is why the -draw values carry their own
    // single quotes.
    const std::string command =
        "MAGICK_THREAD_LIMIT=1 " + std::string(ZQV_CONVERT) + " " + args + " " + path.string() + " 2>/dev/null";
    // A fatal assertion can't be used in a function that returns a value, so a failed command
    // marks the test as failed and the run goes on.
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << command;
    return test::get(path);
  }
  test::TempDir dir_;
};

TEST_F(Decoders, ReadEveryKindTheLibraryKeeps) {
  struct Made {
    std::string args, name;
    std::uint32_t width, height;
  };
  const Made made[] = {
      {"-size 40x30 xc:none -fill red -draw 'rectangle 0,0 19,29'", "alpha.png", 40, 30},
      {"-size 40x30 gradient:red-blue -depth 16", "deep.png", 40, 30},
      {"-size 40x30 xc:green", "photo.jpg", 40, 30},
      {"-size 40x30 xc:green -colorspace CMYK", "cmyk.jpg", 40, 30},
      {"-size 40x30 xc:blue", "still.gif", 40, 30},
      {"-delay 10 -size 40x30 xc:red xc:blue -loop 0", "moving.gif", 40, 30},
      {"-size 40x30 xc:none -fill red -draw 'rectangle 0,0 19,29'", "alpha.webp", 40, 30},
  };
  for (const Made& m : made) {
    const std::string bytes = make(m.args, m.name);
    auto image = decode_image(bytes);
    ASSERT_TRUE(image) << m.name;
    EXPECT_EQ(image->width, m.width) << m.name;
    EXPECT_EQ(image->height, m.height) << m.name;
    ASSERT_TRUE(thumbnail_from_bytes(bytes, 640)) << m.name;
  }
  auto alpha = decode_image(make("-size 40x30 xc:none -fill red -draw 'rectangle 0,0 19,29'", "a2.png"));
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->pixels[3], 255);           // left half opaque red
  // Pixel 39 is the last of the first row, and its alpha byte is at 39 * 4 + 3 = 159. The red
  // rectangle ends at column 19.
  EXPECT_EQ(alpha->pixels[(39) * 4 + 3], 0);  // right half transparent
  auto moving = decode_image(make("-delay 10 -size 4x4 xc:red xc:blue -loop 0", "m2.gif"));
  ASSERT_TRUE(moving);
  EXPECT_EQ(moving->pixels[0], 255);  // the first frame, red
  EXPECT_EQ(moving->pixels[2], 0);
}

TEST_F(Decoders, RefuseSvgGarbageAndOversizedClaims) {
  EXPECT_FALSE(decode_image("<?xml version='1.0'?>\n<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"));
  EXPECT_FALSE(thumbnail_from_bytes("<svg xmlns='http://www.w3.org/2000/svg'/>", 640));
  EXPECT_FALSE(thumbnail_from_bytes("\x89PNG\r\n\x1a\n garbage", 640));
  std::string png = make("-size 8x8 xc:red", "small.png");
  // The same file claiming 100000 × 100000 pixels in its header.
  const auto patch = [&](std::uint32_t w, std::uint32_t h) {
    std::string copy = png;
    for (int i = 0; i < 4; ++i) {
      // Width and height are big-endian at bytes 16 and 20 of a PNG: 100000 is 0x000186A0, written
      // as 00 01 86 A0.
      copy[16 + i] = static_cast<char>((w >> (24 - 8 * i)) & 0xff);
      copy[20 + i] = static_cast<char>((h >> (24 - 8 * i)) & 0xff);
    }
    // The checksum covers the chunk type and its 13 data bytes, 17 in all from byte 12. Left
    // stale, it could get the file refused before its size is looked at.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(copy.data() + 12), 17);
    for (int i = 0; i < 4; ++i) copy[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xff);
    return copy;
  };
  EXPECT_FALSE(decode_image(patch(100000, 100000)));
  EXPECT_FALSE(decode_image(patch(16385, 1)));
}

}  // namespace
}  // namespace zqv::image
