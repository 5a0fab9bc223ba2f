/*
 * Checks what load_web_settings makes of a settings.json in a temporary folder, and when
 * read_tavily_key hands out the stored key. GoogleTest builds a new fixture for each test, so no
 * test sees another's folder. Within a test, a later write takes the place of the earlier text,
 * and the next load is expected to show it.
 */
#include "zqv-web/detail/settings.hpp"

#include <gtest/gtest.h>

#include "zqv-core/secrets/memory_store.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::web {
namespace {

class WebSettingsTest : public ::testing::Test {
 protected:
  void write(std::string_view text) { test::put(dir_.path() / "settings.json", std::string(text)); }
  test::TempDir dir_;
};

TEST_F(WebSettingsTest, DefaultsWhenMissingOrIllShaped) {
  for (const char* text : {
           "",
           "not json",
           R"({"web":{"provider":"tavily"}} {})",
           R"({"web":{"provider":"tavily","provider":"auto"}})",
           R"({"web":null})",
           R"({"web":{"browser":"no"}})",
           R"({"web":{"provider":"tavily","browser":false},"models":[{"id":"a"}]})",
       }) {
    // An entry without text writes no file, so it covers the missing file only while it stands
    // ahead of the entries that write one: the loop shares one folder.
    if (*text) write(text);
    const SettingsFile file = load_web_settings(dir_.path());
    // The last entry's web part is well formed, yet its values are expected to be dropped too: one
    // ill-shaped model costs the whole file.
    EXPECT_EQ(file.web.provider, "auto") << text;
    EXPECT_TRUE(file.web.browser) << text;
    EXPECT_TRUE(file.models.empty()) << text;
    EXPECT_EQ(file.command_approval, "") << text;
  }
}

TEST_F(WebSettingsTest, ReadsMembersAndSkipsUnknownOnes) {
  write(R"({"other":{"x":[1]},"web":{"provider":"tavily","z":1},"commandApproval":"never",
            "models":[{"id":"m","baseUrl":"http://h:1","extra":true}]})");
  const SettingsFile file = load_web_settings(dir_.path());
  EXPECT_EQ(file.web.provider, "tavily");
  EXPECT_TRUE(file.web.browser);
  EXPECT_EQ(file.command_approval, "never");
  ASSERT_EQ(file.models.size(), 1u);
  EXPECT_EQ(file.models[0].kind, "");
  EXPECT_EQ(file.models[0].base_url, "http://h:1");
}

TEST_F(WebSettingsTest, KeyOnlyForTheTavilyProviderAndTrimmed) {
  secrets::MemoryCredentialStore store;
  ASSERT_TRUE(store.set(kTavilyKeyEntry, "tvly-123\n"));
  EXPECT_EQ(read_tavily_key(dir_.path(), store), std::nullopt);  // no settings: "auto"
  write(R"({"web":{"provider":"tavily"}})");
  EXPECT_EQ(read_tavily_key(dir_.path(), store), "tvly-123");
  for (const char* provider : {"Tavily", " tavily", "auto"}) {
    write(std::string(R"({"web":{"provider":")") + provider + "\"}}");
    EXPECT_EQ(read_tavily_key(dir_.path(), store), std::nullopt) << provider;
  }
  // The right provider is put back first, so that the missing results below can come only from the
  // blank and the removed key.
  write(R"({"web":{"provider":"tavily"}})");
  ASSERT_TRUE(store.set(kTavilyKeyEntry, "   "));
  EXPECT_EQ(read_tavily_key(dir_.path(), store), std::nullopt);
  ASSERT_TRUE(store.remove(kTavilyKeyEntry));
  EXPECT_EQ(read_tavily_key(dir_.path(), store), std::nullopt);
}

}  // namespace
}  // namespace zqv::web
