/*
 * Sends records through GatewayLines into a channel and compares the exact text that arrives, then
 * checks that a message with nowhere to go is dropped quietly.
 */
#include "zqv-hub/detail/gateway_lines.hpp"

#include <gtest/gtest.h>

namespace zqv::hub {
namespace {

struct Notice {
  std::string type = "notice";
  std::string text;
};
json::Fields<Notice> describe(json::Tag<Notice>) {
  return json::Fields<Notice>("Notice").req("type", &Notice::type).req("text", &Notice::text);
}

TEST(GatewayLines, OneMessageIsOneLine) {
  auto [sender, receiver] = async::make_channel<std::string>();
  GatewayLines gateway(sender);
  // The line break inside the text must come out escaped, since a real one ends the message.
  send_to_gateway(gateway, Notice{.text = "two\nlines"});
  EXPECT_EQ(receiver.try_receive(), std::optional<std::string>(R"({"type":"notice","text":"two\nlines"})"
                                                               "\n"));

  // No gateway running, or its writer gone: the message is dropped.
  send_to_gateway(GatewayLines(), Notice{.text = "lost"});
  // `gateway` still holds its sender here; only the reading end is closed.
  receiver.close();
  send_to_gateway(gateway, Notice{.text = "lost too"});
  EXPECT_EQ(receiver.try_receive(), std::nullopt);
}

}  // namespace
}  // namespace zqv::hub
