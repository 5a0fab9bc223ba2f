#include "zqv-gateway/media.hpp"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <stb/stb_image_resize.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include "zqv-hub/protocol/media_kind.hpp"

namespace zqv::gateway {
namespace {

using hub::MediaKind;

std::uint32_t be16(std::string_view b, std::size_t i) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[i])) << 8 | static_cast<unsigned char>(b[i + 1]);
}

// Within the decoder limits, judged before any decoder runs.
bool within_limits(std::uint64_t width, std::uint64_t height) {
  return width > 0 && height > 0 && width <= kDecoderSideLimit && height <= kDecoderSideLimit &&
         width * height * 4 <= kDecoderMemoryLimit;
}

// ---- JPEG, through libjpeg; its errors jump back here ----

struct JpegError {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

void jpeg_error_exit(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpeg_quiet(j_common_ptr, int) {}
void jpeg_quiet_output(j_common_ptr) {}

void quiet_errors(JpegError& error) {
  jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_error_exit;
  error.manager.emit_message = jpeg_quiet;
  error.manager.output_message = jpeg_quiet_output;
}

// Reads the header only: the decoder would open.
bool jpeg_header_ok(std::string_view bytes) {
  jpeg_decompress_struct info{};
  JpegError error;
  quiet_errors(error);
  info.err = &error.manager;
  volatile bool ok = false;  // read after a possible longjmp
  if (setjmp(error.jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    ok = jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && within_limits(info.image_width, info.image_height);
  }
  jpeg_destroy_decompress(&info);
  return ok;
}

std::optional<Picture> decode_jpeg(std::string_view bytes) {
  jpeg_decompress_struct info{};
  JpegError error;
  quiet_errors(error);
  info.err = &error.manager;
  Picture picture;
  volatile bool ok = false;  // read after a possible longjmp
  if (setjmp(error.jump) == 0) {
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK && within_limits(info.image_width, info.image_height)) {
      info.out_color_space = JCS_RGB;
      jpeg_start_decompress(&info);
      picture.width = info.output_width;
      picture.height = info.output_height;
      picture.channels = 3;
      picture.pixels.resize(std::size_t{picture.width} * picture.height * 3);
      while (info.output_scanline < info.output_height) {
        auto* row = reinterpret_cast<JSAMPLE*>(picture.pixels.data() + std::size_t{info.output_scanline} * picture.width * 3);
        jpeg_read_scanlines(&info, &row, 1);
      }
      jpeg_finish_decompress(&info);
      ok = true;
    }
  }
  jpeg_destroy_decompress(&info);
  if (!ok) return std::nullopt;
  return picture;
}

std::optional<std::string> encode_jpeg(const Picture& rgb, int quality) {
  jpeg_compress_struct info{};
  JpegError error;
  quiet_errors(error);
  info.err = &error.manager;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  volatile bool ok = false;  // read after a possible longjmp
  if (setjmp(error.jump) == 0) {
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = rgb.width;
    info.image_height = rgb.height;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      auto* row = const_cast<JSAMPLE*>(
          reinterpret_cast<const JSAMPLE*>(rgb.pixels.data() + std::size_t{info.next_scanline} * rgb.width * 3));
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    ok = true;
  }
  jpeg_destroy_compress(&info);
  std::optional<std::string> out;
  if (ok && buffer) out.emplace(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return out;
}

// ---- PNG, through libpng's simplified reader (any layout to 8-bit RGBA) ----

std::optional<Picture> decode_png(std::string_view bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  if (!within_limits(image.width, image.height)) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  Picture picture{image.width, image.height, 4, std::string(PNG_IMAGE_SIZE(image), '\0')};
  if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

// ---- GIF, through giflib: the first frame on its canvas ----

struct GifSource {
  std::string_view bytes;
  std::size_t at = 0;
};

int gif_read(GifFileType* file, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(file->UserData);
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

std::optional<Picture> decode_gif(std::string_view bytes) {
  GifSource source{bytes};
  int error = 0;
  std::unique_ptr<GifFileType, void (*)(GifFileType*)> file(DGifOpen(&source, gif_read, &error), [](GifFileType* f) {
    int ignored = 0;
    DGifCloseFile(f, &ignored);
  });
  if (!file) return std::nullopt;
  if (!within_limits(static_cast<std::uint64_t>(file->SWidth), static_cast<std::uint64_t>(file->SHeight)))
    return std::nullopt;
  if (DGifSlurp(file.get()) != GIF_OK || file->ImageCount < 1) return std::nullopt;
  const SavedImage& frame = file->SavedImages[0];
  const ColorMapObject* colors = frame.ImageDesc.ColorMap ? frame.ImageDesc.ColorMap : file->SColorMap;
  if (!colors) return std::nullopt;
  GraphicsControlBlock control{};
  control.TransparentColor = NO_TRANSPARENT_COLOR;
  DGifSavedExtensionToGCB(file.get(), 0, &control);

  Picture picture{static_cast<std::uint32_t>(file->SWidth), static_cast<std::uint32_t>(file->SHeight), 4, {}};
  picture.pixels.assign(std::size_t{picture.width} * picture.height * 4, '\0');
  const auto& d = frame.ImageDesc;
  for (int y = 0; y < d.Height; ++y) {
    for (int x = 0; x < d.Width; ++x) {
      const int cx = d.Left + x;
      const int cy = d.Top + y;
      if (cx < 0 || cy < 0 || cx >= file->SWidth || cy >= file->SHeight) continue;
      const int index = frame.RasterBits[static_cast<std::size_t>(y) * d.Width + x];
      if (index == control.TransparentColor || index >= colors->ColorCount) continue;
      const GifColorType& c = colors->Colors[index];
      char* px = picture.pixels.data() + (static_cast<std::size_t>(cy) * picture.width + cx) * 4;
      px[0] = static_cast<char>(c.Red);
      px[1] = static_cast<char>(c.Green);
      px[2] = static_cast<char>(c.Blue);
      px[3] = static_cast<char>(255);
    }
  }
  return picture;
}

// ---- WebP: a still picture, or the first frame of an animation ----

std::optional<Picture> decode_webp(std::string_view bytes) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(data, bytes.size(), &width, &height) ||
      !within_limits(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)))
    return std::nullopt;
  Picture picture{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), 4, {}};
  picture.pixels.resize(std::size_t{picture.width} * picture.height * 4);
  auto* out = reinterpret_cast<std::uint8_t*>(picture.pixels.data());
  if (WebPDecodeRGBAInto(data, bytes.size(), out, picture.pixels.size(), width * 4)) return picture;

  WebPData whole{data, bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return std::nullopt;
  options.color_mode = MODE_RGBA;
  std::unique_ptr<WebPAnimDecoder, void (*)(WebPAnimDecoder*)> decoder(WebPAnimDecoderNew(&whole, &options),
                                                                       WebPAnimDecoderDelete);
  WebPAnimInfo info;
  if (!decoder || !WebPAnimDecoderGetInfo(decoder.get(), &info) || !within_limits(info.canvas_width, info.canvas_height))
    return std::nullopt;
  std::uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(decoder.get(), &frame, &timestamp)) return std::nullopt;
  picture.width = info.canvas_width;
  picture.height = info.canvas_height;
  picture.pixels.assign(reinterpret_cast<const char*>(frame), std::size_t{picture.width} * picture.height * 4);
  return picture;
}

std::optional<Picture> decode(std::string_view bytes, MediaKind kind) {
  switch (kind) {
    case MediaKind::Jpg: return decode_jpeg(bytes);
    case MediaKind::Png: return decode_png(bytes);
    case MediaKind::Gif: return decode_gif(bytes);
    case MediaKind::Webp: return decode_webp(bytes);
    default: return std::nullopt;
  }
}

Picture resized(const Picture& picture, std::uint32_t width, std::uint32_t height) {
  Picture out{width, height, picture.channels, std::string(std::size_t{width} * height * picture.channels, '\0')};
  stbir_resize_uint8_generic(reinterpret_cast<const unsigned char*>(picture.pixels.data()),
                             static_cast<int>(picture.width), static_cast<int>(picture.height), 0,
                             reinterpret_cast<unsigned char*>(out.pixels.data()), static_cast<int>(width),
                             static_cast<int>(height), 0, picture.channels,
                             picture.channels == 4 ? 3 : STBIR_ALPHA_CHANNEL_NONE, 0, STBIR_EDGE_CLAMP,
                             STBIR_FILTER_TRIANGLE, STBIR_COLORSPACE_LINEAR, nullptr);
  return out;
}

wire::Media passed_through(std::string_view bytes, const char* mime, hub::ImageSize size) {
  return wire::Media{mime, {std::string(bytes)}, size.width, size.height};
}

}  // namespace

