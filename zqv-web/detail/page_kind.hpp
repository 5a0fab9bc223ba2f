#pragma once
// Whether a fetched page is a bot wall, and whether it builds its content
// with scripts and should be opened again in the page renderer. A pure
// function of the HTML, the HTTP status and the length of the text that
// extraction got from it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zqv::web {

struct RenderNeed {
  bool need = false;
  std::optional<std::string> wall;  // "cloudflare_challenge"..., or "http_403"
};

RenderNeed needs_renderer(std::string_view html, std::uint16_t status, std::uint64_t text_chars);

// The words of the page outside scripts, styles, comments, noscript blocks
// and tags: the sum of their UTF-8 lengths plus one each.
std::uint64_t visible_text_length(std::string_view html);

}  // namespace zqv::web
