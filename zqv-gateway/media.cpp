/*
 * Makes a received picture fit to pass on: a small PNG or a small upright JPEG goes through
 * unchanged, and other images are decoded, turned upright, shrunk, laid on white and written as
 * JPEG. prepare_inbound_image runs these steps, with the header checks before the costly decoding.
 * The JPEG, PNG and WebP walkers only find the Exif block and leave its reading to
 * tiff_orientation. In all of them an empty result means "couldn't tell", which is kept apart from
 * "upright".
 */
#include "zqv-gateway/media.hpp"

#include <cstring>

#include "zqv-hub/protocol/media_kind.hpp"

namespace zqv::gateway {
namespace {

using hub::MediaKind;

// The decoders' pixel limit: the RGBA picture within the memory limit.
constexpr std::uint64_t kMaxPixels = kDecoderMemoryLimit / 4;

// The caller must have checked that i + 1 is inside. The casts keep a byte of 0x80 or more from
// being widened as a negative number.
std::uint32_t be16(std::string_view b, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << 8 | static_cast<unsigned char>(b[i + 1]);
}

// Within the decoder limits, judged before any decoder runs.
bool within_limits(std::uint64_t width, std::uint64_t height) {
  // Multiplied in 64 bits, so two large sides can't wrap round to a small product.
  return width > 0 && height > 0 && width <= kDecoderSideLimit && height <= kDecoderSideLimit &&
         width * height <= kMaxPixels;
}

std::uint32_t be32(std::string_view b, std::size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }

std::uint32_t le32(std::string_view b, std::size_t i) {
  std::uint32_t value = 0;
  // Starts from the last byte, the most significant one: 10 00 00 00 gives 16.
  for (std::size_t k = 4; k-- > 0;) value = value << 8 | static_cast<unsigned char>(b[i + k]);
  return value;
}

constexpr int kUpright = 1;

// The orientation tag of an Exif block (a TIFF header and its first IFD):
// upright when there is none or its value is no orientation; nothing when
// the block can't be walked.
std::optional<int> tiff_orientation(std::string_view tiff) {
  // JPEG segments carry this prefix and PNG chunks don't. Offsets in the block count from the TIFF
  // header, so it has to go first. The length is given because the literal holds zero bytes.
  if (tiff.starts_with(std::string_view("Exif\0\0", 6))) tiff.remove_prefix(6);
  if (tiff.size() < 8) return std::nullopt;
  const bool little = tiff.starts_with("II");
  if (!little && !tiff.starts_with("MM")) return std::nullopt;
  auto u16 = [&](std::size_t i) -> std::uint32_t {
    // lo is the byte at the lower address: 12 01 in "II" order and 01 12 in "MM" order both give
    // 0x0112.
    const auto lo = static_cast<unsigned char>(tiff[i]), hi = static_cast<unsigned char>(tiff[i + 1]);
    return little ? (hi << 8 | lo) : (lo << 8 | hi);
  };
  auto u32 = [&](std::size_t i) -> std::uint32_t {
    return little ? (u16(i + 2) << 16 | u16(i)) : (u16(i) << 16 | u16(i + 2));
  };
  const std::size_t ifd = u32(4);
  // Subtracting after the first test keeps a huge offset from overflowing a sum.
  if (ifd > tiff.size() || tiff.size() - ifd < 2) return std::nullopt;
  const std::size_t count = u16(ifd);
  for (std::size_t e = 0; e < count; ++e) {
    // Entries of 12 bytes follow the two-byte count: with the directory at 8, the entry with index
    // 2 starts at 34.
    const std::size_t entry = ifd + 2 + e * 12;
    if (entry + 12 > tiff.size()) return std::nullopt;
    if (u16(entry) != 0x0112) continue;
    const std::uint32_t value = u16(entry + 8);
    // Type 3 is a 16-bit value, which fills the first two bytes of the value field in either byte
    // order; hence u16 above and not u32.
    return u16(entry + 2) == 3 && value >= 1 && value <= 8 ? static_cast<int>(value) : kUpright;
  }
  return kUpright;
}

// A JPEG keeps its Exif in the first APP1 segment that starts "Exif".
std::optional<int> jpeg_orientation(std::string_view b) {
  std::size_t p = 2;
  for (;;) {
    if (p + 2 > b.size() || static_cast<unsigned char>(b[p]) != 0xFF) return std::nullopt;
    const unsigned marker = static_cast<unsigned char>(b[p + 1]);
    if (marker == 0xFF) {  // a fill byte
      ++p;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return kUpright;       // the picture begins: no Exif before it
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a segment
      p += 2;
      continue;
    }
    if (p + 4 > b.size()) return std::nullopt;
    // The length counts its own two bytes but not the marker: 16 means 14 bytes of content from p
    // + 4, and the next marker at p + 18.
    const std::size_t length = be16(b, p + 2);
    if (length < 2 || p + 2 + length > b.size()) return std::nullopt;
    const std::string_view segment = b.substr(p + 4, length - 2);
    p += 2 + length;
    // An APP1 segment with other content, such as XMP, is passed over and the walk goes on.
    if (marker == 0xE1 && segment.starts_with(std::string_view("Exif\0\0", 6))) return tiff_orientation(segment);
  }
}

// A PNG keeps its Exif in an "eXIf" chunk.
std::optional<int> png_orientation(std::string_view b) {
  // Chunks follow the 8-byte signature, each with 12 bytes around its data: length, type and
  // checksum. The loop condition also keeps the subtraction below from wrapping.
  for (std::size_t p = 8; p + 12 <= b.size();) {
    const std::size_t length = be32(b, p);
    if (length > b.size() - p - 12) return std::nullopt;
    const std::string_view type = b.substr(p + 4, 4);
    if (type == "eXIf") return tiff_orientation(b.substr(p + 8, length));
    if (type == "IEND") return kUpright;
    p += 12 + length;
  }
  return std::nullopt;
}

// A WebP keeps its Exif in an "EXIF" chunk of its RIFF file.
std::optional<int> webp_orientation(std::string_view b) {
  for (std::size_t p = 12; p + 8 <= b.size();) {
    const std::size_t length = le32(b, p + 4);
    if (length > b.size() - p - 8) return std::nullopt;
    if (b.substr(p, 4) == "EXIF") return tiff_orientation(b.substr(p + 8, length));
    // Chunks are padded to an even length: 5 bytes of data take 8 + 5 + 1 = 14.
    p += 8 + length + (length & 1);
  }
  // WebP has no closing chunk, so running out of chunks is the normal end, while a PNG that stops
  // before IEND can't be judged.
  return kUpright;
}

wire::Media passed_through(std::string_view bytes, const char* mime, hub::ImageSize size) {
  return wire::Media{mime, {std::string(bytes)}, size.width, size.height};
}

}  // namespace

std::optional<int> exif_orientation(std::string_view bytes) {
  switch (hub::sniff_media_kind(bytes)) {
    case MediaKind::Jpg: return jpeg_orientation(bytes);
    case MediaKind::Png: return png_orientation(bytes);
    case MediaKind::Webp: return webp_orientation(bytes);
    default: return kUpright;
  }
}

// Sends each source pixel to its place in the output. With orientation 6 a 3 by 2 picture becomes
// 2 by 3, and its top left pixel lands at x = 1, y = 0, the top right. Values outside 2 to 8 give
// an unchanged copy.
image::Rgba apply_orientation(const image::Rgba& in, int orientation) {
  if (orientation < 2 || orientation > 8) return in;
  const bool quarter = orientation >= 5;
  const std::uint32_t w = quarter ? in.height : in.width;
  const std::uint32_t h = quarter ? in.width : in.height;
  image::Rgba out{w, h, std::vector<std::uint8_t>(in.pixels.size())};
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      std::uint32_t ox = x, oy = y;
      switch (orientation) {
        case 2: ox = in.width - 1 - x; break;
        case 3:
          ox = in.width - 1 - x;
          oy = in.height - 1 - y;
          break;
        case 4: oy = in.height - 1 - y; break;
        case 5:
          ox = y;
          oy = x;
          break;  // transpose
        case 6:
          ox = in.height - 1 - y;
          oy = x;
          break;  // 90 clockwise
        case 7:
          ox = in.height - 1 - y;
          oy = in.width - 1 - x;
          break;  // transverse
        case 8:
          ox = y;
          oy = in.width - 1 - x;
          break;  // 270 clockwise
      }
      // Widened to size_t before multiplying, so the offset isn't worked out in 32 bits. Rows of
      // the output are w wide, not in.width.
      std::memcpy(out.pixels.data() + (std::size_t{oy} * w + ox) * 4,
                  in.pixels.data() + (std::size_t{y} * in.width + x) * 4, 4);
    }
  }
  return out;
}

