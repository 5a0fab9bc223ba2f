/*
 * Builds ChatApiError values by hand, with no network, and checks what is derived from them: a
 * kind name, the wait before the next try and a display text. Both delay functions take the
 * back-off by reference and may change it, so the tables check the wait and the back-off left
 * behind. Errors that bring or imply a wait of their own leave the back-off alone; the others wait
 * for the current back-off and double it, up to 60 s.
 */
#include "zqv-gateway/chat_error.hpp"

#include <gtest/gtest.h>

namespace zqv::gateway {
namespace {

using namespace std::chrono_literals;
using Kind = ChatApiError::Kind;

TEST(ChatApiError, SlackKindsAndDelays) {
  struct Case {
    ChatApiError error;
    std::string_view kind;
    std::chrono::nanoseconds wait;  // from a back-off of 5 s
    std::chrono::nanoseconds backoff_after;
  };
  const ChatService s = ChatService::Slack;
  // A wait sent by the service is used up to 24 h: 7 gives 7 s, 86400 is exactly the cap, and
  // UINT64_MAX seconds must be capped before it is turned into nanoseconds, where it would
  // overflow. Error codes are matched whole and with their case, so "token_expired_soon" and
  // "Invalid_Auth" are ordinary errors that follow the back-off.
  const Case cases[] = {
      {ChatApiError::refused(s, "auth.test", "ratelimited", 7), "rateLimited", 7s, 5s},
      {ChatApiError::refused(s, "auth.test", "ratelimited", 86400), "rateLimited", 24h, 5s},
      {ChatApiError::refused(s, "auth.test", "ratelimited", UINT64_MAX), "rateLimited", 24h, 5s},
      {ChatApiError::refused(s, "auth.test", "ratelimited"), "rateLimited", 5s, 10s},
      {ChatApiError::refused(s, "auth.test", "token_expired"), "tokenRejected", 300s, 5s},
      {ChatApiError::refused(s, "auth.test", "missing_scope"), "missingScope", 300s, 5s},
      {ChatApiError::refused(s, "auth.test", "channel_not_found"), "slackError", 5s, 10s},
      {ChatApiError::refused(s, "auth.test", "token_expired_soon"), "slackError", 5s, 10s},
      {ChatApiError::refused(s, "auth.test", "Invalid_Auth"), "slackError", 5s, 10s},
      {api_error_from_http(s, "apps.connections.open", "timed out"), "offline", 5s, 10s},
      {ChatApiError::too_large(s, 10), "tooLarge", 5s, 10s},
      {ChatApiError::unexpected_reply(s, "users.info"), "slackError", 5s, 10s},
  };
  for (const auto& c : cases) {
    // Set anew for each row, since the delay call below may double it.
    std::chrono::nanoseconds backoff = 5s;
    EXPECT_EQ(slack_error_kind(c.error), c.kind) << c.error.display();
    EXPECT_EQ(slack_retry_delay(c.error, backoff), c.wait) << c.error.display();
    EXPECT_EQ(backoff, c.backoff_after) << c.error.display();
  }
  auto ordinary = api_error_from_http(s, "x", "y");
  // Doubling 40 s would give 80 s, so the next back-off stops at 60 s.
  std::chrono::nanoseconds backoff = 40s;
  EXPECT_EQ(slack_retry_delay(ordinary, backoff), 40s);
  EXPECT_EQ(backoff, 60s);
  // Slack waits have a floor of 1 s: 200 ms is raised first and then doubled, which leaves 2 s.
  backoff = 200ms;
  EXPECT_EQ(slack_retry_delay(ordinary, backoff), 1s);
  EXPECT_EQ(backoff, 2s);
}

TEST(ChatApiError, TelegramKindsAndDelays) {
  const ChatService t = ChatService::Telegram;
  struct Case {
    ChatApiError error;
    std::string_view kind;
    std::chrono::nanoseconds wait;  // from a back-off of 200 ms
    std::chrono::nanoseconds backoff_after;
  };
  // Here the numeric code picks the kind, not the text. The 200 ms start shows that Telegram has
  // no 1 s floor. A 429 without a wait still counts as rateLimited but follows the back-off, 200
  // ms and then 400 ms.
  const Case cases[] = {
      {ChatApiError::refused(t, "getUpdates", "Conflict", std::nullopt, 409), "otherReader", 15s, 200ms},
      {ChatApiError::refused(t, "sendMessage", "Too Many", 3, 429), "rateLimited", 3s, 200ms},
      {ChatApiError::refused(t, "sendMessage", "Too Many", UINT64_MAX / 1000, 429), "rateLimited", 24h, 200ms},
      {ChatApiError::refused(t, "sendMessage", "Too Many", std::nullopt, 429), "rateLimited", 200ms, 400ms},
      {ChatApiError::refused(t, "getMe", "Unauthorized", std::nullopt, 401), "tokenRejected", 300s, 200ms},
      {ChatApiError::refused(t, "getMe", "Not Found", std::nullopt, 404), "tokenRejected", 300s, 200ms},
      {ChatApiError::refused(t, "sendMessage", "Bad Request", std::nullopt, 400), "telegramError", 200ms, 400ms},
      {api_error_from_http(t, "sendMessage", "could not connect"), "offline", 200ms, 400ms},
      {ChatApiError::unexpected_reply(t, "getFile"), "telegramError", 200ms, 400ms},
  };
  for (const auto& c : cases) {
    std::chrono::nanoseconds backoff = 200ms;
    EXPECT_EQ(telegram_error_kind(c.error), c.kind) << c.error.display();
    EXPECT_EQ(telegram_retry_delay(c.error, backoff), c.wait) << c.error.display();
    EXPECT_EQ(backoff, c.backoff_after) << c.error.display();
  }
  std::chrono::nanoseconds backoff = 1s;
  std::vector<std::chrono::nanoseconds> waits;
  // One back-off runs through all eight calls: each returns the current value and doubles it,
  // until 64 s is cut to 60 s and stays there.
  for (int i = 0; i < 8; ++i) waits.push_back(telegram_retry_delay(api_error_from_http(t, "x", "y"), backoff));
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{1s, 2s, 4s, 8s, 16s, 32s, 60s, 60s}));
  // Fractions of a second survive the doubling.
  backoff = 1500ms;
  telegram_retry_delay(api_error_from_http(t, "x", "y"), backoff);
  EXPECT_EQ(backoff, 3s);
}

TEST(ChatApiError, DisplayTexts) {
  // The wait of 4 s stays out of the text, and no number is shown as no error code was given; the
  // Telegram text below puts its code in parentheses.
  EXPECT_EQ(ChatApiError::refused(ChatService::Slack, "chat.update", "not_in_channel", 4).display(),
            "Slack refused chat.update: not_in_channel");
  EXPECT_EQ(ChatApiError::refused(ChatService::Telegram, "sendMessage", "Bad Request: x", 9, 400).display(),
            "Telegram refused sendMessage (400): Bad Request: x");
  EXPECT_EQ(api_error_from_http(ChatService::Telegram, "sendMessage", "Timeout was reached").display(),
            "Telegram sendMessage: Timeout was reached");
  EXPECT_EQ(ChatApiError::too_large(ChatService::Slack, 20971520).display(), "the file is larger than 20971520 bytes");
  EXPECT_EQ(ChatApiError::unexpected_reply(ChatService::Slack, "users.info").display(),
            "Slack users.info: unexpected reply");
}

}  // namespace
}  // namespace zqv::gateway
