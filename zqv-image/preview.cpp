#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>
#include <stb/stb_image_resize.h>

#include "zqv-image/image.hpp"
#include "zqv-image/jpeg_error.hpp"

namespace zqv::image {
namespace {

constexpr int kQuality = 80;

using detail::JpegError;
using detail::jpeg_fail;

// The RGB rows as a JPEG; none when the encoder fails. `out` and `size` are
// owned by libjpeg's memory destination until freed here.
bool encode_jpeg(const std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height, std::string& jpeg) {
  jpeg_compress_struct info;
  JpegError error;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    std::free(out);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, kQuality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    auto* row = const_cast<unsigned char*>(rgb.data() + static_cast<std::size_t>(info.next_scanline) * width * 3);
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  jpeg.assign(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return true;
}

std::uint32_t scaled(std::uint32_t side, double ratio) {
  const double value = std::floor(static_cast<double>(side) * ratio + 0.5);
  return value < 1.0 ? 1u : static_cast<std::uint32_t>(value);
}

}  // namespace

Size preview_size(std::uint32_t width, std::uint32_t height, std::uint32_t bound) {
  if (std::max(width, height) <= bound) return {width, height};
  const double ratio = std::min(static_cast<double>(bound) / width, static_cast<double>(bound) / height);
  return {std::min(scaled(width, ratio), bound), std::min(scaled(height, ratio), bound)};
}

std::optional<std::string> make_thumbnail(const Rgba& image, std::uint32_t bound) {
  if (image.width == 0 || image.height == 0 || bound == 0) return std::nullopt;
  const Size size = preview_size(image.width, image.height, bound);
  const std::vector<std::uint8_t>* source = &image.pixels;
  std::vector<std::uint8_t> resized;
  if (size.width != image.width || size.height != image.height) {
    resized.resize(static_cast<std::size_t>(size.width) * size.height * 4);
    // Area averaging; colours weighted by alpha so transparent pixels don't bleed.
    const int ok = stbir_resize_uint8_generic(
        image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height), 0, resized.data(),
        static_cast<int>(size.width), static_cast<int>(size.height), 0, 4, 3, 0, STBIR_EDGE_CLAMP, STBIR_FILTER_BOX,
        STBIR_COLORSPACE_LINEAR, nullptr);
    if (!ok) return std::nullopt;
    source = &resized;
  }
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(size.width) * size.height * 3);
  for (std::size_t i = 0, o = 0; i < source->size(); i += 4, o += 3) {
    const unsigned a = (*source)[i + 3];
    for (std::size_t c = 0; c < 3; ++c) rgb[o + c] = static_cast<std::uint8_t>(((*source)[i + c] * a + 255 * (255 - a)) / 255);
  }
  std::string jpeg;
  if (!encode_jpeg(rgb, size.width, size.height, jpeg)) return std::nullopt;
  return jpeg;
}

std::optional<std::string> thumbnail_from_bytes(std::string_view bytes, std::uint32_t bound) {
  std::optional<Rgba> image = decode_image(bytes);
  if (!image) return std::nullopt;
  return make_thumbnail(*image, bound);
}

}  // namespace zqv::image
