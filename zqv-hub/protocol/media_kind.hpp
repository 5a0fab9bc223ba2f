#pragma once
// What a file is, judged from its first bytes, and an image's size read from
// its header without decoding it. Files from chats and images the agent made
// carry media types nobody checked; these look at the bytes instead. Both
// read only inside the given bytes and never fail.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zqv::hub {

// The order is an index: the four image kinds come first.
enum class MediaKind : std::uint8_t { Jpg, Png, Gif, Webp, Heic, Ogg, Mp4, M4a, Pdf, Unknown };

// True for jpg, png, gif and webp: the images the agent may see.
inline bool is_image_kind(MediaKind kind) { return static_cast<std::uint8_t>(kind) < 4; }

// "jpg", "png", "gif", "webp", "heic", "ogg", "mp4", "m4a", "pdf"; empty for unknown.
std::string_view media_extension(MediaKind kind);
// "image/jpeg" ... "application/pdf"; "application/octet-stream" for unknown.
std::string_view media_type(MediaKind kind);

MediaKind sniff_media_kind(std::string_view bytes);

struct ImageSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ImageSize&) const = default;
};

// The width and height of a JPEG, PNG, GIF or WebP from its header; nothing
// for other kinds, a header cut short or malformed, or a zero side.
std::optional<ImageSize> image_size_from_header(std::string_view bytes);

}  // namespace zqv::hub
