/*
 * Turns the bytes of a PNG, JPEG, GIF or WebP into an Rgba. decode_image picks the decoder by the
 * sniffed type; each decoder lets its library parse the header, passes the declared size through
 * size_allowed and only then allocates the pixels. A GIF or animated WebP frame may be smaller
 * than its canvas, so it is copied onto a transparent one at its offset. GifCloser closes the GIF
 * handle on every return, while the other libraries' state is released by hand on the way out.
 * Bytes that don't decode come back as none.
 */
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include "zqv-image/detail/jpeg_error.hpp"
#include "zqv-image/image.hpp"

namespace zqv::image {
namespace {

// The side limits are tested before the product, which therefore can't overflow. 16384 × 16384 is
// exactly kMaxPixels, so `max_pixels` matters only when a caller passes less. Negative ints cast
// to uint64 by the callers turn huge and fail the side limit.
bool size_allowed(std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide && width * height <= max_pixels;
}

Rgba blank(std::uint32_t width, std::uint32_t height) {
  Rgba image;
  image.width = width;
  image.height = height;
  // All zeros is transparent black, so whatever a GIF or WebP frame doesn't cover stays
  // see-through.
  image.pixels.assign(static_cast<std::size_t>(width) * height * 4, 0);
  return image;
}

std::optional<Rgba> decode_png(std::string_view bytes, std::uint64_t max_pixels) {
  png_image png;
  // libpng's simplified API needs the struct zeroed and the version set before its first call.
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size())) return std::nullopt;
  if (!size_allowed(png.width, png.height, max_pixels)) {
    png_image_free(&png);
    return std::nullopt;
  }
  // Set between the two reads: libpng then converts palette, grey and 16-bit pictures to 4 bytes a
  // pixel, which is what blank() allocates.
  png.format = PNG_FORMAT_RGBA;
  Rgba image = blank(png.width, png.height);
  // The row stride of 0 means rows packed without gaps. On success this call also frees libpng's
  // state, so only the failure paths around it call png_image_free.
  if (!png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr)) {
    png_image_free(&png);
    return std::nullopt;
  }
  return image;
}

using detail::jpeg_fail;
using detail::JpegError;
// Stands in for libjpeg's printing of warnings to stderr. Warnings don't fail the decode, so a
// slightly damaged JPEG still gives a picture.
void jpeg_quiet(j_common_ptr, int) {}

