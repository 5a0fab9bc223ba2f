/*
 * Checks how the per-conversation choices (permissions, text model, image model) are read, written
 * and updated in one JSON file. Reading drops a bad entry and keeps its neighbours, while the
 * update calls refuse bad ids with an error. Updates are checked through the file they leave on
 * disk, each test working in its own temporary directory. The tests also pin what happens around a
 * write: missing directories, leftover temporary files and a file that can't be parsed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "zqv-core/problem/problem.hpp"
#include "zqv-records/settings/chats.hpp"
#include "zqv-records/testing/support.hpp"

namespace zqv::runtime {
namespace {

using testing::get;
using testing::put;

// Turns a result into one comparable string. A success becomes "(ok)", so a call that wrongly
// succeeds shows up as a plain text mismatch and error() is not reached on it.
std::string bad_request_detail(const Result<void>& r) {
  if (r) return "(ok)";
  const Problem p = Problem::from_error(r.error());
  return p.code + ": " + p.detail.value_or("");
}

TEST(ChatsFile, ReadsLenientlyEntryByEntry) {
  // A permissions entry needs all four booleans, as an object or as an array in the order
  // changeFiles, online, tools, askTools. Missing, null, repeated or numeric members drop that
  // entry alone. In the model maps a repeated key takes its last value before the id check: "ok"
  // then "not.ok" leaves nothing for "t". Only the model ids are checked when reading, so the key
  // "bad/key" survives.
  const struct {
    const char* text;
    ChatsFile expected;
  } cases[] = {
      {"", {}},
      {"[]", {}},
      {"null", {}},
      {"{broken", {}},
      {R"({"chats": [], "models": {"t1": "local"}})", {{}, {{"t1", "local"}}, {}}},
      {R"({"chats": {
            "full": {"changeFiles": true, "online": false, "tools": true, "askTools": false, "extra": 1},
            "short": {"changeFiles": true, "online": false, "tools": true},
            "nulled": {"changeFiles": true, "online": null, "tools": true, "askTools": false},
            "twice": {"changeFiles": true, "changeFiles": true, "online": true, "tools": true, "askTools": true},
            "array": [false, true, false, true],
            "numbers": {"changeFiles": 1, "online": 0, "tools": 1, "askTools": 0}}})",
       {{{"full", {true, false, true, false}}, {"array", {false, true, false, true}}}, {}, {}}},
      {R"({"models": {"a": "local", "b": "abc_DEF-09", "dot": "a.b", "empty": "", "num": 5,
                      "long": "0123456789012345678901234567890123456789012345678901234567890123X",
                      "bad/key": "local"},
           "imageModels": {"t": "deadbeef"}})",
       {{}, {{"a", "local"}, {"b", "abc_DEF-09"}, {"bad/key", "local"}}, {{"t", "deadbeef"}}}},
      {R"({"models": {"t": "first", "t": "second"}, "imageModels": {"t": "ok", "t": "not.ok"}})",
       {{}, {{"t", "second"}}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_chats_text(c.text), c.expected) << c.text;
}

TEST(ChatsFile, PlainIds) {
  EXPECT_TRUE(is_plain_id("a"));
  EXPECT_TRUE(is_plain_id(std::string(64, 'z')));
  for (std::string_view bad : {"", "a.b", "a/b", "a b", "caf\xC3\xA9"}) EXPECT_FALSE(is_plain_id(bad)) << bad;
  // 64 characters is the longest id accepted, so 65 is the first length refused.
  EXPECT_FALSE(is_plain_id(std::string(65, 'z')));
}

TEST(ChatsFile, WritesTheGoldenFile) {
  ChatsFile file;
  // The entries are given out of order on purpose; the maps sort by key, so the written text
  // doesn't depend on insertion order.
  file.chats = {{"thread-b", {false, true, true, false}}, {"thread-a", {true, false, false, true}}};
  file.models = {{"thread-b", "0a1b2c3d"}, {"thread-a", "local"}};
  EXPECT_EQ(write_chat_models_file(file).value(), testing::golden("chats.json"));
  EXPECT_EQ(read_chats_text(testing::golden("chats.json")), file);
  EXPECT_EQ(write_chat_models_file(ChatsFile{}).value(),
            "{\n  \"chats\": {},\n  \"models\": {},\n  \"imageModels\": {}\n}");
}

TEST(ChatsFile, UpdatesCheckIdsBeforeTouchingAnything) {
  testing::TempDir dir;
  const auto path = dir / "chats.json";
  // Both ids are bad here and the model id is the one reported, which fixes the order of the two
  // checks.
  EXPECT_EQ(bad_request_detail(chats_file_set_model(path, "bad/thread", "a.b")), "badRequest: not a model id: a.b");
  EXPECT_EQ(bad_request_detail(chats_file_set_image_model(path, std::string(65, 't'), "img")),
            "badRequest: not a conversation id: " + std::string(65, 't'));
  EXPECT_EQ(bad_request_detail(chats_file_set_permissions(path, "", ChatPermissions{})),
            "badRequest: not a conversation id: ");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ChatsFile, UpdatesRewriteTheWholeFile) {
  testing::TempDir dir;
  // The "app" directory doesn't exist yet, so the first update has to create it.
  const auto path = dir / "app" / "chats.json";
  ASSERT_TRUE(chats_file_set_model(path, "t2", "local"));
  EXPECT_EQ(get(path), "{\n  \"chats\": {},\n  \"models\": {\n    \"t2\": \"local\"\n  },\n  \"imageModels\": {}\n}");
  ASSERT_TRUE(chats_file_set_model(path, "t1", "0a1b2c3d"));
  ASSERT_TRUE(chats_file_set_image_model(path, "t1", "deadbeef"));
  ASSERT_TRUE(chats_file_set_permissions(path, "t1", ChatPermissions{true, true, false, false}));
  const std::string before = get(path);
  // Clearing permissions that were never set succeeds and leaves the same bytes; clearing existing
  // ones, below, removes the entry but not the models of that conversation.
  ASSERT_TRUE(chats_file_set_permissions(path, "t9", std::nullopt));
  EXPECT_EQ(get(path), before);
  ASSERT_TRUE(chats_file_set_permissions(path, "t1", std::nullopt));
  const ChatsFile now = read_chats_file(path);
  EXPECT_TRUE(now.chats.empty());
  EXPECT_EQ(now.models, (std::map<std::string, std::string>{{"t1", "0a1b2c3d"}, {"t2", "local"}}));
  EXPECT_EQ(now.image_models, (std::map<std::string, std::string>{{"t1", "deadbeef"}}));
  EXPECT_FALSE(std::filesystem::exists(dir / "app" / "chats.json.tmp"));
}

TEST(ChatsFile, AnUnparsableFileIsSetAsideBeforeTheUpdateReplacesIt) {
  testing::TempDir dir;
  const auto path = dir / "chats.json";
  put(path, R"({"models": {"t1": "local"}, oops)");
  EXPECT_EQ(read_chats_file(path), ChatsFile{});  // plain readers never touch the file
  EXPECT_EQ(get(path), R"({"models": {"t1": "local"}, oops)");
  // The update starts from empty records, so "t1" lives on only in the set-aside copy and the new
  // file holds just "t2".
  ASSERT_TRUE(chats_file_set_model(path, "t2", "local"));
  EXPECT_EQ(get(dir / "chats.json.damaged"), R"({"models": {"t1": "local"}, oops)");
  EXPECT_EQ(read_chats_file(path).models, (std::map<std::string, std::string>{{"t2", "local"}}));
}

}  // namespace
}  // namespace zqv::runtime
