#pragma once
// The error of every call to the Slack Web API or the Telegram Bot API: its
// display text (for log lines), the kind name a channel reports as its
// status detail, and how long a channel waits before it tries again.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zqv::gateway {

enum class ChatService { Slack, Telegram };

struct ChatApiError {
  enum class Kind {
    Refused,          // the service answered and refused the call
    Transport,        // no reply arrived (or a download broke off)
    TooLarge,         // a file over the caller's limit
    UnexpectedReply,  // a reply that isn't the record the call expects
  };
  ChatService service = ChatService::Telegram;
  Kind kind = Kind::UnexpectedReply;
  std::string_view method;                   // the API method, or "download" / "upload"
  std::string text;                          // Refused: the service's error; Transport: the HTTP failure
  std::optional<std::uint64_t> retry_after;  // Refused: seconds the service asks to wait
  std::int64_t error_code = 0;               // Refused, Telegram only
  std::uint64_t limit = 0;                   // TooLarge: the byte limit

  static ChatApiError refused(ChatService service, std::string_view method, std::string error,
                              std::optional<std::uint64_t> retry_after = std::nullopt, std::int64_t error_code = 0);
  static ChatApiError too_large(ChatService service, std::uint64_t limit);
  static ChatApiError unexpected_reply(ChatService service, std::string_view method);

  // "Slack refused chat.update: not_in_channel", "Telegram getUpdates: timed out"...
  std::string display() const;
};

// What an API call gives: its result or the error.
template <class T>
using Outcome = std::variant<T, ChatApiError>;
// Nothing on success.
using Done = std::optional<ChatApiError>;

// A Transport error from the HTTP client's failure text. The text must not
// hold the request address (a Telegram address carries the bot token).
ChatApiError api_error_from_http(ChatService service, std::string_view method, std::string failure);

// The six Slack error codes that mean the token itself is unusable.
bool is_token_error(std::string_view code);

// "offline", "tooLarge", "tokenRejected", "missingScope", "rateLimited", "slackError".
std::string_view slack_error_kind(const ChatApiError& error);
// "offline", "tooLarge", "tokenRejected", "otherReader", "rateLimited", "telegramError".
std::string_view telegram_error_kind(const ChatApiError& error);

// How long to wait before the next attempt; ordinary failures double
// `backoff` (up to 60 seconds) for the next time.
std::chrono::nanoseconds slack_retry_delay(const ChatApiError& error, std::chrono::nanoseconds& backoff);
std::chrono::nanoseconds telegram_retry_delay(const ChatApiError& error, std::chrono::nanoseconds& backoff);

}  // namespace zqv::gateway