std::optional<wire::Media> prepare_inbound_image(std::string_view bytes) {
  const MediaKind kind = hub::sniff_media_kind(bytes);
  if (!hub::is_image_kind(kind)) return std::nullopt;
  const auto size = hub::image_size_from_header(bytes);
  // A header that gives no size isn't refused here; the decoder's own pixel limit then has to
  // judge the picture.
  if (size && !within_limits(size->width, size->height)) return std::nullopt;
  // True only when the size is known, so *size can be read wherever small holds.
  const bool small =
      size && bytes.size() <= kPassThroughBytes && size->width <= kLargestSide && size->height <= kLargestSide;
  if (kind == MediaKind::Png && small) return passed_through(bytes, "image/png", *size);
  // A JPEG is passed through only when it is known to be upright.
  const std::optional<int> orientation = exif_orientation(bytes);
  if (kind == MediaKind::Jpg && small && image::jpeg_header_readable(bytes, kMaxPixels) && orientation == kUpright)
    return passed_through(bytes, "image/jpeg", *size);

  auto decoded = image::decode_image(bytes, kMaxPixels);
  if (!decoded) return std::nullopt;
  image::Rgba picture = std::move(*decoded);
  // Turned before fitting, so the sides compared and reported are those of the picture as seen. An
  // unknown orientation leaves the pixels as they are.
  picture = apply_orientation(picture, orientation.value_or(kUpright));
  const image::Size fitted = image::preview_size(picture.width, picture.height, kLargestSide);
  if (fitted.width != picture.width || fitted.height != picture.height) {
    auto resized = image::resize(picture, fitted, image::Filter::Triangle);
    if (!resized) return std::nullopt;
    picture = std::move(*resized);
  }
  // JPEG has no transparency, so clear areas need a colour.
  const image::Rgb rgb = image::flatten_on_white(picture);
  // Quality drops until the file fits kLargestJpeg; the sides aren't reduced again, and a picture
  // still too large at 50 gives nothing.
  for (int quality : {85, 70, 50}) {
    auto jpeg = image::encode_jpeg(rgb, quality);
    if (!jpeg) return std::nullopt;
    if (jpeg->size() <= kLargestJpeg) return wire::Media{"image/jpeg", {std::move(*jpeg)}, rgb.width, rgb.height};
  }
  return std::nullopt;
}

}  // namespace zqv::gateway
