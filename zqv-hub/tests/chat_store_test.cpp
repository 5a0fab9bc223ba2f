/*
 * Saves and loads the chat state in a fresh temporary folder and checks both the result and what
 * is left on disk, so that a load which creates a folder or a save which leaves an extra file
 * fails.
 */
#include "zqv-hub/chat_store.hpp"

#include <gtest/gtest.h>

#include "zqv-core/testing/temp_dir.hpp"

namespace zqv::hub {
namespace {

namespace stdfs = std::filesystem;

TEST(ChatStore, MissingFileThenFirstSaveMakesTheFolder) {
  test::TempDir dir;
  const auto file = dir / "gateway" / "state.json";
  EXPECT_EQ(load_chat_state(file), State{});
  EXPECT_FALSE(stdfs::exists(dir / "gateway"));

  State state;
  state.owners.push_back({"telegram", "7", "Ann", -5, std::nullopt, std::nullopt});
  ASSERT_TRUE(save_chat_state(state, file));
  const std::string text = test::get(file);
  EXPECT_TRUE(text.ends_with("}"));
  EXPECT_NE(text.find("\"pairedAtMs\": -5"), std::string::npos);
  EXPECT_EQ(load_chat_state(file), state);
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir / "gateway"), stdfs::directory_iterator()), 1);
}

TEST(ChatStore, UnusableFilesAreSetAsideKeepingEarlierOnes) {
  test::TempDir dir;
  const auto file = dir / "state.json";
  // An empty file, and one whose "owners" is an object where a list belongs.
  for (const char* bad : {"", "{\"owners\": {}}"}) {
    test::put(file, bad);
    EXPECT_EQ(load_chat_state(file), State{});
    EXPECT_FALSE(stdfs::exists(file));
  }
  EXPECT_TRUE(stdfs::exists(dir / "state.json.unreadable"));
  // The second bad file found state.json.unreadable taken and had to get another name.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir.path()), stdfs::directory_iterator()), 2);
}

}  // namespace
}  // namespace zqv::hub
