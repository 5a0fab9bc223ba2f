/*
 * Runs prepare_inbound_image on real pictures and on hand-made bytes, and checks which come back
 * byte for byte, which become upright JPEGs of at most 1600 pixels a side and which are refused.
 * In the fixture's tests ImageMagick draws a picture, exiftool may tag it, and ImageMagick then
 * describes the result, so the output is judged by an outside tool. The last two tests need
 * neither tool: they pass literal bytes and small pixel arrays straight to the functions.
 */
#include "zqv-gateway/media.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <tuple>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-hub/protocol/media_kind.hpp"

namespace zqv::gateway {
namespace {

using namespace std::string_literals;

// Fixtures come from Debian's own tools (ImageMagick, exiftool), run at test
// time, in a folder of the test's own (tests run in parallel processes).
class MediaFiles : public testing::Test {
 protected:
  zqv::test::TempDir dir;
  void SetUp() override {
    if (std::system("command -v /usr/bin/convert-im6.q16 exiftool >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "ImageMagick or exiftool is missing";
  }
  // The ending of the name picks the format ImageMagick writes. Both arguments go into a shell
  // command as they are, so they must hold no characters the shell would act on, beyond the spaces
  // that separate options.
  std::string make(const std::string& args, const std::string& name) {
    const std::string path = (dir.path() / name).string();
    const std::string command = "/usr/bin/convert-im6.q16 " + args + " " + path;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }
  static void write(const std::string& path, const std::string& bytes) {
    // The unnamed stream closes at the end of this statement, so the bytes are in the file before
    // a tool opens it.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The size and Exif orientation ImageMagick reads from a result.
  std::string identify(const std::string& bytes) const {
    // Each call overwrites the same file. Its name has no ending, so the format reported comes
    // from the content.
    const std::string path = (dir.path() / "result").string();
    write(path, bytes);
    // A picture without an Exif orientation leaves the last field empty, which is why the expected
    // texts end in a space.
    const std::string command =
        "/usr/bin/identify-im6.q16 -format '%m %wx%h %[EXIF:Orientation]' " + path + " 2>/dev/null";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
      pclose(pipe);
    }
    return out;
  }
};

TEST_F(MediaFiles, SmallPngAndUprightJpegPassThrough) {
  const std::string png = read(make("-size 100x50 xc:red", "small.png"));
  auto media = prepare_inbound_image(png);
  ASSERT_TRUE(media);
  EXPECT_EQ(media->mime, "image/png");
  // Equal bytes show that the picture was not encoded again.
  EXPECT_EQ(media->data.data, png);
  EXPECT_EQ(media->width, 100u);
  EXPECT_EQ(media->height, 50u);

  const std::string path = make("-size 120x80 xc:blue", "upright.jpg");
  // The # makes exiftool take the raw number; 1 means upright. The tag must be written before the
  // bytes are read.
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Orientation#=1 " + path).c_str()), 0);
  const std::string jpeg = read(path);
  auto same = prepare_inbound_image(jpeg);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->mime, "image/jpeg");
  EXPECT_EQ(same->data.data, jpeg);
}

TEST_F(MediaFiles, TurnedJpegsAreReencodedUpright) {
  // Orientation 6 needs a quarter turn, which swaps the sides: 1200x800 becomes 800x1200, while
  // 2000x1000 becomes 1000x2000 and is then scaled to 800x1600. The empty last field shows that no
  // orientation tag is left, so a viewer won't turn the picture a second time.
  for (const auto& [size, expected] : {std::pair{"1200x800"s, "JPEG 800x1200 "s}, {"2000x1000"s, "JPEG 800x1600 "s}}) {
    const std::string path = make("-size " + size + " xc:green", "turned.jpg");
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Orientation#=6 " + path).c_str()), 0);
    auto media = prepare_inbound_image(read(path));
    ASSERT_TRUE(media) << size;
    EXPECT_EQ(media->mime, "image/jpeg");
    EXPECT_EQ(identify(media->data.data), expected);
    // Dropping "JPEG " leaves the size; the reported width and height must be those after the
    // turn, not those of the input.
    EXPECT_EQ(identify(media->data.data).substr(5),
              std::to_string(*media->width) + "x" + std::to_string(*media->height) + " ");
  }
}

TEST_F(MediaFiles, TurnedPngsAndWebpsAreReencodedUpright) {
  for (const auto& [args, name, expected] : {std::tuple{"-size 2000x1000 xc:green"s, "turned.png"s, "JPEG 800x1600 "s},
                                             {"-size 40x30 xc:green"s, "turned.webp"s, "JPEG 30x40 "s}}) {
    const std::string path = make(args, name);
    ASSERT_EQ(std::system(("exiftool -q -q -overwrite_original -Orientation#=6 " + path).c_str()), 0);
    const std::string bytes = read(path);
    // The orientation has to be found in PNG and WebP containers too, not only in JPEG.
    EXPECT_EQ(exif_orientation(bytes), 6) << name;
    auto media = prepare_inbound_image(bytes);
    ASSERT_TRUE(media) << name;
    EXPECT_EQ(identify(media->data.data), expected) << name;
  }
}

TEST_F(MediaFiles, ASmallJpegWhoseExifCantBeReadIsReencoded) {
  const std::string path = make("-size 120x80 xc:blue", "damaged.jpg");
  ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Orientation#=1 " + path).c_str()), 0);
  std::string jpeg = read(path);
  // The s suffix keeps the two zero bytes in the search text. The match is the start of that
  // 6-byte marker, so the byte order mark sits at tiff + 6.
  const std::size_t tiff = jpeg.find("Exif\0\0"s);
  ASSERT_NE(tiff, std::string::npos);
  jpeg.replace(tiff + 6, 2, "XX");  // neither "II" nor "MM": the byte order is unknown
  EXPECT_EQ(exif_orientation(jpeg), std::nullopt);
  auto media = prepare_inbound_image(jpeg);
  ASSERT_TRUE(media);
  // An unknown orientation is not taken for upright: the small JPEG is encoded again instead of
  // passed through, and keeps its 120x80 as nothing says how to turn it.
  EXPECT_NE(media->data.data, jpeg);
  EXPECT_EQ(identify(media->data.data), "JPEG 120x80 ");
}

TEST_F(MediaFiles, OtherPicturesBecomeBoundedJpegs) {
  struct Case {
    std::string args, name, expected;
  };
  // The longer side is brought to 1600 and the other follows: 3200x1000 is halved to 1600x500. For
  // 10000x3 the height would be 0.48, so it is held at 1. A GIF or WebP becomes a JPEG even when
  // it is small.
  const Case cases[] = {
      {"-size 1601x10 xc:red", "wide.png", "JPEG 1600x10 "}, {"-size 3200x1000 xc:red", "big.png", "JPEG 1600x500 "},
      {"-size 10000x3 xc:red", "strip.png", "JPEG 1600x1 "}, {"-size 40x30 xc:red", "small.gif", "JPEG 40x30 "},
      {"-size 40x30 xc:red", "small.webp", "JPEG 40x30 "},
  };
  for (const auto& c : cases) {
    auto media = prepare_inbound_image(read(make(c.args, c.name)));
    ASSERT_TRUE(media) << c.name;
    EXPECT_EQ(media->mime, "image/jpeg") << c.name;
    EXPECT_EQ(identify(media->data.data), c.expected) << c.name;
  }
  // A transparent GIF comes back on white.
  auto gif = prepare_inbound_image(read(make("-size 8x8 xc:none", "clear.gif")));
  ASSERT_TRUE(gif);
  // JPEG has no transparency; the blending itself is checked with flatten_on_white below.
  EXPECT_EQ(identify(gif->data.data), "JPEG 8x8 ");
}

TEST(Media, RefusedInputs) {
  // A header declaring 16385 pixels is refused before any decoder runs.
  std::string huge = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\x40\x01\0\0\0\x10"s + std::string(100, '\0');
  // The width bytes 00 00 40 01 are big-endian 0x4001, which is 16385.
  EXPECT_FALSE(prepare_inbound_image(huge));
  EXPECT_FALSE(prepare_inbound_image("%PDF-1.7 text"));
  // The literal is split because a hex escape takes every hex digit after it, and the f of "ftyp"
  // is one.
  EXPECT_FALSE(
      prepare_inbound_image("\0\0\0\x18"
                            "ftypheic0000"s));
  EXPECT_FALSE(prepare_inbound_image("ab"));
  // The first bytes are a JPEG's, but nothing after them can be decoded, so it is refused and not
  // passed on.
  EXPECT_FALSE(prepare_inbound_image("\xFF\xD8\xFF\xE0 broken jpeg"s));
  // A small PNG is never decoded, so damaged pixel data still passes.
  std::string damaged = "\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10"s + std::string(64, '\x7f');
  auto passed = prepare_inbound_image(damaged);
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->data.data, damaged);
}

TEST(Media, OrientationFlattenAndFit) {
  // A 3 x 2 picture whose pixels are numbered 0..5 row by row.
  image::Rgba picture{3, 2, {}};
  // Red, green and blue all hold the pixel's number, so reading the red byte alone is enough to
  // show where each pixel went.
  for (std::uint8_t i = 0; i < 6; ++i) picture.pixels.insert(picture.pixels.end(), {i, i, i, 255});
  auto order = [](const image::Rgba& p) {
    std::string out;
    for (std::size_t i = 0; i < p.pixels.size(); i += 4) out += static_cast<char>('0' + p.pixels[i]);
    return std::to_string(p.width) + "x" + std::to_string(p.height) + ":" + out;
  };
  // For 6 the rows 012 and 345 turn clockwise: the left column read upwards, 3 0, becomes the
  // first row, then 4 1 and 5 2. Orientations 5 to 8 swap width and height, 1 to 4 keep them.
  const std::pair<int, const char*> cases[] = {{1, "3x2:012345"}, {2, "3x2:210543"}, {3, "3x2:543210"},
                                               {4, "3x2:345012"}, {5, "2x3:031425"}, {6, "2x3:304152"},
                                               {7, "2x3:524130"}, {8, "2x3:251403"}};
  for (const auto& [orientation, expected] : cases)
    EXPECT_EQ(order(apply_orientation(picture, orientation)), expected) << orientation;

  // The first pixel is red but fully transparent, so it turns white. The second is black at alpha
  // 128, which lets 255 - 128 = 127 (0x7f) of the white through. The result has three bytes a
  // pixel.
  image::Rgba rgba{2, 1, {0xff, 0, 0, 0, 0, 0, 0, 0x80}};
  EXPECT_EQ(image::flatten_on_white(rgba).pixels, (std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0x7f, 0x7f, 0x7f}));

  // Pictures are fitted within 1600 x 1600.
  const std::pair<image::Size, image::Size> fits[] = {
      {{3200, 1000}, {1600, 500}}, {{1601, 1}, {1600, 1}}, {{10000, 3}, {1600, 1}}, {{1600, 1600}, {1600, 1600}}};
  for (const auto& [in, out] : fits) EXPECT_EQ(image::preview_size(in.width, in.height, kLargestSide), out) << in.width;
}

}  // namespace
}  // namespace zqv::gateway
