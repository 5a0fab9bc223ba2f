#pragma once
// Which API an upstream speaks, the headers of a translated upstream request,
// and the reply translator that turns its answer into Responses events.
//
//   RequestBuild built = build_chat_request(request);
//   auto headers = upstream_headers(Dialect::chat, key);
//   auto translator = new_reply_translator(Dialect::chat, {built.model, built.prompt_hash});
//   for each upstream chunk:  passthrough.push(translator->push_events(chunk))
//   at the end:               passthrough.push(translator->finish_events())

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "codex-responses-shim/dialect/chat.hpp"
#include "codex-responses-shim/dialect/messages.hpp"

namespace zqv::shim {

enum class Dialect : std::uint8_t { responses = 0, messages = 1, chat = 2 };

// The path appended to the route's base address.
std::string_view dialect_path(Dialect dialect);

// Lower-case header names, each set once.
using UpstreamHeaders = std::map<std::string, std::string>;

// "content-type", "accept", and for Messages "anthropic-version"; the key as
// "x-api-key" (Messages) or "authorization: Bearer" (others) when it is
// usable: trimmed, not empty, visible ASCII or tab only. An unusable key sends
// no key header.
UpstreamHeaders upstream_headers(Dialect dialect, std::optional<std::string_view> key);

// What the request builder hands on to the translator.
struct TranslationContext {
  std::string model;
  std::uint64_t prompt_hash = 0;
};

class ReplyTranslator {
 public:
  explicit ReplyTranslator(ChatTranslator chat) : impl_(std::move(chat)) {}
  explicit ReplyTranslator(MessagesTranslator messages) : impl_(std::move(messages)) {}

  std::string push(std::string_view bytes);
  std::string finish();
  // The same with where each event ends, for the repair pass.
  WrittenEvents push_events(std::string_view bytes);
  WrittenEvents finish_events();
  bool overlong() const;
  // A piece of the upstream's stream that couldn't be read ended the reply
  // (its failure is in the events given); taken once, for the log.
  std::optional<UnreadPiece> take_unread();

 private:
  std::variant<ChatTranslator, MessagesTranslator> impl_;
};

// None for a Responses upstream (its stream goes straight to the passthrough).
std::optional<ReplyTranslator> new_reply_translator(Dialect dialect, const TranslationContext& context);

}  // namespace zqv::shim
