/*
 * Passes one value of each settings record through the shared round-trip helper, with a label
 * naming the record. The values lean on limits, empty strings, absent optionals and flags away
 * from their defaults, since a field lost on the way could otherwise go unnoticed.
 */
#include <gtest/gtest.h>

#include "zqv-records/settings/chats.hpp"
#include "zqv-records/settings/settings.hpp"
#include "zqv-records/settings/tool_servers.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using testing::expect_round_trip;

TEST(SettingsRecords, RoundTrip) {
  expect_round_trip(Settings{}, "default Settings");
  // The lowest 32-bit integer is spelled as a subtraction because 2147483648 doesn't fit an int
  // before the minus sign is applied.
  expect_round_trip(RuntimeSettings{0, 4096, KvPrecision::f16, 0, "cpu", 16, -2147483647 - 1, 0, true},
                    "RuntimeSettings");
  // 4294967295 is the largest unsigned 32-bit value; the context length of the CustomModel below
  // is the largest 64-bit one, which a detour through double would round.
  expect_round_trip(SamplingOverrides{{0.1, 0.2, 0.3}, {1.5, 1.0, -0.5}, 4294967295u, 0.0, 1.0}, "SamplingOverrides");
  expect_round_trip(ChatDefaults{false, false}, "ChatDefaults");
  expect_round_trip(WebSettings{WebProvider::tavily, false}, "WebSettings");
  expect_round_trip(RemoteModel{"id", "", RemoteKind::server, "xai", "", "", 0, true, Purpose::image, true},
                    "RemoteModel");
  expect_round_trip(CustomModel{"c", "C", CustomHub{{"o/r", "r", "f", 1, "s"}}, "arch", 18446744073709551615u},
                    "CustomModel");
  // One value for each alternative of the variant, so each tag is written and read back.
  for (const Source& s : {Source(NoSource{}), Source(LocalSource{"m"}), Source(ExternalSource{"u", "m", 1, false})})
    expect_round_trip(s, "Source");
  expect_round_trip(
      NewModel{"n", RemoteKind::server, std::nullopt, "http://h", "m", 8, false, Purpose::image, true, "0a1b2c3d"},
      "NewModel");
  // "K" has no value and "V" has one: the difference must survive, because none means keeping the
  // stored value.
  expect_round_trip(McpServerInput{"s", StdioTransport{"c", {"a", "b"}}, {{"K", std::nullopt}, {"V", "1"}}, false},
                    "McpServerInput");
  expect_round_trip(
      McpServerView{"web", HttpTransport{"https://h"}, {"TOKEN"}, false, {{"search", "approve"}}, true, false},
      "McpServerView");
  expect_round_trip(Skill{"n", "d", "line 1\nline 2"}, "Skill");
  expect_round_trip(ChatPermissions{true, false, true, false}, "ChatPermissions");
  expect_round_trip(ChatsFile{{{"t", {true, true, true, true}}}, {{"t", "local"}}, {{"t", "img"}}}, "ChatsFile");
}

}  // namespace
}  // namespace zqv::runtime
