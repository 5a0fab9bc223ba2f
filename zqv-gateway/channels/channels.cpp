#include "zqv-gateway/channels/channels.hpp"

#include "zqv-core/url/url.hpp"

namespace zqv::gateway {

GatewaySettings role_settings() {
  GatewaySettings settings = GatewaySettings::defaults();
  if (auto api = url::test_origin_from_env("ZQV_TEST_TELEGRAM_API", "[gateway] ")) settings.telegram_api = *api;
  if (auto api = url::test_origin_from_env("ZQV_TEST_SLACK_API", "[gateway] ")) settings.slack_api = *api + "/api";
  if (auto files = url::test_origin_from_env("ZQV_TEST_SLACK_FILES", "[gateway] ")) settings.slack_files = *files + "/";
  return settings;
}

ChannelStarters chat_channels() { return {}; }

}  // namespace zqv::gateway
