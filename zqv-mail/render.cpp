/*
 * Turns a parsed message into display text plus, where possible, cleaned HTML. The body choice
 * runs first and its text is kept whatever happens next, so each later failure leaves a plain-text
 * result. Inline images are gathered before cleaning because the sanitizer takes them as a map
 * keyed by normalised Content-ID.
 */
#include "zqv-mail/render.hpp"

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::mail {

namespace {

// Both limits count raw bytes, before base64 adds a third: 1,500,000 bytes become 2,000,000
// characters.
constexpr std::size_t kMaxImage = 1500000;
constexpr std::size_t kMaxImages = 6000000;

bool blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

std::string normalize_content_id(std::string_view id) {
  std::string_view v = text::trim(id);
  while (!v.empty() && v.front() == '<') v.remove_prefix(1);
  while (!v.empty() && v.back() == '>') v.remove_suffix(1);
  std::string out(v);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

MessageBody choose_body(const ParsedMessage& message) {
  const MimePart* plain_part = nullptr;
  const MimePart* html_part = nullptr;
  // The first non-attachment part of each type wins, even if it is blank or has no text; later
  // ones are not tried.
  for (const MimePart& p : message.parts) {
    if (p.attachment) continue;
    if (!plain_part && p.is("text/plain")) plain_part = &p;
    if (!html_part && p.is("text/html")) html_part = &p;
  }
  // Bodies can be megabytes: looked at in place, copied only into the result.
  const std::string* plain = plain_part && plain_part->text ? &*plain_part->text : nullptr;
  const auto first_body = [&] {
    const std::string* first = message.first_text_body();
    return first ? *first : std::string();
  };

  if (html_part && html_part->text && !blank(*html_part->text)) {
    const std::string& html = *html_part->text;
    // A plain part that is blank or itself looks like HTML is passed over, and the text is derived
    // from the HTML part.
    if (plain && !blank(*plain) && !looks_like_html(*plain)) return {*plain, html};
    return {html_to_text(html), html};
  }
  if (plain) {
    if (looks_like_html(*plain)) return {html_to_text(*plain), *plain};
    return {*plain, std::nullopt};
  }
  return {first_body(), std::nullopt};
}

InlineImages inline_images(const ParsedMessage& message) {
  InlineImages images;
  std::size_t total = 0;
  for (const MimePart& p : message.parts) {
    if (!p.content_id) continue;
    std::string_view kind;
    if (p.is("image/png")) {
      kind = "png";
    } else if (p.is("image/jpeg") || p.is("image/jpg")) {
      kind = "jpeg";
    } else if (p.is("image/gif")) {
      kind = "gif";
    } else if (p.is("image/webp")) {
      kind = "webp";
    } else {
      continue;
    }
    // A skipped image adds nothing to the total, so a smaller one later may still fit. Four images
    // of 1,500,000 bytes exactly fill the 6,000,000.
    if (p.bytes.empty() || p.bytes.size() > kMaxImage || total + p.bytes.size() > kMaxImages) continue;
    total += p.bytes.size();
    // With duplicate IDs the last image wins, though each has counted towards the total.
    images[normalize_content_id(*p.content_id)] =
        "data:image/" + std::string(kind) + ";base64," + crypto::base64_encode(p.bytes);
  }
  return images;
}

RenderedMail render_mail_body(const ParsedMessage& message) {
  MessageBody body = choose_body(message);
  RenderedMail out;
  out.text = std::move(body.text);
  // The size test comes first, so oversized HTML is never scanned for nesting.
  if (!body.html || body.html->size() > kMaxRenderedHtml || html_nesting_too_deep(*body.html)) return out;
  const InlineImages images = inline_images(message);
  auto first = sanitize_mail_html(*body.html, false, images);
  if (!first) return out;
  out.html = std::move(first->first);
  out.blocked_images = first->second;
  // If this second pass fails, the count stays set while remote_html is absent.
  if (out.blocked_images > 0) {
    if (auto second = sanitize_mail_html(*body.html, true, images)) out.remote_html = std::move(second->first);
  }
  return out;
}

std::optional<RenderedMail> render_fetched_message(std::string_view raw) {
  auto message = parse_message(raw);
  if (!message) return std::nullopt;
  return render_mail_body(*message);
}

}  // namespace zqv::mail
