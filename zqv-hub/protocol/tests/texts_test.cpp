/*
 * Checks which language a client's tag leads to, where a chat text is looked up, and how its
 * placeholders are filled. The lookup tests share a fixture with one Japanese and one English
 * table, handed straight to gateway_text, so each result depends only on the entries shown here.
 */
#include "zqv-hub/protocol/texts.hpp"

#include <gtest/gtest.h>

namespace zqv::hub {
namespace {

// The first subtag must match whole, so "zho", "j" and "-ja" end in English. For Chinese the
// second one decides: zh-Hans-TW stays zh-Hans because the script comes before the region.
TEST(NormalizeLang, MapsTagsToTheFiveLanguages) {
  const std::pair<std::optional<std::string_view>, std::string_view> cases[] = {
      {"zh-TW", "zh-Hant"},
      {"zh_HK", "zh-Hant"},
      {"ZH-MO", "zh-Hant"},
      {"zh-Hant", "zh-Hant"},
      {"zh-Hant-TW", "zh-Hant"},
      {"zh", "zh-Hans"},
      {"zh-CN", "zh-Hans"},
      {"zh-SG", "zh-Hans"},
      {"zh-Hans", "zh-Hans"},
      {"zh-Hans-TW", "zh-Hans"},
      {"zh-", "zh-Hans"},
      {"ja-JP", "ja"},
      {"JA", "ja"},
      {"ja_JP", "ja"},
      {"ko-KR", "ko"},
      {"en-GB", "en"},
      {"fr", "en"},
      {"pt-BR", "en"},
      {"zho", "en"},
      {"-ja", "en"},
      {"j", "en"},
      {"", "en"},
      {std::nullopt, "en"},
  };
  for (const auto& [tag, expected] : cases) EXPECT_EQ(normalize_lang(tag), expected) << tag.value_or("(none)");
}

class GatewayTextTest : public ::testing::Test {
 protected:
  // The empty Japanese text has a non-empty English partner, so a lookup that took empty for
  // missing would show up as "English".
  LanguageTables tables = {{"ja", {{"gateway.help", "ヘルプ {new}"}, {"gateway.empty", ""}}}};
  TextTable english = {{"gateway.help", "Send {new} to start."},
                       {"gateway.empty", "English"},
                       {"gateway.notice.tooManyImages", "Only the first 4 images were sent; {count} were left out."},
                       {"gateway.twice", "{error} and again {error}"}};
};

TEST_F(GatewayTextTest, LooksInTheLanguageThenEnglishThenTheKey) {
  EXPECT_EQ(gateway_text(tables, english, "ja", "gateway.help", {{"new", "/new"}}), "ヘルプ /new");
  EXPECT_EQ(gateway_text(tables, english, "ko", "gateway.help", {{"new", "/new"}}), "Send /new to start.");
  EXPECT_EQ(gateway_text(tables, english, "ja", "gateway.notice.tooManyImages", {{"count", "3"}}),
            "Only the first 4 images were sent; 3 were left out.");
  EXPECT_EQ(gateway_text(tables, english, "ja", "gateway.empty"), "") << "an empty text is still the language's";
  // A key found in no table becomes the text itself, and its placeholders are filled too.
  EXPECT_EQ(gateway_text(tables, english, "en", "gateway.{name}.x", {{"name", "n"}}), "gateway.n.x");
}

TEST_F(GatewayTextTest, FillsPlaceholdersInArgumentOrder) {
  EXPECT_EQ(gateway_text(tables, english, "en", "gateway.twice", {{"error", "E"}}), "E and again E");
  // A placeholder brought in by an earlier value is filled by a later argument.
  EXPECT_EQ(gateway_text(tables, english, "en", "gateway.help", {{"new", "{name}!"}, {"name", "Ann"}}),
            "Send Ann! to start.");
  // Names match by case, and a placeholder without an argument stays visible.
  EXPECT_EQ(gateway_text(tables, english, "en", "gateway.help", {{"New", "x"}, {"other", "y"}}),
            "Send {new} to start.");
  // The value contains its own placeholder; inserted text is not searched again, or this would
  // never end. The unclosed "{a" is kept.
  EXPECT_EQ(fill_placeholder("{a}{a}{a", "a", "{a}"), "{a}{a}{a");
}

}  // namespace
}  // namespace zqv::hub