std::optional<int> jpeg_exif_orientation(std::string_view b) {
  // Walk the segments to the first APP1 "Exif" and read tag 0x0112 of IFD0.
  std::size_t p = 2;
  while (p + 4 <= b.size() && static_cast<unsigned char>(b[p]) == 0xFF) {
    const unsigned marker = static_cast<unsigned char>(b[p + 1]);
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;
    const std::size_t length = be16(b, p + 2);
    if (length < 2 || p + 2 + length > b.size()) return std::nullopt;
    const std::string_view segment = b.substr(p + 4, length - 2);
    p += 2 + length;
    if (marker != 0xE1 || !segment.starts_with(std::string_view("Exif\0\0", 6))) continue;
    const std::string_view tiff = segment.substr(6);
    if (tiff.size() < 8) return std::nullopt;
    const bool little = tiff.starts_with("II");
    if (!little && !tiff.starts_with("MM")) return std::nullopt;
    auto u16 = [&](std::size_t i) -> std::uint32_t {
      const auto lo = static_cast<unsigned char>(tiff[i]), hi = static_cast<unsigned char>(tiff[i + 1]);
      return little ? (hi << 8 | lo) : (lo << 8 | hi);
    };
    auto u32 = [&](std::size_t i) -> std::uint32_t {
      return little ? (u16(i + 2) << 16 | u16(i)) : (u16(i) << 16 | u16(i + 2));
    };
    const std::size_t ifd = u32(4);
    if (ifd + 2 > tiff.size()) return std::nullopt;
    const std::size_t count = u16(ifd);
    for (std::size_t e = 0; e < count; ++e) {
      const std::size_t entry = ifd + 2 + e * 12;
      if (entry + 12 > tiff.size()) return std::nullopt;
      if (u16(entry) != 0x0112) continue;
      const std::uint32_t value = u16(entry + 8);
      if (u16(entry + 2) != 3 || value < 1 || value > 8) return std::nullopt;
      return static_cast<int>(value);
    }
    return std::nullopt;
  }
  return std::nullopt;
}

