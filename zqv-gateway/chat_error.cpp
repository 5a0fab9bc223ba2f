/*
 * Builds one error value for both services and reads it in three ways: as log text, as a short
 * kind name and as the wait before the next try. Each factory fills only the fields its kind uses,
 * so readers look at the kind first. Slack's refusals are told apart by their text, Telegram's by
 * their number. The backoff belongs to the caller, and the delay functions change it through the
 * reference.
 */
#include "zqv-gateway/chat_error.hpp"

#include <algorithm>
#include <array>

namespace zqv::gateway {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::nanoseconds kMaxBackoff = 60s;
// For refusals that a quick retry won't cure, such as a rejected token.
constexpr std::chrono::nanoseconds kTokenWait = 300s;
// No service asks for longer; a larger "retry after" is a damaged reply and
// would overflow the wait. A day later the service can say it again.
constexpr std::uint64_t kLongestRetryAfterSeconds = 24 * 60 * 60;

std::string_view service_name(ChatService service) { return service == ChatService::Slack ? "Slack" : "Telegram"; }

// From 1 second the waits run 2, 4, 8, 16, 32 and then 60, since 64 is over the cap.
std::chrono::nanoseconds doubled(std::chrono::nanoseconds value) { return std::min(value * 2, kMaxBackoff); }

std::chrono::nanoseconds retry_after_wait(std::uint64_t seconds) {
  // Cut down while still unsigned, so the cast can't turn a huge number negative: 5000000000
  // becomes 86400.
  return std::chrono::seconds(static_cast<std::int64_t>(std::min(seconds, kLongestRetryAfterSeconds)));
}

}  // namespace

ChatApiError ChatApiError::refused(ChatService service, std::string_view method, std::string error,
                                   std::optional<std::uint64_t> retry_after, std::int64_t error_code) {
  ChatApiError e;
  e.service = service;
  e.kind = Kind::Refused;
  // Only the view is stored, so the method's characters must outlive the error; a string literal
  // does.
  e.method = method;
  e.text = std::move(error);
  e.retry_after = retry_after;
  e.error_code = error_code;
  return e;
}

ChatApiError ChatApiError::too_large(ChatService service, std::uint64_t limit) {
  ChatApiError e;
  e.service = service;
  e.kind = Kind::TooLarge;
  e.limit = limit;
  return e;
}

ChatApiError ChatApiError::unexpected_reply(ChatService service, std::string_view method) {
  ChatApiError e;
  e.service = service;
  e.kind = Kind::UnexpectedReply;
  e.method = method;
  return e;
}

ChatApiError api_error_from_http(ChatService service, std::string_view method, std::string failure) {
  ChatApiError e;
  e.service = service;
  e.kind = ChatApiError::Kind::Transport;
  e.method = method;
  e.text = std::move(failure);
  return e;
}

std::string ChatApiError::display() const {
  const std::string name(service_name(service));
  const std::string m(method);
  switch (kind) {
    case Kind::Refused:
      // Slack refuses with a word and no number, so error_code would only show a meaningless 0.
      if (service == ChatService::Slack) return name + " refused " + m + ": " + text;
      return name + " refused " + m + " (" + std::to_string(error_code) + "): " + text;
    case Kind::Transport: return name + " " + m + ": " + text;
    case Kind::TooLarge: return "the file is larger than " + std::to_string(limit) + " bytes";
    case Kind::UnexpectedReply: return name + " " + m + ": unexpected reply";
  }
  return {};
}

bool is_token_error(std::string_view code) {
  static constexpr std::array<std::string_view, 6> kCodes = {
      "not_authed", "invalid_auth", "token_revoked", "token_expired", "account_inactive", "not_allowed_token_type"};
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

std::string_view slack_error_kind(const ChatApiError& error) {
  switch (error.kind) {
    case ChatApiError::Kind::Transport: return "offline";
    case ChatApiError::Kind::TooLarge: return "tooLarge";
    case ChatApiError::Kind::UnexpectedReply: return "slackError";
    case ChatApiError::Kind::Refused: break;
  }
  // Only a refusal gets this far, so text holds the service's own error word and not an HTTP
  // failure.
  if (is_token_error(error.text)) return "tokenRejected";
  if (error.text == "missing_scope") return "missingScope";
  if (error.text == "ratelimited") return "rateLimited";
  return "slackError";
}

std::string_view telegram_error_kind(const ChatApiError& error) {
  switch (error.kind) {
    case ChatApiError::Kind::Transport: return "offline";
    case ChatApiError::Kind::TooLarge: return "tooLarge";
    case ChatApiError::Kind::UnexpectedReply: return "telegramError";
    case ChatApiError::Kind::Refused: break;
  }
  switch (error.error_code) {
    case 401:
    // The token is part of a Telegram address, so a wrong one can come back as "not found" as well
    // as "unauthorized".
    case 404: return "tokenRejected";
    case 409: return "otherReader";
    case 429: return "rateLimited";
    default: return "telegramError";
  }
}

std::chrono::nanoseconds slack_retry_delay(const ChatApiError& error, std::chrono::nanoseconds& backoff) {
  if (error.kind == ChatApiError::Kind::Refused) {
    // The service's own wait comes first, even for a token error. This return and the next leave
    // backoff alone, so refusals of this sort don't lengthen later waits.
    if (error.retry_after) return retry_after_wait(*error.retry_after);
    if (is_token_error(error.text) || error.text == "missing_scope") return kTokenWait;
  }
  // Zero would stay zero when doubled, so the wait starts at 1 second: a backoff of 0 waits 1 and
  // leaves 2, one of 40 waits 40 and leaves 60.
  const auto wait = std::max<std::chrono::nanoseconds>(backoff, 1s);
  backoff = doubled(wait);
  return wait;
}

std::chrono::nanoseconds telegram_retry_delay(const ChatApiError& error, std::chrono::nanoseconds& backoff) {
  if (error.kind == ChatApiError::Kind::Refused) {
    if (error.retry_after) return retry_after_wait(*error.retry_after);
    if (error.error_code == 401 || error.error_code == 404) return kTokenWait;
    // Another reader of the same bot may stop at any time, so this wait is fixed and shorter than
    // the one for a bad token.
    if (error.error_code == 409) return 15s;
  }
  // There is no lower bound as in Slack's version: the caller must start backoff above zero for
  // the waits to grow.
  const auto wait = backoff;
  backoff = doubled(backoff);
  return wait;
}

}  // namespace zqv::gateway
