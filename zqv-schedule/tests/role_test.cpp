// The "--schedule" role over pipes: the frame's rules for this role, a tool
// call that stores a follow-up, and edits from two processes at once.

#include <gtest/gtest.h>

#include <thread>

#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mcp/tests/host_process.hpp"
#include "zqv-schedule/detail/operations.hpp"
#include "zqv-schedule/role.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::schedule {
namespace {

using mcp::test::HostProcess;

// Starts the role as a process of its own, with the folder as its one argument, so these tests go
// through real pipes and a real exit code.
HostProcess role(const std::filesystem::path& folder) { return HostProcess({ZQV_SCHEDULE_TEST_ROLE, folder.string()}); }

TEST(ScheduleRole, FrameRulesOfThisRole) {
  test::TempDir dir;
  // This subfolder doesn't exist yet, and the role has to start and answer without it.
  HostProcess h = role(dir / "schedule");
  h.send_line(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})");
  h.send_line("   ");
  h.send_line("{");
  h.send_line(R"({"method":"notifications/initialized"})");
  // A batch gets no answer at all, not even for the ping inside it.
  h.send_line(R"([{"id":9,"method":"ping"}])");
  // An id of null still makes this a request, which is answered with a null id; a message with no
  // id at all is a notification. The carriage return at the end of the line is tolerated.
  h.send_line(R"({"id":null,"method":"ping"})"
              "\r");
  h.send_line(R"({"id":2,"method":"resources/list"})");
  h.send_line(R"({"id":3,"result":{}})");
  h.send_line(
      R"({"method":"tools/call","params":{"name":"schedule_followup","arguments":{"note":"x","minutes_from_now":5},"_meta":{"threadId":"t"}}})");
  const std::vector<std::string> out = h.finish();
  // Nine lines go in and five answers come out. The blank line, the notification, the batch and
  // the tool call without an id stay silent, while the broken "{" is answered and doesn't end the
  // role.
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(
      out[0],
      R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"Reminders and checks for later in the conversation you are in. Call schedule_followup when the person asks to be reminded of something, or wants you to look into something, later or in a while, and said when. If they didn't say when, ask. Tell them the exact time the tool replies with. Do not use it for anything they didn't ask to be done later.","protocolVersion":"2025-03-26","serverInfo":{"name":"schedule","version":"0.1.0"}}})");
  EXPECT_EQ(out[1], R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(out[2], R"({"id":null,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(out[3], R"({"error":{"code":-32601,"message":"method not found: resources/list"},"id":2,"jsonrpc":"2.0"})");
  EXPECT_EQ(out[4], R"({"error":{"code":-32600,"message":"Invalid Request"},"id":3,"jsonrpc":"2.0"})");
  // The end of the input is a normal way to stop, even after lines that were answered with errors.
  EXPECT_EQ(h.wait(), 0);
  // The call without an id made nothing.
  EXPECT_FALSE(std::filesystem::exists(dir / "schedule" / "followups.json"));
}

TEST(ScheduleRole, ToolListAndACallThatStoresAFollowup) {
  test::TempDir dir;
  HostProcess h = role(dir.path());
  h.send_line(R"({"id":1,"method":"tools/list"})");
  // The conversation comes from the nested metadata here, while other tests give it as a plain
  // `threadId`. The call leaves out `kind`, which the tool's schema lists as required, and is
  // still accepted.
  h.send_line(
      R"({"id":2,"method":"tools/call","params":{"name":"schedule_followup","arguments":{"note":"Tea","minutes_from_now":5},"_meta":{"x-codex-turn-metadata":{"thread_id":"th-1","turn_id":"tu-1"}}}})");
  h.send_line(R"({"id":3,"method":"tools/call","params":{"name":"list_followups"}})");
  const std::vector<std::string> out = h.finish();
  ASSERT_EQ(out.size(), 3u);
  const json::Value tools = *json::parse(out[0]);
  ASSERT_EQ(tools["result"]["tools"].size(), 3u);
  // The description's length in bytes is pinned, so a change to its wording has to change this
  // number too.
  EXPECT_EQ(tools["result"]["tools"][0]["description"].get<std::string>().size(), 1122u);
  EXPECT_EQ(tools["result"]["tools"][0]["inputSchema"]["required"], (json::Value{"kind", "note"}));
  const json::Value stored = *json::parse(out[1]);
  EXPECT_EQ(stored["result"]["isError"], false) << out[1];
  EXPECT_EQ(stored["result"]["structuredContent"]["note"], "Tea");
  // Without metadata the role can't tell the conversation. That is a tool result with `isError`
  // set, not a protocol error, so the text reaches the caller as content.
  EXPECT_EQ(
      out[2],
      R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"I can't tell which conversation this is, so I can't schedule anything here.","type":"text"}],"isError":true}})");
  // Read back from the folder to show that the follow-up was really saved, under the thread's id
  // and not the turn's.
  const Doc doc = load_followups({dir.path()});
  ASSERT_EQ(doc.followups.size(), 1u);
  EXPECT_EQ(doc.followups[0].thread_id, "th-1");
}

TEST(ScheduleRole, InputThatIsNotUtf8StopsTheRole) {
  test::TempDir dir;
  HostProcess h = role(dir.path());
  h.send_line(R"({"id":1,"method":"ping"})");
  // These two bytes can't occur in UTF-8. Unlike a line of broken JSON, which gets a parse error
  // and lets the role go on, they end it with exit code 1 and a line on its error output.
  h.send_line("\xff\xfe");
  h.finish();
  EXPECT_EQ(h.wait(), 1);
  EXPECT_NE(h.error_text().find("[schedule] stopped: "), std::string::npos) << h.error_text();
}

TEST(ScheduleRole, TheRoleAndTheDesktopEditAtOnceWithoutLosingAChange) {
  test::TempDir dir;
  const ScheduleStore store{dir.path()};
  HostProcess h = role(dir.path());
  // The thread changes the store from the test's process while the role changes it from another,
  // so the two meet at the folder's lock file. A failed ASSERT in here leaves just the lambda, and
  // the join below is still reached.
  std::thread desktop([&] {
    for (int i = 0; i < 20; ++i) {
      TaskInput input;
      input.prompt = "task " + std::to_string(i);
      input.schedule = {"2030-01-01T08:00", Daily{}};
      ASSERT_TRUE(save_task(store, LocalZone::system(), input, now_ms()));
    }
  });
  // The calls alternate between the threads t0 and t1, ten for each.
  for (int i = 0; i < 20; ++i)
    h.send_line(R"({"id":)" + std::to_string(i) +
                R"(,"method":"tools/call","params":{"name":"schedule_followup","arguments":{"note":"n)" +
                std::to_string(i) + R"(","minutes_from_now":5},"_meta":{"threadId":"t)" + std::to_string(i % 2) +
                R"("}}})");
  const std::vector<std::string> out = h.finish();
  // Both writers must have ended before the file is read, or the counts below could miss late
  // changes.
  desktop.join();
  EXPECT_EQ(out.size(), 20u);
  const Doc doc = load_followups(store);
  // A transaction that saved over a stale copy would drop a record of the other side and lower one
  // of these counts. Pruning can't lower them, since it leaves tasks alone and removes settled
  // follow-ups beyond 1000.
  EXPECT_EQ(doc.followups.size(), 20u);
  EXPECT_EQ(doc.tasks.size(), 20u);
}

}  // namespace
}  // namespace zqv::schedule
