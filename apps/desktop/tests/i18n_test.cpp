/*
 * Checks how a text is found in the language catalogs and how the chosen language is kept. Lookup
 * tries the tag's own catalog, then English, then gives back the key, so a missing text shows up
 * as its name. The in-memory cell stores a tag as sent, while the loader for the saved file takes
 * only tags that have a catalog.
 */
#include "apps/desktop/i18n.hpp"

#include <gtest/gtest.h>

#include "apps/desktop/ui_language.hpp"
#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::desktop {
namespace {

TEST(Translate, FallsBackToEnglishThenToTheKey) {
  EXPECT_EQ(translate("fr", "tray.quit"), "Quit Quorlin");
  EXPECT_EQ(translate("zh-CN", "tray.quit"), "Quit Quorlin");  // no prefix matching
  EXPECT_EQ(translate("ja", "no.such.key"), "no.such.key");
  EXPECT_EQ(translate("en", "tray"), "tray");  // a group is no text
  // A key that runs on past a text finds nothing, just like one that stops at a group.
  EXPECT_EQ(translate("en", "tray.quit.more"), "tray.quit.more");
  EXPECT_NE(translate("ja", "tray.quit"), "Quit Quorlin");
}

TEST(Translate, FillsPlaceholdersInOrder) {
  EXPECT_EQ(translate("en", "tray.unread", {{"count", "3"}}), "3 unread");
  // A placeholder without a matching pair stays visible.
  EXPECT_EQ(translate("en", "tray.unread"), "{count} unread");
  // A value holding a later placeholder is filled by that later pair; a value
  // holding its own placeholder is not filled again.
  EXPECT_EQ(translate("en", "tray.downloading", {{"name", "{percent}"}, {"percent", "7"}}), "7: 7%");
  EXPECT_EQ(translate("en", "tray.unread", {{"count", "{count}"}}), "{count} unread");
}

TEST(Translate, CatalogsShareTheirKeysAndOnlyTranslationsCarryAReviewNote) {
  for (const char* tag : {"en", "zh-Hans", "zh-Hant", "ja", "ko"}) {
    EXPECT_TRUE(catalog_map().contains(tag)) << tag;
  }
  EXPECT_TRUE(catalog_lookup("ja", "_review").has_value());
  EXPECT_FALSE(catalog_lookup("en", "_review").has_value());
  // The keys the back end shows must exist in every language.
  for (const char* key :
       {"tray.open", "tray.quickAsk", "tray.schedule", "tray.pause", "tray.quit", "tray.unread", "tray.downloading",
        "tray.verifying", "tray.next", "tray.when.today", "tray.when.tomorrow", "tray.when.other", "confirm.cancel",
        "confirm.endpoint.title", "confirm.item.ask", "confirm.item.thisComputer", "confirm.channel.title",
        "confirm.channel.body", "confirm.channel.ok"}) {
    for (const char* tag : {"en", "zh-Hans", "zh-Hant", "ja", "ko"}) {
      // Asks the catalog directly, because translate would hide a missing entry behind the English
      // text.
      EXPECT_TRUE(catalog_lookup(tag, key).has_value()) << tag << " " << key;
    }
  }
}

TEST(UiLangCell, ReadsEnglishUntilALanguageIsSet) {
  UiLang lang;
  EXPECT_EQ(lang.get(), "en");
  lang.set("zh-CN");  // stored as sent
  EXPECT_EQ(lang.get(), "zh-CN");
  lang.set("");
  // An empty tag counts as unset, so English comes back.
  EXPECT_EQ(lang.get(), "en");
  // The return value tells whether the tag changed.
  EXPECT_TRUE(lang.set("ko"));
  EXPECT_FALSE(lang.set("ko")) << "the same tag again is no change";
}

TEST(SavedUiLanguage, OnlyACatalogLanguageIsTakenAtStart) {
  test::TempDir dir;
  EXPECT_EQ(load_ui_language(dir.path()), std::nullopt);
  // The "app" folder doesn't exist yet; saving creates it.
  ASSERT_TRUE(save_ui_language(dir.path() / "app", "ko"));
  EXPECT_EQ(load_ui_language(dir.path() / "app"), "ko");
  // These are written past save_ui_language to put bad content in the file. The whole text has to
  // be one catalog tag: "ko ko" fails though it starts with a good one, and "zh-CN" fails though
  // the cell above accepts it.
  for (const char* text : {"zh-CN\n", "", "ko ko\n", "\n"}) {
    ASSERT_TRUE(zqv::fs::write_atomic(dir.path() / "ui-lang", text));
    EXPECT_EQ(load_ui_language(dir.path()), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace zqv::desktop
