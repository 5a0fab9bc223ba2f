#pragma once
// Pictures that chat users send, made fit for the agent before they travel
// to the hub: a small PNG or a small upright JPEG passes unchanged; any other
// JPEG, PNG, GIF or WebP is decoded, turned upright, scaled to at most 1600
// pixels a side, laid on white and re-encoded as a JPEG of at most 2 MiB.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-hub/protocol/gateway_wire.hpp"
#include "zqv-image/image.hpp"

namespace zqv::gateway {

inline constexpr std::size_t kPassThroughBytes = 524288;
inline constexpr std::uint32_t kLargestSide = 1600;
inline constexpr std::uint32_t kDecoderSideLimit = 16384;
inline constexpr std::uint64_t kDecoderMemoryLimit = 536870912;
inline constexpr std::size_t kLargestJpeg = 2097152;

// The picture as image/png or image/jpeg with its size, or nothing when the
// bytes are no JPEG, PNG, GIF or WebP that can be read and brought under
// the limits.
std::optional<wire::Media> prepare_inbound_image(std::string_view bytes);

// The Exif orientation (1 to 8) a JPEG, PNG or WebP records: 1 when it
// records none (or a value that is no orientation), and for other kinds;
// nothing when its Exif can't be read.
std::optional<int> exif_orientation(std::string_view bytes);

// Turns and mirrors the picture as the Exif orientation says.
image::Rgba apply_orientation(const image::Rgba& picture, int orientation);

}  // namespace zqv::gateway