// Separate so that no object with a destructor lives across setjmp. With no
// `image` it reads the header alone.
bool decode_jpeg_into(std::string_view bytes, std::uint64_t max_pixels, Rgba* image) {
  jpeg_decompress_struct info;
  JpegError error;
  // The error manager goes in before jpeg_create_decompress, because that call can already report
  // an error.
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpeg_fail;
  error.manager.emit_message = jpeg_quiet;
  // setjmp returns 0 at first; a later libjpeg error lands here again with 1 through jpeg_fail,
  // and the decompressor is released.
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // One exit for two cases: a refused size gives false with or without `image`, and an allowed
  // size with no `image` gives true. The size lives in `info` itself, so it can still be read
  // after the destroy.
  if (!size_allowed(info.image_width, info.image_height, max_pixels) || image == nullptr) {
    jpeg_destroy_decompress(&info);
    return image == nullptr && size_allowed(info.image_width, info.image_height, max_pixels);
  }
  // libjpeg can't turn CMYK or YCCK into RGB, so those come out as CMYK and are converted below.
  // Both output formats take 4 bytes a pixel, so one buffer fits either and the conversion can run
  // in place.
  const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
  info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&info);
  image->width = info.output_width;
  image->height = info.output_height;
  image->pixels.assign(static_cast<std::size_t>(image->width) * image->height * 4, 0);
  // jpeg_read_scanlines advances output_scanline itself, so the row pointer is worked out anew
  // each turn.
  while (info.output_scanline < info.output_height) {
    unsigned char* row = image->pixels.data() + static_cast<std::size_t>(info.output_scanline) * image->width * 4;
    jpeg_read_scanlines(&info, &row, 1);
  }
  if (cmyk) {
    // Adobe's CMYK JPEGs store the channels inverted.
    const bool inverted = info.saw_Adobe_marker;
    for (std::size_t i = 0; i < image->pixels.size(); i += 4) {
      unsigned c = image->pixels[i], m = image->pixels[i + 1], y = image->pixels[i + 2], k = image->pixels[i + 3];
      // From here on 255 means no ink, so each colour is simply scaled by k. Uninverted c = 55 and
      // k = 0 become 200 and 255, and red is 200 * 255 / 255 = 200.
      if (!inverted) {
        c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      }
      image->pixels[i] = static_cast<std::uint8_t>(c * k / 255);
      image->pixels[i + 1] = static_cast<std::uint8_t>(m * k / 255);
      image->pixels[i + 2] = static_cast<std::uint8_t>(y * k / 255);
      // This byte held k until now; as alpha it must be opaque.
      image->pixels[i + 3] = 255;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

// The Rgba lives in this frame, outside the one that longjmp returns to, so its destructor runs
// normally and a half-filled picture is dropped on failure.
std::optional<Rgba> decode_jpeg(std::string_view bytes, std::uint64_t max_pixels) {
  Rgba image;
  if (!decode_jpeg_into(bytes, max_pixels, &image)) return std::nullopt;
  return image;
}

// giflib pulls its input through a callback; this is the reading position it finds in UserData. It
// must outlive the open handle.
struct GifSource {
  std::string_view bytes;
  std::size_t offset = 0;
};

int gif_read(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  // Capped by what is left, so `offset` never passes the end and the subtraction can't wrap. With
  // 10 bytes left and 16 asked for, it returns 10, and 0 after that; giflib takes a short count as
  // a read error.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), source->bytes.size() - source->offset);
  std::memcpy(out, source->bytes.data() + source->offset, n);
  source->offset += n;
  return static_cast<int>(n);
}

// Closes the handle on each early return of decode_gif; it is null when opening failed.
struct GifCloser {
  GifFileType* gif;
  ~GifCloser() {
    int error = 0;
    if (gif != nullptr) DGifCloseFile(gif, &error);
  }
};

// The first frame, drawn where it sits on a transparent canvas of the
// picture's size. Later frames are never read.
std::optional<Rgba> decode_gif(std::string_view bytes, std::uint64_t max_pixels) {
  GifSource source{bytes};
  int error = 0;
  GifCloser gif{DGifOpen(&source, gif_read, &error)};
  if (gif.gif == nullptr || !size_allowed(static_cast<std::uint64_t>(gif.gif->SWidth),
                                          static_cast<std::uint64_t>(gif.gif->SHeight), max_pixels)) {
    return std::nullopt;
  }
  // -1 equals no colour index, so without a transparent colour nothing is skipped below.
  int transparent = -1;
  GifRecordType record;
  // Walks the records up to the first image, which returns from inside the loop. Extensions ahead
  // of it may set `transparent`; reaching the terminator without an image gives none.
  do {
    if (DGifGetRecordType(gif.gif, &record) == GIF_ERROR) return std::nullopt;
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* extension = nullptr;
      if (DGifGetExtension(gif.gif, &code, &extension) == GIF_ERROR) return std::nullopt;
      while (extension != nullptr) {
        // extension[0] is the block's length. In a graphics control block the low bit of byte 1
        // says whether a transparent colour is used, and byte 4 is its index.
        if (code == GRAPHICS_EXT_FUNC_CODE && extension[0] >= 4 && (extension[1] & 1) != 0) {
          transparent = extension[4];
        }
        if (DGifGetExtensionNext(gif.gif, &extension) == GIF_ERROR) return std::nullopt;
      }
    } else if (record == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif.gif) == GIF_ERROR) return std::nullopt;
      const GifImageDesc& desc = gif.gif->Image;
      // The frame declares its own size, apart from the canvas, and `indices` is allocated from
      // it, so it needs its own check.
      if (!size_allowed(static_cast<std::uint64_t>(desc.Width), static_cast<std::uint64_t>(desc.Height), max_pixels)) {
        return std::nullopt;
      }
      // The frame's own palette wins over the shared one; with neither, the indices have no
      // colours.
      const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif.gif->SColorMap;
      if (map == nullptr) return std::nullopt;
      const auto width = static_cast<std::size_t>(desc.Width);
      const auto height = static_cast<std::size_t>(desc.Height);
      std::vector<GifPixelType> indices(width * height);
      if (desc.Interlace) {
        static constexpr int kStart[] = {0, 4, 2, 1};
        static constexpr int kStep[] = {8, 8, 4, 2};
        // Interlaced rows arrive in four passes, and each is written straight to its final place.
        // For height 10 the order is 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9.
        for (int pass = 0; pass < 4; ++pass) {
          for (std::size_t y = static_cast<std::size_t>(kStart[pass]); y < height;
               y += static_cast<std::size_t>(kStep[pass])) {
            if (DGifGetLine(gif.gif, indices.data() + y * width, static_cast<int>(width)) == GIF_ERROR)
              return std::nullopt;
          }
        }
      } else {
        for (std::size_t y = 0; y < height; ++y) {
          if (DGifGetLine(gif.gif, indices.data() + y * width, static_cast<int>(width)) == GIF_ERROR)
            return std::nullopt;
        }
      }
      Rgba image = blank(static_cast<std::uint32_t>(gif.gif->SWidth), static_cast<std::uint32_t>(gif.gif->SHeight));
      for (std::size_t y = 0; y < height; ++y) {
        // Parts of the frame beyond the canvas are clipped: rows end the loop here, columns are
        // skipped below.
        const std::size_t cy = y + static_cast<std::size_t>(desc.Top);
        if (cy >= image.height) break;
        for (std::size_t x = 0; x < width; ++x) {
          const std::size_t cx = x + static_cast<std::size_t>(desc.Left);
          const int index = indices[y * width + x];
          // An index past the palette's end is left transparent like the transparent colour,
          // rather than read out of bounds.
          if (cx >= image.width || index == transparent || index >= map->ColorCount) continue;
          std::uint8_t* p = image.pixels.data() + (cy * image.width + cx) * 4;
          p[0] = map->Colors[index].Red;
          p[1] = map->Colors[index].Green;
          p[2] = map->Colors[index].Blue;
          p[3] = 255;
        }
      }
      return image;
    }
  } while (record != TERMINATE_RECORD_TYPE);
  return std::nullopt;
}

