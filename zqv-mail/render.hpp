#pragma once
// Mail HTML made safe for display, and as plain text. The body choice picks
// a message's plain text and its HTML; the renderer cleans the HTML against
// allow lists (no scripts, handlers, forms, remote style sheets or remote
// loads), inlines the message's own style sheets, embeds its inline images
// as "data:" addresses and holds back remote images until asked.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zqv-mail/mime.hpp"

namespace zqv::mail {

struct MessageBody {
  std::string text;
  std::optional<std::string> html;  // as the message carries it, not yet safe
};

struct RenderedMail {
  std::string text;
  std::optional<std::string> html;         // safe, remote images removed
  std::optional<std::string> remote_html;  // safe, remote images kept; only when some were held back
  std::uint64_t blocked_images = 0;
};

// Normalised Content-ID -> "data:image/...;base64,..." address.
using InlineImages = std::map<std::string, std::string, std::less<>>;

inline constexpr std::size_t kMaxRenderedHtml = 2000000;

// A Content-ID trimmed, without its angle brackets, in ASCII small letters.
std::string normalize_content_id(std::string_view id);

MessageBody choose_body(const ParsedMessage& message);
bool looks_like_html(std::string_view text);
bool html_nesting_too_deep(std::string_view html);
InlineImages inline_images(const ParsedMessage& message);
bool css_declaration_allowed(std::string_view declaration);
// The safe fragment and the number of remote images held back; absent when
// the HTML nests too deeply or can't be cleaned.
std::optional<std::pair<std::string, std::uint64_t>> sanitize_mail_html(std::string_view html, bool allow_remote,
                                                                        const InlineImages& images);
RenderedMail render_mail_body(const ParsedMessage& message);
std::optional<RenderedMail> render_fetched_message(std::string_view raw);

// Plain text of mail HTML, lines wrapped at 100 columns. Input over
// 2,000,000 bytes, or nested too deeply to parse, is read without its tree,
// by its tags and character references alone.
std::string html_to_text(std::string_view html);

}  // namespace zqv::mail
