/*
 * Covers the values used to connect a chat channel: the shape of its tokens, the pairing command,
 * link and QR code, and the JSON snapshot of channels and owners. Slack needs two tokens, which
 * slack_tokens_text packs into one JSON text that token_looks_valid then takes apart. The token
 * check looks at form alone, and a channel it doesn't know is refused.
 */
#include "apps/desktop/gateway_values.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::desktop {
namespace {

TEST(GatewayValues, TokenForms) {
  const std::string digits20(20, '1');
  const std::string secret64(64, 'a');
  struct Case {
    std::string channel;
    std::string text;
    bool valid;
  };
  const std::string app = "xapp-" + std::string(15, '1');
  const std::string bot = "xoxb-" + std::string(15, 'b');
  // The telegram cases sit on the edges: up to 20 digits before the colon, and 30 to 64 characters
  // after it, so 21 digits, 29 characters and 65 characters fail. In the slack case ending in "_"
  // the length equals that of the valid token, so it is the underscore that gets it refused.
  const std::vector<Case> cases = {
      {"telegram", digits20 + ":" + secret64, true},
      {"telegram", "123:" + std::string(30, '_'), true},
      {"telegram", std::string(21, '1') + ":" + secret64, false},
      {"telegram", "123:" + std::string(29, 'a'), false},
      {"telegram", "123:" + std::string(65, 'a'), false},
      {"telegram", ":" + secret64, false},
      {"telegram", "123:" + std::string(30, 'a') + " b", false},
      {"telegram", "123:" + std::string(30, 'a') + ":b", false},
      {"slack", slack_tokens_text(" " + app + "\n", bot), true},
      {"slack", slack_tokens_text(app, "xoxb-" + std::string(14, 'b') + "_"), false},
      {"slack", slack_tokens_text(app.substr(1), bot), false},
      {"slack", slack_tokens_text(app, ""), false},
      {"slack", slack_tokens_text(bot, app), false},  // swapped
      {"slack", slack_tokens_text("abcd-" + std::string(15, '1'), bot), false},
      {"slack", slack_tokens_text(app, "xoxp-" + std::string(15, 'b')), false},  // a user token, not the bot's
      {"slack", "not json", false},
      {"other", digits20 + ":" + secret64, false},
  };
  for (const auto& c : cases) EXPECT_EQ(token_looks_valid(c.channel, c.text), c.valid) << c.channel << " " << c.text;
  // Both tokens are trimmed before they are packed, so white space picked up while pasting does no
  // harm.
  EXPECT_EQ(slack_tokens_text(" a ", "b\n"), R"({"app":"a","bot":"b"})");
  EXPECT_EQ(gateway_secret_entry("slack"), "gateway.slack.token");
}

TEST(GatewayValues, PairingCommandAndLink) {
  EXPECT_EQ(pairing_command("slack", "ABC234"), "/zqv pair ABC234");
  EXPECT_EQ(pairing_command("telegram", "ABC234"), "/start ABC234");
  // Leading "@" signs are dropped, however the name was typed.
  EXPECT_EQ(pairing_link("telegram", "@@my_bot", "ABC234"), "https://t.me/my_bot?start=ABC234");
  // A name that is too short, has a hyphen or isn't known gives no link, and slack has none in any
  // case, so callers must handle nullopt.
  EXPECT_EQ(pairing_link("telegram", "abcd", "C"), std::nullopt);
  EXPECT_EQ(pairing_link("telegram", "my-bot", "C"), std::nullopt);
  EXPECT_EQ(pairing_link("telegram", std::nullopt, "C"), std::nullopt);
  EXPECT_EQ(pairing_link("slack", "my_bot", "C"), std::nullopt);
}

// The QR code is read back by zbarimg from a picture of its modules.
TEST(GatewayValues, QrCodeReadsBack) {
  const std::string link = "https://t.me/my_bot?start=ABC234";
  auto qr = pairing_qr(link);
  ASSERT_TRUE(qr);
  const int size = qr->size;
  const std::string modules = qr->modules;
  EXPECT_EQ(size, 29);  // version 3 is the smallest at level M for 32 bytes
  // The modules come row by row as one character each, '1' for dark, without a border: 29 * 29 =
  // 841.
  ASSERT_EQ(modules.size(), static_cast<std::size_t>(size * size));

  test::TempDir dir;
  const auto picture = dir / "qr.pbm";
  {
    // Each module is drawn as 4 by 4 pixels inside the light border of four modules that QR
    // readers expect, so the side is (29 + 8) * 4 = 148 pixels.
    constexpr int kScale = 4, kQuiet = 4;
    const int side = (size + 2 * kQuiet) * kScale;
    // The stream lives only in this block, so the picture is flushed and closed before zbarimg
    // opens it.
    std::ofstream out(picture);
    out << "P1\n" << side << " " << side << "\n";
    for (int y = 0; y < side; ++y) {
      for (int x = 0; x < side; ++x) {
        // Pixels map back to modules by integer division: x = 15 gives 3 - 4 = -1, still border,
        // and x = 16 gives 0, the first module.
        const int mx = x / kScale - kQuiet, my = y / kScale - kQuiet;
        const bool dark = mx >= 0 && my >= 0 && mx < size && my < size && modules[my * size + mx] == '1';
        out << (dark ? "1 " : "0 ");
      }
      out << "\n";
    }
  }
  // --raw prints the decoded data without the symbol type in front and ends it with a newline,
  // hence the newline expected below. Without zbarimg installed, nothing is decoded and the test
  // fails.
  const std::string command = "zbarimg --quiet --raw " + picture.string() + " 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string decoded;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe)) decoded += buffer;
  ::pclose(pipe);
  EXPECT_EQ(decoded, link + "\n");
}

TEST(GatewayValues, SnapshotValue) {
  hub::HubSnapshot snapshot;
  snapshot.chats_only = {"slack"};
  snapshot.statuses["telegram"] = {wire::ChannelState::connected, std::nullopt, "@bot"};
  snapshot.owners.push_back({"telegram", "7", "Ann", 5, std::nullopt, std::nullopt});
  // slack appears though it has no status and isn't configured, because being in chats_only is
  // enough to list it. Optional members without a value are left out instead of written as null.
  EXPECT_EQ(json::to_compact(*json::to_value(gateway_snapshot(snapshot, {"telegram"}))),
            R"({"channels":{"slack":{"configured":false,"resumeDesktop":false},)"
            R"("telegram":{"bot":"@bot","configured":true,"resumeDesktop":true,"state":"connected"}},)"
            R"("owners":[{"channel":"telegram","display":"Ann","pairedAtMs":5,"user":"7"}]})");
  EXPECT_EQ(json::to_compact(*json::to_value(hub::Reachability{})),
            R"({"bound":{},"held":[],"private":[],"reachable":[]})");
}

}  // namespace
}  // namespace zqv::desktop
