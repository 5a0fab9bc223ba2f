/*
 * Makes JPEG previews: thumbnail_from_bytes decodes, and make_thumbnail works out the size,
 * shrinks, lays the picture over white and encodes it. The order matters: JPEG has no alpha, so
 * flattening comes before encoding, and resizing comes before flattening, while alpha is still
 * there to weight the colours. A failing step's none is passed up to the caller.
 */
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <stb/stb_image_resize.h>

#include "zqv-image/detail/jpeg_error.hpp"
#include "zqv-image/image.hpp"

namespace zqv::image {
namespace {

constexpr int kQuality = 80;

using detail::jpeg_fail;
using detail::JpegError;
// Adding 0.5 before floor rounds halves up. A 1000 × 1 picture at ratio 0.1 would get height
// floor(0.6) = 0, so the result is raised to 1.
std::uint32_t scaled(std::uint32_t side, double ratio) {
  const double value = std::floor(static_cast<double>(side) * ratio + 0.5);
  return value < 1.0 ? 1u : static_cast<std::uint32_t>(value);
}

}  // namespace

std::optional<std::string> encode_jpeg(const Rgb& image, int quality) {
  if (image.width == 0 || image.height == 0) return std::nullopt;
  jpeg_compress_struct info;
  JpegError error;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(out);
    return std::nullopt;
  }
  jpeg_create_compress(&info);
  // libjpeg allocates the output with malloc and grows it as needed; `out` and `size` are final
  // only after jpeg_finish_compress, and the buffer is the caller's to free.
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = image.width;
  info.image_height = image.height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Reads in_color_space, so that is set first; it also resets the quality, so jpeg_set_quality
  // follows.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    // libjpeg's signature wants non-const rows, though it only reads them.
    auto* row = const_cast<unsigned char*>(image.pixels.data() +
                                           static_cast<std::size_t>(info.next_scanline) * image.width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  std::string jpeg(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return jpeg;
}

Rgb flatten_on_white(const Rgba& image) {
  Rgb rgb{image.width, image.height,
          std::vector<std::uint8_t>(static_cast<std::size_t>(image.width) * image.height * 3)};
  for (std::size_t i = 0, o = 0; i + 3 < image.pixels.size(); i += 4, o += 3) {
    const unsigned a = image.pixels[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      // Alpha 0 gives 255 and alpha 255 keeps the colour; black at alpha 128 gives 255 * 127 / 255
      // = 127.
      rgb.pixels[o + c] = static_cast<std::uint8_t>((image.pixels[i + c] * a + 255 * (255 - a)) / 255);
    }
  }
  return rgb;
}

std::optional<Rgba> resize(const Rgba& image, Size size, Filter filter) {
  Rgba out{size.width, size.height, std::vector<std::uint8_t>(static_cast<std::size_t>(size.width) * size.height * 4)};
  // Colours weighted by alpha so transparent pixels don't bleed.
  const int ok = stbir_resize_uint8_generic(
      image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0, out.pixels.data(),
      static_cast<int>(size.width), static_cast<int>(size.height), 0, 4, 3, 0, STBIR_EDGE_CLAMP,
      filter == Filter::Box ? STBIR_FILTER_BOX : STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  if (!ok) return std::nullopt;
  return out;
}

Size preview_size(std::uint32_t width, std::uint32_t height, std::uint32_t bound) {
  if (std::max(width, height) <= bound) return {width, height};
  // The smaller ratio makes both sides fit: 4000 × 3000 within 400 takes min(0.1, 0.133) and gives
  // 400 × 300.
  const double ratio = std::min(static_cast<double>(bound) / width, static_cast<double>(bound) / height);
  return {std::min(scaled(width, ratio), bound), std::min(scaled(height, ratio), bound)};
}

std::optional<std::string> make_thumbnail(const Rgba& image, std::uint32_t bound) {
  // A bound of 0 has to stop here, as preview_size would cap both sides to 0.
  if (image.width == 0 || image.height == 0 || bound == 0) return std::nullopt;
  const Size size = preview_size(image.width, image.height, bound);
  // A picture that already fits skips the resizer and is only flattened and encoded.
  if (size.width == image.width && size.height == image.height) return encode_jpeg(flatten_on_white(image), kQuality);
  auto resized = resize(image, size, Filter::Box);
  if (!resized) return std::nullopt;
  return encode_jpeg(flatten_on_white(*resized), kQuality);
}

std::optional<std::string> thumbnail_from_bytes(std::string_view bytes, std::uint32_t bound) {
  std::optional<Rgba> image = decode_image(bytes);
  if (!image) return std::nullopt;
  return make_thumbnail(*image, bound);
}

}  // namespace zqv::image
