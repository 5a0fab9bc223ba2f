/*
 * Recognises a file by the signature in its first bytes and reads image sizes from fixed header
 * positions or, for JPEG, by walking the segments. image_size_from_header sniffs the kind first
 * and then picks the reader for it, so the readers can assume their signature matched. The byte
 * readers do no bounds check; callers compare the length before they read.
 */
#include "zqv-hub/protocol/media_kind.hpp"

#include <array>

namespace zqv::hub {
namespace {

// The cast matters where char is signed: 0xFF would otherwise widen to 0xFFFFFFFF and spoil the
// values built from it.
std::uint32_t byte_at(std::string_view b, std::size_t i) { return static_cast<unsigned char>(b[i]); }
std::uint32_t be16(std::string_view b, std::size_t i) { return byte_at(b, i) << 8 | byte_at(b, i + 1); }
std::uint32_t be32(std::string_view b, std::size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }
std::uint32_t le16(std::string_view b, std::size_t i) { return byte_at(b, i) | byte_at(b, i + 1) << 8; }
std::uint32_t le24(std::string_view b, std::size_t i) { return le16(b, i) | byte_at(b, i + 2) << 16; }
std::uint32_t le32(std::string_view b, std::size_t i) { return le24(b, i) | byte_at(b, i + 3) << 24; }

bool at(std::string_view bytes, std::size_t offset, std::string_view expected) {
  return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
}

// Walks the segments from offset 2, just after the start marker, until a frame header gives the
// size. `p` is at a segment's 0xFF and `i` at its marker code.
std::optional<ImageSize> jpeg_size(std::string_view b) {
  const std::size_t n = b.size();
  std::size_t p = 2;
  while (true) {
    // Also ends the walk when the last segment's length led past the end of the data.
    if (p + 1 >= n || byte_at(b, p) != 0xFF) return std::nullopt;
    std::size_t i = p + 1;
    // A marker may be preceded by any number of 0xFF fill bytes.
    while (byte_at(b, i) == 0xFF) {
      if (++i >= n) return std::nullopt;
    }
    const std::uint32_t m = byte_at(b, i);
    // End of image or start of scan: no frame header came before the picture data.
    if (m == 0xD9 || m == 0xDA) return std::nullopt;
    // These markers stand alone, with no length field to skip by.
    if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {
      p = i + 1;
      continue;
    }
    // The frame headers. C4, C8 and CC lie in the same range but are other segments (C4 holds
    // Huffman tables), so reading a size from them would give nonsense.
    if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
      if (i + 8 > n) return std::nullopt;
      // After the marker come two length bytes and one precision byte, then the height before the
      // width.
      return ImageSize{be16(b, i + 6), be16(b, i + 4)};
    }
    if (i + 3 > n) return std::nullopt;
    const std::uint32_t length = be16(b, i + 1);
    if (length < 2) return std::nullopt;
    // The length counts its own two bytes but not the marker. With the marker code at 3 and a
    // length of 16, the next segment starts at 3 + 1 + 16 = 20.
    p = i + 1 + length;
  }
}

std::optional<ImageSize> webp_size(std::string_view b) {
  const std::size_t n = b.size();
  if (n < 16 || !at(b, 12, "VP8")) return std::nullopt;
  // The fourth character of the first chunk's name tells the extended, lossless and lossy forms
  // apart.
  switch (b[15]) {
    case 'X':
      if (n < 30) return std::nullopt;
      // The canvas sides are stored less one in 24 bits: bytes 7F 07 00 are 1919, so the side is
      // 1920.
      return ImageSize{1 + le24(b, 24), 1 + le24(b, 27)};
    case 'L': {
      if (n < 25 || byte_at(b, 20) != 0x2F) return std::nullopt;
      const std::uint32_t bits = le32(b, 21);
      // Two 14-bit fields packed from the lowest bit up, each stored less one.
      return ImageSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    case ' ':
      if (n < 30 || !at(b, 23, "\x9D\x01\x2A")) return std::nullopt;
      // The top two bits of each field are a scaling hint, not part of the size.
      return ImageSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    default: return std::nullopt;
  }
}

}  // namespace

std::string_view media_extension(MediaKind kind) {
  static constexpr std::array<std::string_view, 10> kExtensions = {"jpg", "png", "gif", "webp", "heic",
                                                                   "ogg", "mp4", "m4a", "pdf",  ""};
  // Indexed by the enum's value, so this array and the one in media_type must keep the order of
  // MediaKind.
  return kExtensions[static_cast<std::size_t>(kind)];
}

std::string_view media_type(MediaKind kind) {
  static constexpr std::array<std::string_view, 10> kTypes = {
      "image/jpeg", "image/png", "image/gif", "image/webp",      "image/heif",
      "audio/ogg",  "video/mp4", "audio/mp4", "application/pdf", "application/octet-stream"};
  return kTypes[static_cast<std::size_t>(kind)];
}

MediaKind sniff_media_kind(std::string_view b) {
  const std::size_t n = b.size();
  if (n < 3) return MediaKind::Unknown;
  if (at(b, 0, "\xFF\xD8\xFF")) return MediaKind::Jpg;
  if (at(b, 0, "\x89PNG\r\n\x1A\n")) return MediaKind::Png;
  if (at(b, 0, "GIF87a") || at(b, 0, "GIF89a")) return MediaKind::Gif;
  if (n >= 12 && at(b, 0, "RIFF") && at(b, 8, "WEBP")) return MediaKind::Webp;
  if (n >= 8 && at(b, 4, "ftyp")) {
    // The brand is cut off, so the general kind for this container is given.
    if (n < 12) return MediaKind::Mp4;
    const std::string_view brand = b.substr(8, 4);
    if (brand == "M4A " || brand == "M4B ") return MediaKind::M4a;
    static constexpr std::array<std::string_view, 10> kHeif = {"avif", "avis", "hevc", "hevx", "heic",
                                                               "heim", "heis", "heix", "mif1", "msf1"};
    for (auto heif : kHeif)
      if (brand == heif) return MediaKind::Heic;
    // An unlisted brand counts as video.
    return MediaKind::Mp4;
  }
  if (at(b, 0, "OggS")) return MediaKind::Ogg;
  if (at(b, 0, "%PDF-")) return MediaKind::Pdf;
  return MediaKind::Unknown;
}

std::optional<ImageSize> image_size_from_header(std::string_view b) {
  std::optional<ImageSize> size;
  switch (sniff_media_kind(b)) {
    case MediaKind::Jpg: size = jpeg_size(b); break;
    case MediaKind::Png:
      if (b.size() >= 24 && at(b, 12, "IHDR")) size = ImageSize{be32(b, 16), be32(b, 20)};
      break;
    case MediaKind::Gif:
      if (b.size() >= 10) size = ImageSize{le16(b, 6), le16(b, 8)};
      break;
    case MediaKind::Webp: size = webp_size(b); break;
    // Other kinds leave the size empty, HEIC included, though it is an image.
    default: break;
  }
  // A JPEG, for one, may carry a height of 0 in its frame header.
  if (size && (size->width == 0 || size->height == 0)) return std::nullopt;
  return size;
}

}  // namespace zqv::hub
