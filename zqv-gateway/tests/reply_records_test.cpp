/*
 * Pins draft ids as literal numbers, so a change in how they are derived fails here, and checks
 * the reply records built from a chat.
 */
#include "zqv-gateway/reply_records.hpp"

#include <gtest/gtest.h>

namespace zqv::gateway {
namespace {

TEST(ReplyRecords, DraftIdsAreStablePerTurn) {
  EXPECT_EQ(draft_id_for(""), 7347990519673328018ULL);
  EXPECT_EQ(draft_id_for("abc"), 8327104087692716965ULL);
  const wire::ChatRef a{"telegram", "1", "10", wire::ChatKind::dm, std::nullopt};
  const wire::ChatRef b{"telegram", "1", "20", wire::ChatKind::dm, std::nullopt};
  const auto first = new_telegram_reply_record(a, "turn-1");
  const auto second = new_telegram_reply_record(b, "turn-1");
  // The chats are 10 and 20, so an id that mixed in the chat would differ.
  EXPECT_EQ(first.draft_id, second.draft_id);
  EXPECT_EQ(first.chat_id, "10");
  EXPECT_FALSE(first.pending);
  EXPECT_EQ(new_slack_reply_record(b).channel, "20");
}

}  // namespace
}  // namespace zqv::gateway
