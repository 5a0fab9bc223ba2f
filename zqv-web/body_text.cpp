/*
 * Picks one charset for a fetched body and decodes the bytes with it. A charset label in the
 * Content-Type decides first, and the document's own start is searched only when the header gives
 * none. A byte order mark then replaces either choice.
 */
#include "zqv-web/detail/body_text.hpp"

#include <optional>

#include "zqv-core/text/charset.hpp"
#include "zqv-core/text/encoding_label.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-web/detail/ascii.hpp"

namespace zqv::web {
namespace {

constexpr std::size_t kHeadScan = 4096;

// Some piece after the media type that begins "charset=" exactly (lower case).
std::optional<std::string> header_label(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    const std::size_t next = content_type.find(';', pos + 1);
    // Trimming lets the piece after "; " match: `text/html; charset="utf-8"` yields `
    // charset="utf-8"`, then `utf-8` once the quotes are gone.
    std::string_view piece = text::trim(
        content_type.substr(pos + 1, next == std::string_view::npos ? std::string_view::npos : next - pos - 1));
    if (piece.starts_with("charset=")) {
      piece.remove_prefix(8);
      while (!piece.empty() && piece.front() == '"') piece.remove_prefix(1);
      while (!piece.empty() && piece.back() == '"') piece.remove_suffix(1);
      return std::string(piece);
    }
    pos = next;
  }
  return std::nullopt;
}

std::string head_encoding(std::string_view body) {
  // A provisional UTF-8 decode is enough here, since the marker and the label characters accepted
  // below are ASCII.
  const std::string head = ascii_lower(text::decode_charset(body.substr(0, kHeadScan), "UTF-8"));
  std::size_t at = head.find("charset=");
  if (at == std::string::npos) return "UTF-8";
  at += 8;
  while (at < head.size() && (head[at] == '\'' || head[at] == '"')) ++at;
  // The label runs to the first other character, so `<meta charset="Shift_JIS">` gives
  // `shift_jis`, ending at the quote.
  std::size_t end = at;
  const auto label_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  };
  while (end < head.size() && label_char(head[end])) ++end;
  return text::encoding_for_label(head.substr(at, end - at)).value_or("UTF-8");
}

}  // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  std::string encoding;
  // A header label that isn't recognised means UTF-8; the document's start is not searched then.
  if (const std::optional<std::string> label = header_label(content_type))
    encoding = text::encoding_for_label(*label).value_or("UTF-8");
  else encoding = head_encoding(body);
  if (body.starts_with("\xEF\xBB\xBF")) {
    encoding = "UTF-8";
    // The mark is removed so that it doesn't reach the text as a character.
    body.remove_prefix(3);
  } else if (body.starts_with("\xFF\xFE")) {
    encoding = "UTF-16LE";
    body.remove_prefix(2);
  } else if (body.starts_with("\xFE\xFF")) {
    encoding = "UTF-16BE";
    body.remove_prefix(2);
  }
  return text::decode_charset(body, encoding);
}

}  // namespace zqv::web
