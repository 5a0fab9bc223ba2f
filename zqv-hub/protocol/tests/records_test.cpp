/*
 * Checks the hub's small records by their exact compact JSON, and its pairing codes by alphabet,
 * length and lifetime. Two writers are at work: to_compact on a JSON value sorts members by name,
 * while write_compact on a typed record keeps its own order with the tag first. The pairing tests
 * pass in the time in milliseconds, so expiry needs no waiting.
 */
#include <gtest/gtest.h>

#include "zqv-core/json/record.hpp"
#include "zqv-hub/protocol/detail/encoding.hpp"
#include "zqv-hub/protocol/pairing.hpp"
#include "zqv-hub/protocol/process_status.hpp"
#include "zqv-hub/protocol/turn_policy.hpp"

namespace zqv::hub {
namespace {

TEST(TurnPolicy, WritesTheMembersOfEachRequest) {
  json::Value start = json::Value::object();
  put_turn_policies({true, ApprovalMode::OnRequest, SandboxMode::DangerFullAccess}, start);
  EXPECT_EQ(json::to_compact(start), R"({"approvalPolicy":"on-request","sandbox":"danger-full-access"})");

  // The old values show that both policies are overwritten in place, while threadId is left alone.
  json::Value turn = {{"approvalPolicy", "untrusted"}, {"sandboxPolicy", "old"}, {"threadId", "T"}};
  put_sandbox_policy({true, ApprovalMode::Never, SandboxMode::ReadOnly}, turn);
  put_surface_metadata("slack", turn);
  EXPECT_EQ(json::to_compact(turn), R"({"approvalPolicy":"never","responsesapiClientMetadata":{"zqv_surface":"slack"},)"
                                    R"("sandboxPolicy":{"networkAccess":true,"type":"readOnly"},"threadId":"T"})");

  EXPECT_EQ(
      json::to_compact(sandbox_policy_object({false, ApprovalMode::Untrusted, SandboxMode::WorkspaceWrite})),
      R"({"excludeSlashTmp":false,"excludeTmpdirEnvVar":false,"networkAccess":false,"type":"workspaceWrite","writableRoots":[]})");
  // Full access writes no networkAccess member, even with the network flag set.
  EXPECT_EQ(json::to_compact(sandbox_policy_object({true, ApprovalMode::OnRequest, SandboxMode::DangerFullAccess})),
            R"({"type":"dangerFullAccess"})");
}

TEST(HubLines, RequestAndReplyLines) {
  EXPECT_EQ(encode_request_line(3, "thread/read", {{"threadId", "T"}, {"includeTurns", true}}),
            R"({"id":3,"method":"thread/read","params":{"includeTurns":true,"threadId":"T"}})");
  EXPECT_EQ(encode_reply_line("r1", {{"decision", "accept"}}), R"({"id":"r1","result":{"decision":"accept"}})");
  EXPECT_EQ(encode_reply_line(7, nullptr), R"({"id":7,"result":null})");
}

TEST(ProcessStatus, WritesTheTagFirstAndNullsForUnknowns) {
  EXPECT_EQ(json::write_compact(ProcessStatus{ProcessRunning{}}).value(), R"({"state":"running","pid":null})");
  EXPECT_EQ(json::write_compact(ProcessStatus{ProcessRunning{42}}).value(), R"({"state":"running","pid":42})");
  EXPECT_EQ(json::write_compact(ProcessStatus{ProcessExited{std::nullopt, "boom\n"}}).value(),
            R"({"state":"exited","code":null,"stderr_tail":"boom\n"})");
  // An exit code of -1 is a known value and is written as such; null is kept for a code that is
  // not known.
  EXPECT_EQ(json::write_compact(ProcessStatus{ProcessExited{-1, ""}}).value(),
            R"({"state":"exited","code":-1,"stderr_tail":""})");
}

TEST(PairingCode, UsesTheUnambiguousAlphabet) {
  EXPECT_EQ(pairing_code_from({0, 31, 32, 255, 8, 14}), "A9A9JQ");
  PendingPairings pending;
  for (int i = 0; i < 200; ++i) {
    std::string code = make_pairing_code(pending, "telegram", 1000);
    ASSERT_EQ(code.size(), 6u);
    EXPECT_EQ(code.find_first_of("IO01"), std::string::npos) << code;
  }
}

TEST(PairingCode, WaitsTenMinutesForItsChannel) {
  PendingPairings pending;
  const std::int64_t t = 1'700'000'000'000;
  std::string first = make_pairing_code(pending, "slack", t);
  std::string second = make_pairing_code(pending, "slack", t);
  ASSERT_NE(first, second);  // 2^30 codes: a clash here means the randomness is broken
  // The second code for the same channel leaves the first one pending.
  EXPECT_EQ(pending.at(first).channel, "slack");
  EXPECT_TRUE(pending.at(second).open_at(t + 599'999));
  // The end is exclusive: at exactly 600,000 ms the code is already closed.
  EXPECT_FALSE(pending.at(second).open_at(t + 600'000));
}

}  // namespace
}  // namespace zqv::hub
