/*
 * Checks the steps that move a message's draft through its states, from request and saving to
 * sending and sent, directly on the store. Each step is a conditional update: it reports whether
 * it moved the row and otherwise leaves status and stamp alone. The draft_requested column serves
 * as both the time of a claim and its token, so a late worker can't finish a claim that someone
 * else has taken over. A table covers the status changes one prepared row at a time; further tests
 * cover the draft text and the count of drafts in progress.
 */
#include "zqv-mail/tests/store_fixture.hpp"

namespace zqv::mail::test {
namespace {

using Opt = std::optional<std::int64_t>;

// One transition from a prepared state: the starting columns, the step, and
// what it must report and leave.
struct Transition {
  // Printed with each failed expectation, since the rows share the same assertions.
  const char* name;
  const char* status;  // nullptr for NULL
  Opt requested;
  bool selected;
  // False means the step ran without error but found the row in a state it must not change.
  bool expect_moved;
  // An absent status is written "NULL" here, because check() replaces the missing value with that
  // word before comparing.
  const char* expect_status;
  Opt expect_requested;
  bool unsettled = false;  // a send's outcome left open
  bool expect_unsettled = false;
};

class DraftTest : public StoreTest {
 protected:
  // Sets the draft columns together, so a row of the table does not inherit what the step before
  // it left. An absent status or stamp is written as SQL NULL, which differs from an empty string
  // or 0.
  void prepare(const Transition& t) {
    raw("UPDATE message SET draft_status = " + (t.status ? "'" + std::string(t.status) + "'" : std::string("NULL")) +
        ", draft_requested = " + (t.requested ? std::to_string(*t.requested) : std::string("NULL")) +
        ", selected = " + (t.selected ? "1" : "0") + ", send_unsettled = " + (t.unsettled ? "1" : "0") +
        ", draft_text = NULL WHERE id = " + std::to_string(id));
  }
  void check(const Transition& t, Result<bool> moved) {
    // A failed assertion here only leaves check(), so the remaining rows of the table still run.
    ASSERT_TRUE(moved) << t.name;
    EXPECT_EQ(*moved, t.expect_moved) << t.name;
    auto row = **store->message(id);
    EXPECT_EQ(row.draft_status.value_or("NULL"), t.expect_status) << t.name;
    EXPECT_EQ(row.draft_requested, t.expect_requested) << t.name;
    EXPECT_EQ(raw_number("SELECT send_unsettled FROM message WHERE id = " + std::to_string(id)),
              t.expect_unsettled ? 1 : 0)
        << t.name;
  }
  // The message under test; it must be set from add() before prepare() or check() is called, as
  // both address the row by it.
  std::int64_t id = 0;
};

// The steps fall into two kinds. Those given now start or take over a claim and stamp the row with
// it, except release_unsettled_send, which uses it only to judge age. Those given 7 finish a claim
// and move the row only if its stamp is still 7; the "taken over" rows hold 8 or 9 and must stay
// as they are.
TEST_F(DraftTest, TransitionTable) {
  id = add(sample_row(1));
  // Large enough that now - 901 is still positive (9099), while stamps such as 1 or 5 are older
  // than the limits tested.
  const std::int64_t now = 10000;
  using Step = std::function<Result<bool>(MailStore&)>;
  // The step is kept as a function so that it runs only after prepare() has set the row.
  struct Row {
    Transition t;
    Step step;
  };
  // Limits are strict: a saving claim can be replaced at 121 seconds, not at 120, and a sending
  // claim at 901, not at 900. A sending claim without a stamp counts as expired. An unsettled send
  // is never claimed again by age alone; release_unsettled_send must first turn it to "unsure",
  // and that too waits out the 900 seconds. A release goes back to "unsure" only when told so;
  // "sending" and an empty status both become "drafted". A draft can become "sent" from "sending"
  // or "unsure", but not straight from "drafted".
  const std::vector<Row> rows = {
      {{"request from absent", nullptr, {}, false, true, "working", now},
       [&](MailStore& s) { return s.request_draft(id, now); }},
      {{"request again while working", "working", 5, false, true, "working", now},
       [&](MailStore& s) { return s.request_draft(id, now); }},
      {{"request over saving at 120 s", "saving", now - 120, false, false, "saving", now - 120},
       [&](MailStore& s) { return s.request_draft(id, now); }},
      {{"request over saving at 121 s", "saving", now - 121, false, true, "working", now},
       [&](MailStore& s) { return s.request_draft(id, now); }},
      {{"request over drafted", "drafted", 1, false, false, "drafted", 1},
       [&](MailStore& s) { return s.request_draft(id, now); }},
      {{"save selected", "working", 1, true, true, "saving", now},
       [&](MailStore& s) { return s.begin_saving_selected(id, now); }},
      {{"save unpicked", "working", 1, false, false, "working", 1},
       [&](MailStore& s) { return s.begin_saving_selected(id, now); }},
      {{"save from chat", nullptr, {}, false, true, "saving", now},
       [&](MailStore& s) { return s.begin_saving_draft(id, now); }},
      {{"save from chat over drafted", "drafted", 1, false, false, "drafted", 1},
       [&](MailStore& s) { return s.begin_saving_draft(id, now); }},
      {{"claim drafted", "drafted", 1, false, true, "sending", now},
       [&](MailStore& s) { return s.claim_draft_for_send(id, now); }},
      {{"claim unsure", "unsure", 1, false, true, "sending", now},
       [&](MailStore& s) { return s.claim_draft_for_send(id, now); }},
      {{"claim sending at 900 s", "sending", now - 900, false, false, "sending", now - 900},
       [&](MailStore& s) { return s.claim_draft_for_send(id, now); }},
      {{"claim sending at 901 s", "sending", now - 901, false, true, "sending", now},
       [&](MailStore& s) { return s.claim_draft_for_send(id, now); }},
      {{"claim sending never stamped", "sending", {}, false, true, "sending", now},
       [&](MailStore& s) { return s.claim_draft_for_send(id, now); }},
      {{"claim sent", "sent", 1, false, false, "sent", 1},
       [&](MailStore& s) { return s.claim_draft_for_send(id, now); }},
      {{"claim unsettled sending at 901 s", "sending", now - 901, false, false, "sending", now - 901, true, true},
       [&](MailStore& s) { return s.claim_draft_for_send(id, now); }},
      {{"claim unsettled sending never stamped", "sending", {}, false, false, "sending", {}, true, true},
       [&](MailStore& s) { return s.claim_draft_for_send(id, now); }},
      {{"unsettle own claim", "sending", 7, false, true, "sending", 7, false, true},
       [&](MailStore& s) { return s.mark_send_unsettled(id, 7); }},
      {{"unsettle, claim taken over", "sending", 8, false, false, "sending", 8},
       [&](MailStore& s) { return s.mark_send_unsettled(id, 7); }},
      {{"unsure settles", "sending", 7, false, true, "unsure", 7, true, false},
       [&](MailStore& s) { return s.mark_draft_unsure(id, 7); }},
      {{"release settles", "sending", 7, false, true, "drafted", 7, true, false},
       [&](MailStore& s) { return s.release_sending_draft(id, "drafted", 7); }},
      {{"sent settles", "sending", 7, false, true, "sent", 7, true, false},
       [&](MailStore& s) { return s.mark_draft_sent(id, 7); }},
      {{"back to working, own claim", "saving", 7, false, true, "working", 7},
       [&](MailStore& s) { return s.back_to_working(id, 7); }},
      {{"back to working, claim taken over", "saving", 8, false, false, "saving", 8},
       [&](MailStore& s) { return s.back_to_working(id, 7); }},
      {{"cancel saving", "saving", 7, false, true, "NULL", 7}, [&](MailStore& s) { return s.cancel_saving(id, 7); }},
      {{"cancel saving, not saving", "working", 7, false, false, "working", 7},
       [&](MailStore& s) { return s.cancel_saving(id, 7); }},
      {{"store from saving", "saving", 7, true, true, "drafted", 7},
       [&](MailStore& s) { return s.store_draft(id, "{}", 7); }},
      {{"store, claim taken over", "working", 9, true, false, "working", 9},
       [&](MailStore& s) { return s.store_draft(id, "{}", 7); }},
      {{"unsure", "sending", 7, false, true, "unsure", 7}, [&](MailStore& s) { return s.mark_draft_unsure(id, 7); }},
      {{"unsure, claim taken over", "sending", 8, false, false, "sending", 8},
       [&](MailStore& s) { return s.mark_draft_unsure(id, 7); }},
      {{"release to unsure", "sending", 7, false, true, "unsure", 7},
       [&](MailStore& s) { return s.release_sending_draft(id, "unsure", 7); }},
      {{"release to drafted", "sending", 7, false, true, "drafted", 7},
       [&](MailStore& s) { return s.release_sending_draft(id, "sending", 7); }},
      {{"release from empty", "sending", 7, false, true, "drafted", 7},
       [&](MailStore& s) { return s.release_sending_draft(id, "", 7); }},
      {{"release, not sending", "sent", 7, false, false, "sent", 7},
       [&](MailStore& s) { return s.release_sending_draft(id, "drafted", 7); }},
      {{"sent from sending", "sending", 7, false, true, "sent", 7},
       [&](MailStore& s) { return s.mark_draft_sent(id, 7); }},
      {{"sent from unsure", "unsure", 7, false, true, "sent", 7},
       [&](MailStore& s) { return s.mark_draft_sent(id, 7); }},
      {{"sent from drafted", "drafted", 7, false, false, "drafted", 7},
       [&](MailStore& s) { return s.mark_draft_sent(id, 7); }},
      // The person's word that an unsettled send may go again.
      {{"let go unsettled at 901 s", "sending", now - 901, false, true, "unsure", now - 901, true, false},
       [&](MailStore& s) { return s.release_unsettled_send(id, now); }},
      {{"let go unsettled never stamped", "sending", {}, false, true, "unsure", {}, true, false},
       [&](MailStore& s) { return s.release_unsettled_send(id, now); }},
      {{"let go unsettled at 900 s", "sending", now - 900, false, false, "sending", now - 900, true, true},
       [&](MailStore& s) { return s.release_unsettled_send(id, now); }},
      {{"let go a settled claim", "sending", now - 901, false, false, "sending", now - 901},
       [&](MailStore& s) { return s.release_unsettled_send(id, now); }},
      {{"let go unsure", "unsure", 7, false, false, "unsure", 7},
       [&](MailStore& s) { return s.release_unsettled_send(id, now); }},
  };
  for (const Row& r : rows) {
    prepare(r.t);
    // The step runs while the arguments are evaluated, so check() reads the row after the change.
    check(r.t, r.step(*store));
  }
}

TEST_F(DraftTest, TextSteps) {
  id = add(sample_row(1));
  // A row without text and a row that does not exist both read as no value, not as an error.
  EXPECT_FALSE(store->draft_text(id)->has_value());
  EXPECT_FALSE(store->draft_text(424242)->has_value());

  // Only the starting columns matter here; the expected ones are fillers, as check() is not
  // called.
  prepare({"", "drafted", 1, false, false, "", {}});
  EXPECT_TRUE(*store->fill_draft_text(id, "first"));
  // Filling writes only where there is no text yet, so the second call must not replace "first".
  EXPECT_FALSE(*store->fill_draft_text(id, "second"));
  EXPECT_EQ(**store->draft_text(id), "first");

  EXPECT_TRUE(*store->edit_draft_text(id, "edited", 5000));
  EXPECT_EQ(**store->draft_text(id), "edited");
  // No WHERE is needed, as this test has a single row. With the stamp at 4100, an edit at 5000
  // comes 900 seconds in and is refused; at 5001 the claim has expired and the edit goes through.
  raw("UPDATE message SET draft_status = 'sending', draft_requested = 4100");
  EXPECT_FALSE(*store->edit_draft_text(id, "x", 5000));
  EXPECT_TRUE(*store->edit_draft_text(id, "late", 5001));
  raw("UPDATE message SET send_unsettled = 1");
  // The claim is 4900 seconds old by now, so it is the unsettled mark and not the age that refuses
  // the edit.
  EXPECT_FALSE(*store->edit_draft_text(id, "its text may be out", 9000));
  raw("UPDATE message SET send_unsettled = 0");
  raw("UPDATE message SET draft_status = 'sent'");
  // The mark is cleared and the stamp is old, so the status "sent" by itself closes the text to
  // edits.
  EXPECT_FALSE(*store->edit_draft_text(id, "x", 9000));

  // Storing leaves "drafted", unpicked, with the text.
  raw("UPDATE message SET draft_status = 'saving', draft_requested = 3, selected = 1");
  // The stamp passed must equal the 3 set above, or the text would not be stored.
  EXPECT_TRUE(*store->store_draft(id, "{\"to\":[]}", 3));
  auto row = **store->message(id);
  EXPECT_EQ(row.draft_status, "drafted");
  EXPECT_FALSE(row.selected);
  EXPECT_EQ(**store->draft_text(id), "{\"to\":[]}");
}

TEST_F(DraftTest, InProgressCountsWorkingAndSavingOfEveryAccount) {
  const std::int64_t a = add(sample_row(1));
  const std::int64_t b = add(sample_row(2, 1, "acc2"));
  add(sample_row(3));
  // This asserts only that the call did not fail; whether the row moved shows in the count below.
  ASSERT_TRUE(store->request_draft(a, 1));
  ASSERT_TRUE(store->begin_saving_draft(b, 1));
  raw("UPDATE message SET draft_status = 'drafted' WHERE uid = 3");
  // One row is working and one is saving, in different accounts, which makes 2; the drafted row is
  // finished and not counted.
  EXPECT_EQ(*store->drafts_in_progress(), 2);
}

}  // namespace
}  // namespace zqv::mail::test
