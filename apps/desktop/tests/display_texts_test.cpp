/*
 * Exercises three text helpers that stand between raw input and what the desktop shows: one cleans
 * a display name, one turns path bytes into valid text, and one builds the settings entry for each
 * gateway channel.
 */
#include "apps/desktop/display_texts.hpp"

#include <gtest/gtest.h>

namespace zqv::desktop {
namespace {

TEST(DisplayTexts, CleanDisplayTextDropsInvisiblesAndBlanksControls) {
  EXPECT_EQ(clean_display_text("Ev\u202Eil\u200Dname"), "Evilname");
  // Controls turn into one space each instead of vanishing, so the words around them stay apart.
  EXPECT_EQ(clean_display_text("a\tb\nc\u0085d"), "a b c d");
  EXPECT_EQ(clean_display_text("\uFEFF\u2064\u061Cplain é"), "plain é");
}

TEST(DisplayTexts, PathsAsText) {
  // The byte 0xff can't occur in UTF-8, so it comes out as U+FFFD while the rest of the path is
  // kept.
  EXPECT_EQ(os_texts_to_strings({"/a/b", std::string("/x\xff")}),
            (std::vector<std::string>{"/a/b", "/x\uFFFD"}));
}

TEST(DisplayTexts, GatewayLinkEntries) {
  std::map<std::string, json::Value> extra;
  extra["slack"] = {{"team", "acme"}, {"configured", false}};
  // The third list turns resumeDesktop off: telegram is in it and gets false, slack isn't and gets
  // true. Entries keep the order of the first list.
  const auto entries = gateway_link_entries({"telegram", "slack"}, {"slack"}, {"telegram"}, extra);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "telegram");
  EXPECT_EQ(entries[0].second, (json::Value{{"configured", false}, {"resumeDesktop", false}}));
  // The channel's own members come last and replace the first two.
  EXPECT_EQ(entries[1].second, (json::Value{{"configured", false}, {"resumeDesktop", true}, {"team", "acme"}}));
}

}  // namespace
}  // namespace zqv::desktop