Picture apply_orientation(const Picture& in, int orientation) {
  if (orientation < 2 || orientation > 8) return in;
  const bool quarter = orientation >= 5;
  const std::uint32_t w = quarter ? in.height : in.width;
  const std::uint32_t h = quarter ? in.width : in.height;
  Picture out{w, h, in.channels, std::string(in.pixels.size(), '\0')};
  const std::size_t c = static_cast<std::size_t>(in.channels);
  for (std::uint32_t y = 0; y < in.height; ++y) {
    for (std::uint32_t x = 0; x < in.width; ++x) {
      std::uint32_t ox = x, oy = y;
      switch (orientation) {
        case 2: ox = in.width - 1 - x; break;
        case 3: ox = in.width - 1 - x; oy = in.height - 1 - y; break;
        case 4: oy = in.height - 1 - y; break;
        case 5: ox = y; oy = x; break;                                    // transpose
        case 6: ox = in.height - 1 - y; oy = x; break;                    // 90 clockwise
        case 7: ox = in.height - 1 - y; oy = in.width - 1 - x; break;     // transverse
        case 8: ox = y; oy = in.width - 1 - x; break;                     // 270 clockwise
      }
      std::memcpy(out.pixels.data() + (std::size_t{oy} * w + ox) * c, in.pixels.data() + (std::size_t{y} * in.width + x) * c, c);
    }
  }
  return out;
}

Picture flatten_on_white(const Picture& in) {
  if (in.channels == 3) return in;
  Picture out{in.width, in.height, 3, std::string(std::size_t{in.width} * in.height * 3, '\0')};
  for (std::size_t i = 0, n = std::size_t{in.width} * in.height; i < n; ++i) {
    const auto* px = reinterpret_cast<const unsigned char*>(in.pixels.data() + i * 4);
    const unsigned a = px[3];
    for (int k = 0; k < 3; ++k) out.pixels[i * 3 + k] = static_cast<char>((px[k] * a + 255 * (255 - a)) / 255);
  }
  return out;
}

std::pair<std::uint32_t, std::uint32_t> fitted_size(std::uint32_t width, std::uint32_t height) {
  if (width <= kLargestSide && height <= kLargestSide) return {width, height};
  const double f = std::min(double(kLargestSide) / width, double(kLargestSide) / height);
  auto side = [&](std::uint32_t v) { return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(v * f))); };
  return {side(width), side(height)};
}

std::optional<wire::Media> prepare_inbound_image(std::string_view bytes) {
  const MediaKind kind = hub::sniff_media_kind(bytes);
  if (!hub::is_image_kind(kind)) return std::nullopt;
  const auto size = hub::image_size_from_header(bytes);
  if (size && !within_limits(size->width, size->height)) return std::nullopt;
  const bool small = size && bytes.size() <= kPassThroughBytes && size->width <= kLargestSide &&
                     size->height <= kLargestSide;
  if (kind == MediaKind::Png && small) return passed_through(bytes, "image/png", *size);
  if (kind == MediaKind::Jpg && small && jpeg_header_ok(bytes) && jpeg_exif_orientation(bytes).value_or(1) == 1)
    return passed_through(bytes, "image/jpeg", *size);

  auto decoded = decode(bytes, kind);
  if (!decoded) return std::nullopt;
  Picture picture = std::move(*decoded);
  if (kind == MediaKind::Jpg) picture = apply_orientation(picture, jpeg_exif_orientation(bytes).value_or(1));
  const auto [width, height] = fitted_size(picture.width, picture.height);
  if (width != picture.width || height != picture.height) picture = resized(picture, width, height);
  const Picture rgb = flatten_on_white(picture);
  for (int quality : {85, 70, 50}) {
    auto jpeg = encode_jpeg(rgb, quality);
    if (!jpeg) return std::nullopt;
    if (jpeg->size() <= kLargestJpeg) return wire::Media{"image/jpeg", {std::move(*jpeg)}, rgb.width, rgb.height};
  }
  return std::nullopt;
}

}  // namespace zqv::gateway
