/*
 * Tells a picture's type from its leading bytes, trying the fixed signatures first and the SVG
 * test, which copies and scans text, last.
 */
#include <algorithm>

#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-image/image.hpp"

namespace zqv::image {
namespace {

bool starts_with_bytes(std::string_view bytes, std::string_view prefix) { return bytes.starts_with(prefix); }

bool is_svg_text(std::string_view bytes) {
  std::string text = text::to_valid_utf8(bytes.substr(0, 1024));
  // Lowers ASCII letters only, so "<SVG" is found too.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  std::string_view rest = text;
  while (rest.starts_with("\xEF\xBB\xBF")) rest.remove_prefix(3);
  rest = text::trim_start(rest);
  // "<svg" needn't come first: an XML declaration or a comment may precede it.
  return rest.starts_with("<") && rest.find("<svg") != std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> sniff_image_mime(std::string_view bytes) {
  if (starts_with_bytes(bytes, "\x89PNG")) return "image/png";
  if (starts_with_bytes(bytes, "\xFF\xD8\xFF")) return "image/jpeg";
  if (starts_with_bytes(bytes, "GIF8")) return "image/gif";
  // RIFF is a container other formats share, so the tag at byte 8 decides; the four bytes between
  // hold a size.
  if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  if (is_svg_text(bytes)) return "image/svg+xml";
  return std::nullopt;
}

}  // namespace zqv::image
