/*
 * Checks the store's smaller records: chat access, errands and handed rows, grants, the send log,
 * send reservations, settings and the summary. The tests pass times in as plain numbers, so a
 * limit can be tried at its last second and one second later without waiting. Raw SQL from a
 * second connection plants a trigger and moves grant ends. Two tests race reservations for the
 * same places, one between processes and one between threads with a connection each.
 */
#include <latch>
#include <thread>

#include "zqv-mail/tests/store_fixture.hpp"

namespace zqv::mail::test {
namespace {

constexpr std::int64_t kDay = 86400;

TEST_F(StoreTest, ChatAccessLapsesAfter180DaysAndPrunesSeenRows) {
  const std::int64_t now = 100 * 365 * kDay;
  // 180 * 86400 seconds. The last second still counts: access recorded at now - life holds at now
  // and is absent at now + 1.
  const std::int64_t life = 15552000;
  ASSERT_TRUE(store->record_chat_access("old", now - life, false));
  ASSERT_TRUE(store->mark_read_in_chat("old", 5));
  EXPECT_EQ(*store->chat_access("old", now), false);
  EXPECT_FALSE(store->chat_access("old", now + 1)->has_value());
  EXPECT_FALSE(store->chat_access("never", now)->has_value());

  // At now + 1 the access of "old" is one second past its life, and its read mark for message 5
  // goes with it.
  ASSERT_TRUE(store->record_chat_access("task", now + 1, true));
  EXPECT_FALSE(*store->read_in_chat("old", 5));
  ASSERT_TRUE(store->record_chat_access("task", now + 2, false));  // draft stays on
  EXPECT_EQ(*store->chat_access("task", now + 2), true);
}

TEST_F(StoreTest, ErrandsWindowAndHandedRows) {
  ASSERT_TRUE(store->hand_messages({1, 2}, 10));
  ASSERT_TRUE(store->hand_messages({2}, 20));
  auto draft_code = store->begin_errand("draft", 1000);
  ASSERT_TRUE(draft_code);
  EXPECT_EQ(draft_code->size(), 16u);
  EXPECT_TRUE(*store->is_handed(1));  // a "draft" errand leaves handed rows alone

  // Begun at 1000 with a window of 1800, the code is current through 2800 and gone at 2801. A time
  // before the start passes by up to 60 seconds, so 940 is accepted and 939 is not.
  struct Case {
    std::int64_t now;
    bool current;
  } cases[] = {{1000 + 1800, true}, {1000 + 1801, false}, {1000 - 60, true}, {1000 - 61, false}};
  for (const Case& c : cases) {
    auto code = store->errand_code("draft", c.now, 1800);
    ASSERT_TRUE(code);
    EXPECT_EQ(code->has_value(), c.current) << c.now;
    if (c.current) {
      EXPECT_EQ(**code, *draft_code);
    }
  }

  auto again = store->begin_errand("draft", 1000);
  EXPECT_NE(*again, *draft_code);
  auto sort = store->begin_errand("sort", 1000);
  ASSERT_TRUE(sort);
  EXPECT_FALSE(*store->is_handed(1));
  // Beginning "sort" cleared the handed rows; ending it clears the ones handed since, here 3.
  ASSERT_TRUE(store->hand_messages({3}, 10));
  ASSERT_TRUE(store->end_errand("sort"));
  EXPECT_FALSE(*store->is_handed(3));
  EXPECT_FALSE(store->errand_code("sort", 1000, 1800)->has_value());
}

TEST_F(StoreTest, FailedSortBeginRollsBackTheHandedDelete) {
  ASSERT_TRUE(store->hand_messages({1}, 10));
  // The trigger refuses the errand row, so the begin fails partway. Message 1 must stay handed,
  // and the trigger's text comes through as the error message.
  raw("CREATE TRIGGER no_errands BEFORE INSERT ON errands BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto begun = store->begin_errand("sort", 5);
  ASSERT_FALSE(begun);
  EXPECT_EQ(begun.error().message(), "refused");
  EXPECT_TRUE(*store->is_handed(1));
  // The failure left no transaction open.
  EXPECT_TRUE(store->hand_messages({2}, 10));
}

TEST_F(StoreTest, GrantsHoldUntilTheirEnd) {
  ASSERT_TRUE(store->grant("t", "trash", 100, 200));
  EXPECT_TRUE(*store->has_grant("t", "trash", 200));
  EXPECT_FALSE(*store->has_grant("t", "trash", 201));
  EXPECT_FALSE(*store->has_grant("u", "trash", 150));
  // A grant still running at the next grant stays; a lapsed one goes.
  ASSERT_TRUE(store->grant("u", "send:a@b", 150, 900));
  // The grant at 150 came before this row's end of 200, so the row is still there to be moved to
  // 999. Had it been removed, the update would change nothing and the check at 500 would fail.
  raw("UPDATE action_grant SET until = 999 WHERE thread = 't'");
  EXPECT_TRUE(*store->has_grant("t", "trash", 500));
  ASSERT_TRUE(store->grant("u", "send:a@b", 1000, 2000));
  raw("UPDATE action_grant SET until = 5000 WHERE thread = 't'");  // would count if the row were left
  EXPECT_FALSE(*store->has_grant("t", "trash", 500));
}

TEST_F(StoreTest, SendLogCountsRetentionAndTrashBatches) {
  const std::int64_t at = 1000000;
  ASSERT_TRUE(store->log_sent("a", at - 172800, "keep"));
  ASSERT_TRUE(store->log_sent("b", at - 172801, "gone"));
  // Logging prunes rows more than 172800 seconds (two days) older than the new one: "keep" is
  // exactly that old and stays, "gone" is one second older and goes.
  ASSERT_TRUE(store->log_sent("a", at, "new"));
  EXPECT_TRUE(*store->sent_recently("keep", 0));
  EXPECT_FALSE(*store->sent_recently("gone", 0));
  EXPECT_FALSE(*store->sent_recently("new", at + 1));

  // A batch of 3 writes three rows with digests such as "trash:2", and a batch of 0 writes none.
  // They don't count as sends, so the send totals come from "keep" and "new".
  ASSERT_TRUE(store->log_sent_batch("a", at, 3));
  ASSERT_TRUE(store->log_sent_batch("a", at, 0));
  EXPECT_EQ(*store->trash_count_since("a", at), 3);
  EXPECT_EQ(*store->sends_since(0), 2);
  EXPECT_EQ(*store->thread_sends_since("a", 0), 2);
  EXPECT_EQ(*store->thread_sends_since("b", 0), 0);
  EXPECT_TRUE(*store->sent_recently("trash:2", at));
}

TEST_F(StoreTest, ReserveSendAppliesTheLimitsWithTheRow) {
  const std::int64_t now = 500000;
  // Two per thread, three per day, and 600 seconds in which the same digest is a repeat, whichever
  // thread asks.
  SendLimits limits{2, 3, 600};
  using O = SendReservation::Outcome;
  auto first = store->reserve_send("t", now, "d1", limits);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->outcome, O::Reserved);
  EXPECT_EQ(store->reserve_send("u", now + 600, "d1", limits)->outcome, O::Repeat);
  EXPECT_EQ(store->reserve_send("u", now + 601, "d1", limits)->outcome, O::Reserved);
  EXPECT_EQ(store->reserve_send("t", now, "d2", limits)->outcome, O::Reserved);
  // Both limits are reached here, and the thread's is the one reported. "v" has no rows of its
  // own, so it meets the day limit.
  EXPECT_EQ(store->reserve_send("t", now, "d3", limits)->outcome, O::ThreadLimit);
  EXPECT_EQ(store->reserve_send("v", now, "d3", limits)->outcome, O::DayLimit);
  // A send the server surely refused gives its place back.
  ASSERT_TRUE(store->release_send(first->log_id));
  EXPECT_EQ(store->reserve_send("t", now, "d9", limits)->outcome, O::Reserved);
}

TEST_F(StoreTest, ReserveSendRacesAcrossProcessesKeepTheLimit) {
  // The digests differ and 60 a day is out of reach, so the thread limit of 3 alone decides who is
  // refused.
  const int reserved = count_yes_in_children(8, [&](int i) {
    auto mine = MailStore::open_in(dir.path() / "mail");
    if (!mine) return 2;
    auto r = mine->reserve_send("t", 1000, "digest" + std::to_string(i), SendLimits{3, 60, 600});
    return !r ? 2 : (r->outcome == SendReservation::Outcome::Reserved ? 0 : 1);
  });
  EXPECT_EQ(reserved, 3);
}

// Two connections in two threads, released together, each reserving the
// same run of messages in step: the checks and the row are one write, so each
// message is reserved exactly once, and neither side ever fails on the lock.
TEST_F(StoreTest, ReserveSendRacesAcrossConnectionsHaveOneWinner) {
  auto second = MailStore::open_in(dir.path() / "mail");
  ASSERT_TRUE(second);
  constexpr int kMessages = 300;
  // With room for every message, a refusal can come only from the repeat check.
  const SendLimits roomy{kMessages, kMessages, 600};
  std::latch start(2);
  auto reserve_all = [&](MailStore& store, std::string_view thread) {
    int reserved = 0, failed = 0;
    start.arrive_and_wait();
    for (int i = 0; i < kMessages; ++i) {
      auto r = store.reserve_send(thread, 1000, "digest" + std::to_string(i), roomy);
      if (!r) ++failed;
      else reserved += r->outcome == SendReservation::Outcome::Reserved;
    }
    return std::pair{reserved, failed};
  };
  std::pair<int, int> theirs;
  std::thread other([&] { theirs = reserve_all(*second, "u"); });
  const auto mine = reserve_all(*store, "t");
  other.join();
  EXPECT_EQ(mine.second + theirs.second, 0);
  EXPECT_EQ(mine.first + theirs.first, kMessages);
  EXPECT_EQ(*store->sends_since(0), kMessages);
}

TEST_F(StoreTest, SettingsAndSummary) {
  EXPECT_FALSE(store->setting("agent_actions")->has_value());
  ASSERT_TRUE(store->set_setting("agent_actions", "1"));
  ASSERT_TRUE(store->set_setting("agent_actions", "0"));
  EXPECT_EQ(**store->setting("agent_actions"), "0");
  EXPECT_FALSE(store->summary()->has_value());
  ASSERT_TRUE(store->save_summary("one", 1));
  ASSERT_TRUE(store->save_summary("two", 2));
  auto s = store->summary();
  EXPECT_EQ((*s)->headline, "two");
  EXPECT_EQ((*s)->generated_ms, 2);
}

}  // namespace
}  // namespace zqv::mail::test
