#pragma once
// Pictures in memory: telling a file's type from its first bytes, decoding
// PNG, JPEG, GIF and WebP (the first frame of an animation) into 8-bit RGBA,
// and the JPEG previews shown in chats and on the Images page.
//
// Decoders read the declared size first and refuse a picture beyond
// `kMaxSide` pixels a side or `kMaxPixels` in all before allocating for it,
// so one hostile file can't exhaust memory: such a picture counts as
// undecodable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::image {

inline constexpr std::uint32_t kMaxSide = 16384;
inline constexpr std::uint64_t kMaxPixels = 256ull * 1024 * 1024;

// "image/png", "image/jpeg", "image/gif", "image/webp" or "image/svg+xml"
// from the leading bytes (SVG: text that begins with "<" and holds "<svg"
// within its first 1024 bytes); none for anything else.
std::optional<std::string_view> sniff_image_mime(std::string_view bytes);

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, rows top to bottom
};

// PNG (any bit depth, palette, alpha), JPEG (grey, RGB, CMYK), GIF and WebP,
// whatever the bytes claim to be; none when they don't decode or hold more
// than `max_pixels` pixels.
std::optional<Rgba> decode_image(std::string_view bytes, std::uint64_t max_pixels = kMaxPixels);

// Whether libjpeg reads the JPEG's header and its size is within the limits,
// without decoding the pixels.
bool jpeg_header_readable(std::string_view bytes, std::uint64_t max_pixels = kMaxPixels);

struct Rgb {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3, rows top to bottom
};

// The picture laid over opaque white.
Rgb flatten_on_white(const Rgba& image);

// The JPEG of the picture at `quality` (1 to 100); none when encoding fails.
std::optional<std::string> encode_jpeg(const Rgb& image, int quality);

// The preview's size for a picture of width × height inside bound × bound:
// proportions kept, halves rounded up, at least 1, never enlarged.
struct Size {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const Size&) const = default;
};
Size preview_size(std::uint32_t width, std::uint32_t height, std::uint32_t bound);

// The picture scaled to `size` (alpha-weighted, edges clamped): area
// averaging for previews, a triangle filter for pictures kept at a size a
// person reads; none when the resizer fails.
enum class Filter { Box, Triangle };
std::optional<Rgba> resize(const Rgba& image, Size size, Filter filter);

// The preview: box-filtered down to `preview_size`, flattened onto white and
// encoded as JPEG at quality 80; none when encoding fails.
std::optional<std::string> make_thumbnail(const Rgba& image, std::uint32_t bound);

// make_thumbnail of the decoded bytes; none when they don't decode.
std::optional<std::string> thumbnail_from_bytes(std::string_view bytes, std::uint32_t bound);

}  // namespace zqv::image
