/*
 * Supplies the path and headers for a request to an upstream, and hands the bytes of its reply to
 * the translator for its dialect. That translator is chosen once, in new_reply_translator, and
 * kept in a variant; the methods of ReplyTranslator pass their call to whichever one it holds.
 * Bytes go in by push or push_events as they arrive, and finish or finish_events closes the reply.
 */
#include "codex-responses-shim/dialect/dialect.hpp"

#include "zqv-core/text/unicode.hpp"

namespace zqv::shim {
namespace {

// A key that can stand in a header: trimmed, not empty, visible ASCII or tab.
std::optional<std::string_view> usable_key(std::optional<std::string_view> key) {
  if (!key) return std::nullopt;
  const std::string_view trimmed = text::trim(*key);
  if (trimmed.empty()) return std::nullopt;
  // Trimming clears only the ends, so a line break inside the key is caught here; it would
  // otherwise end the header line early. One such byte refuses the whole key.
  for (char c : trimmed) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 32 || byte > 126)) return std::nullopt;
  }
  return trimmed;
}

}  // namespace

std::string_view dialect_path(Dialect dialect) {
  switch (dialect) {
    case Dialect::responses: return "/v1/responses";
    case Dialect::messages: return "/v1/messages";
    case Dialect::chat: break;
  }
  return "/chat/completions";
}

UpstreamHeaders upstream_headers(Dialect dialect, std::optional<std::string_view> key) {
  UpstreamHeaders headers = {{"accept", "text/event-stream"}, {"content-type", "application/json"}};
  const auto usable = usable_key(key);
  // For Messages the key test is nested, so an unusable key leaves three headers and doesn't fall
  // through to the bearer form.
  if (dialect == Dialect::messages) {
    headers["anthropic-version"] = "2023-06-01";
    if (usable) headers["x-api-key"] = std::string(*usable);
  } else if (usable) {
    headers["authorization"] = "Bearer " + std::string(*usable);
  }
  return headers;
}

std::string ReplyTranslator::push(std::string_view bytes) {
  return std::visit([&](auto& translator) { return translator.push(bytes); }, impl_);
}

std::string ReplyTranslator::finish() {
  return std::visit([](auto& translator) { return translator.finish(); }, impl_);
}

WrittenEvents ReplyTranslator::push_events(std::string_view bytes) {
  return std::visit([&](auto& translator) { return translator.push_events(bytes); }, impl_);
}

WrittenEvents ReplyTranslator::finish_events() {
  return std::visit([](auto& translator) { return translator.finish_events(); }, impl_);
}

bool ReplyTranslator::overlong() const {
  return std::visit([](const auto& translator) { return translator.overlong(); }, impl_);
}

std::optional<UnreadPiece> ReplyTranslator::take_unread() {
  return std::visit([](auto& translator) { return translator.take_unread(); }, impl_);
}

std::optional<ReplyTranslator> new_reply_translator(Dialect dialect, const TranslationContext& context) {
  switch (dialect) {
    case Dialect::responses: return std::nullopt;
    case Dialect::messages: return ReplyTranslator(new_messages_translator(context.model, context.prompt_hash));
    case Dialect::chat: break;
  }
  // The chat translator takes the model alone; prompt_hash goes unused here.
  return ReplyTranslator(ChatTranslator(context.model));
}

}  // namespace zqv::shim
