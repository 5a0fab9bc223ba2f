/*
 * Checks the pieces beneath the line loop without starting a role: version agreement, result
 * building, turn metadata, the consent record and the settings view. The tests that touch files
 * each work in their own temporary folder, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mcp/consent.hpp"
#include "zqv-mcp/frame.hpp"
#include "zqv-mcp/settings_view.hpp"

namespace zqv::mcp {
namespace {

TEST(McpFrame, NegotiatesOnlyTheFourVersionsByteForByte) {
  for (const char* v : {"2025-11-25", "2025-06-18", "2025-03-26", "2024-11-05"})
    EXPECT_EQ(negotiate_protocol_version(v), v);
  // Near misses give no version: a trailing blank isn't trimmed, an unpadded day isn't completed
  // and a later date isn't rounded down to a known one.
  for (const char* v : {"2025-06-18 ", "2024-11-5", "", "2026-01-01"})
    EXPECT_EQ(negotiate_protocol_version(v), std::nullopt) << v;
  EXPECT_EQ(negotiate_protocol_version(std::nullopt), std::nullopt);
}

TEST(McpFrame, ContentPartsAndTurnMetadata) {
  EXPECT_EQ(
      json::to_compact(tool_result({TextPart{"a"}, ImagePart{"\x89PNG"}}, false)),
      R"({"content":[{"text":"a","type":"text"},{"data":"iVBORw==","mimeType":"image/png","type":"image"}],"isError":false})");
  // `turn_id` is a number here, so it reads as missing without spoiling its neighbours, and the
  // outer "threadId" is no substitute for the inner "thread_id".
  const json::Value meta = *json::parse(
      R"({"x-codex-turn-metadata":{"thread_id":"t","turn_id":7,"model":"zqv-prose"},"threadId":"ignored"})");
  const TurnMeta turn = read_turn_meta(meta);
  EXPECT_EQ(turn.thread_id, "t");
  EXPECT_EQ(turn.turn_id, std::nullopt);
  EXPECT_EQ(turn.model, "zqv-prose");
  EXPECT_EQ(read_turn_meta(json::Value()).thread_id, std::nullopt);
}

TEST(McpConsent, ReadsOnlyTheRecordAndWritesItIndented) {
  test::TempDir dir;
  const auto folder = dir / "web";
  // `chats` is what the file must read as. A list in an array's first place counts like the
  // "chats" key, while a repeated key, trailing text or an entry that isn't a string voids the
  // whole record, not just that part.
  struct Case {
    const char* file;
    std::vector<std::string> chats;
  } cases[] = {
      {R"({"chats":["a","b"],"other":1})", {"a", "b"}},
      {R"([["a"]])", {"a"}},
      {"[]", {}},
      {"{}", {}},
      {R"({"chats":["a"],"chats":["b"]})", {}},
      {R"({"chats":["a"]} x)", {}},
      {R"({"chats":[1]})", {}},
      {"{", {}},
  };
  std::filesystem::create_directories(folder);
  for (const Case& c : cases) {
    test::put(folder / "consent.json", c.file);
    EXPECT_EQ(consent::read_consent_chats(folder), c.chats) << c.file;
  }
  // With the folder gone, the first remember has to create it again.
  std::filesystem::remove_all(folder);
  EXPECT_FALSE(consent::consent_given(folder, "a"));
  ASSERT_TRUE(consent::remember_consent(folder, "a"));
  // Remembering a chat twice must leave one entry, as the exact text below shows.
  ASSERT_TRUE(consent::remember_consent(folder, "a"));
  EXPECT_TRUE(consent::consent_given(folder, "a"));
  EXPECT_EQ(test::get(folder / "consent.json"), "{\n  \"chats\": [\n    \"a\"\n  ]\n}");
  EXPECT_FALSE(std::filesystem::exists(folder / "consent.json.tmp"));
}

TEST(McpConsent, ConcurrentRemembersLoseNoChat) {
  test::TempDir dir;
  std::vector<std::thread> threads;
  // Sixteen threads each add to one record. If two read the same old list, the later write would
  // drop the other's chat and the count would fall below 16.
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] { ASSERT_TRUE(consent::remember_consent(dir.path(), "chat-" + std::to_string(i))); });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(consent::read_consent_chats(dir.path()).size(), 16u);
}

TEST(McpSettingsView, AnyFailureGivesTheEmptyObject) {
  test::TempDir dir;
  EXPECT_EQ(read_settings_view(dir.path()), json::Value::object());
  for (const char* bad : {"{", "[1]", "{} x"}) {
    test::put(dir / "settings.json", bad);
    EXPECT_EQ(read_settings_view(dir.path()), json::Value::object()) << bad;
  }
  test::put(dir / "settings.json", R"({"commandApproval":"never"})");
  EXPECT_EQ(read_settings_view(dir.path())["commandApproval"], "never");
}

}  // namespace
}  // namespace zqv::mcp