std::optional<Rgba> decode_webp(std::string_view bytes, std::uint64_t max_pixels) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, bytes.size(), &features) != VP8_STATUS_OK) return std::nullopt;
  if (!size_allowed(static_cast<std::uint64_t>(features.width), static_cast<std::uint64_t>(features.height),
                    max_pixels)) {
    return std::nullopt;
  }
  // A still picture is decoded straight into the result; an animation has to go through the
  // demuxer to reach its first frame.
  if (!features.has_animation) {
    Rgba image = blank(static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height));
    const int stride = features.width * 4;
    if (WebPDecodeRGBAInto(data, bytes.size(), image.pixels.data(), image.pixels.size(), stride) == nullptr) {
      return std::nullopt;
    }
    return image;
  }
  // Only points at the caller's bytes, which must stay alive until the demuxer is deleted.
  WebPData whole{data, bytes.size()};
  WebPDemuxer* demux = WebPDemux(&whole);
  if (demux == nullptr) return std::nullopt;
  const auto canvas_width = WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH);
  const auto canvas_height = WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT);
  std::optional<Rgba> result;
  WebPIterator frame;
  // Frames count from 1. The iterator is released only inside this branch, as it is filled only
  // when WebPDemuxGetFrame succeeds.
  if (size_allowed(canvas_width, canvas_height, max_pixels) && WebPDemuxGetFrame(demux, 1, &frame)) {
    if (size_allowed(static_cast<std::uint64_t>(frame.width), static_cast<std::uint64_t>(frame.height), max_pixels)) {
      int width = 0, height = 0;
      std::uint8_t* pixels = WebPDecodeRGBA(frame.fragment.bytes, frame.fragment.size, &width, &height);
      if (pixels != nullptr) {
        Rgba image = blank(canvas_width, canvas_height);
        for (int y = 0; y < height; ++y) {
          const auto cy = static_cast<std::uint32_t>(y + frame.y_offset);
          if (cy >= image.height) break;
          // Columns that fit on the canvas: width 100, offset 90 and a 20-wide frame give min(20,
          // 100 - 90) = 10. The inner min keeps the unsigned subtraction from wrapping.
          const auto columns = std::min<std::uint32_t>(
              static_cast<std::uint32_t>(width),
              image.width - std::min<std::uint32_t>(image.width, static_cast<std::uint32_t>(frame.x_offset)));
          std::memcpy(image.pixels.data() +
                          (static_cast<std::size_t>(cy) * image.width + static_cast<std::size_t>(frame.x_offset)) * 4,
                      pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) * 4,
                      static_cast<std::size_t>(columns) * 4);
        }
        // libwebp allocated this buffer, so its own free function releases it.
        WebPFree(pixels);
        result = std::move(image);
      }
    }
    WebPDemuxReleaseIterator(&frame);
  }
  WebPDemuxDelete(demux);
  return result;
}

}  // namespace

// SVG is recognised by the sniffer but has no decoder here, so it falls through to none.
std::optional<Rgba> decode_image(std::string_view bytes, std::uint64_t max_pixels) {
  const std::optional<std::string_view> mime = sniff_image_mime(bytes);
  if (!mime) return std::nullopt;
  if (*mime == "image/png") return decode_png(bytes, max_pixels);
  if (*mime == "image/jpeg") return decode_jpeg(bytes, max_pixels);
  if (*mime == "image/gif") return decode_gif(bytes, max_pixels);
  if (*mime == "image/webp") return decode_webp(bytes, max_pixels);
  return std::nullopt;
}

// The null `image` stops decode_jpeg_into after the header. The type isn't sniffed first; other
// bytes fail inside libjpeg.
bool jpeg_header_readable(std::string_view bytes, std::uint64_t max_pixels) {
  return decode_jpeg_into(bytes, max_pixels, nullptr);
}

}  // namespace zqv::image
