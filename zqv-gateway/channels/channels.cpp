/*
 * Settles the service addresses and builds the table of channel starters, keyed by channel name. A
 * starter makes the client from the secret and the settings, then gives either the running task or
 * a short error kind as a string. The full text of a client failure goes only to the log.
 */
#include "zqv-gateway/channels/channels.hpp"

#include "zqv-core/base/log.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-gateway/slack/channel.hpp"
#include "zqv-gateway/telegram/channel.hpp"

namespace zqv::gateway {

GatewaySettings role_settings() {
  GatewaySettings settings = GatewaySettings::defaults();
  if (auto api = url::test_origin_from_env("ZQV_TEST_TELEGRAM_API", "[gateway] ")) settings.telegram_api = *api;
  // The test origin comes without a path, so Slack calls get "/api" and file addresses a closing
  // "/"; Telegram's is used as it is. Each switch works without the others.
  if (auto api = url::test_origin_from_env("ZQV_TEST_SLACK_API", "[gateway] ")) settings.slack_api = *api + "/api";
  if (auto files = url::test_origin_from_env("ZQV_TEST_SLACK_FILES", "[gateway] ")) settings.slack_files = *files + "/";
  return settings;
}

ChannelStarters chat_channels() {
  ChannelStarters starters;
  starters["telegram"] = [](ChannelStart start) -> ChannelOutcome {
    auto client = telegram::TelegramClient::create(start.settings.telegram_api, std::move(start.secret));
    if (!client) {
      log::line("[gateway] ", "telegram: couldn't start: " + client.error().full_text());
      return std::string("telegramError");
    }
    // Values go in by position, so their order must follow the task's fields. The secret has
    // already moved into the client.
    telegram::TelegramTask task{std::move(*client),
                                telegram::telegram_command_menus(start.strings, start.lang),
                                start.settings.poll_timeout_secs,
                                std::move(start.inbox),
                                std::move(start.out),
                                start.settings.image_pool,
                                {}};
    return telegram::run_telegram_task(std::move(task));
  };
  starters["slack"] = [](ChannelStart start) -> ChannelOutcome {
    std::optional<slack::Tokens> tokens = slack::parse_slack_tokens(start.secret);
    // A secret that doesn't parse is reported as a rejected token before any client is made, and
    // without a log line.
    if (!tokens) return std::string("tokenRejected");
    auto client = slack::SlackClient::create(start.settings.slack_api, start.settings.slack_files, std::move(*tokens));
    if (!client) {
      log::line("[gateway] ", "slack: couldn't start: " + client.error().full_text());
      return std::string("slackError");
    }
    slack::SlackTask task{
        std::move(*client), std::move(start.inbox), std::move(start.out), start.settings.image_pool, {}, {}};
    return slack::run_slack_task(std::move(task));
  };
  return starters;
}

}  // namespace zqv::gateway
