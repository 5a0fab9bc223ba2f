/*
 * Builds one readable line from a failed reply by joining message, code and metadata with spaces,
 * and falls back to the trimmed body when all three are empty. The result is then cut without
 * splitting a UTF-8 character.
 */
#include "zqv-core/net/service_error.hpp"

#include <vector>

#include "zqv-core/json/writer.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::net {
namespace {

const json::Value* member(const json::Value& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

std::string text_member(const json::Value& value, const char* key) {
  const json::Value* m = member(value, key);
  return m != nullptr && m->is_string() ? m->get<std::string>() : std::string();
}

}  // namespace

std::string cut_with_ellipsis(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // Steps back from a continuation byte: with a two-byte character at bytes 499 and 500 and a
  // limit of 500, the cut falls at 499. The ellipsis comes on top of the limit.
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

std::string service_error_text(const json::Value& reply, std::string_view body, std::size_t limit) {
  const json::Value* error = member(reply, "error");
  const json::Value& e = error != nullptr && error->is_object() ? *error : reply;
  const json::Value* own = member(e, "message");
  std::string message = own != nullptr && own->is_string() ? own->get<std::string>() : text_member(reply, "error");
  std::string metadata;
  if (const json::Value* m = member(e, "metadata"); m != nullptr && m->is_object()) metadata = json::to_compact(*m);
  std::string result;
  // A code that is a number, such as 429, reads as empty text here and is skipped.
  for (const std::string& piece : {message, text_member(e, "code"), metadata}) {
    if (piece.empty()) continue;
    if (!result.empty()) result += ' ';
    result += piece;
  }
  if (result.empty()) result = std::string(text::trim(body));
  return cut_with_ellipsis(result, limit);
}

}  // namespace zqv::net
