/*
 * Checks the sentences that report a send, failed or successful, and above all which causes may
 * appear in them and which must stay hidden.
 */
#include "zqv-mail/tools/detail/texts.hpp"

#include <gtest/gtest.h>

namespace zqv::mail {
namespace {

TEST(MailToolTexts, SendOutcomes) {
  // The server's words are quoted inside a sentence, so double quotes turn single and the line
  // break becomes one blank.
  SendFailure refused = SendFailure::of(SendFailure::Refused, "550 \"no\"\r\nsuch user");
  EXPECT_EQ(send_failure_text(refused), "The mail server refused it (550 'no' such user). Nothing was sent.");
  // Failures whose own text must not reach the model.
  for (auto kind : {SendFailure::Unreachable, SendFailure::ServerFailed, SendFailure::Invalid, SendFailure::Failed})
    EXPECT_EQ(send_failure_text(SendFailure::of(kind, "secret detail")),
              "The message could not be sent. Nothing was sent.");
  // A refused sign-in and an account that needs signing in must read the same, as the remedy is
  // the same.
  EXPECT_EQ(send_failure_text(SendFailure::account(AccountState::needs_sign_in)),
            send_failure_text(SendFailure::of(SendFailure::SignInRefused)));
  EXPECT_EQ(send_failure_text(SendFailure::account(AccountState::error)),
            "The message could not be sent. Nothing was sent.");
  EXPECT_EQ(send_failure_text(SendFailure::of(SendFailure::NoText)),
            "That reply was saved before the app kept its text: the person can send it from the Mail page.");
  // `of` takes no limit, so the test sets the one that picks the sentence.
  SendFailure repeat = SendFailure::of(SendFailure::Limited);
  repeat.limit = SendReservation::Outcome::Repeat;
  EXPECT_EQ(send_failure_text(repeat), kTextSentAMomentAgo);
  repeat.limit = SendReservation::Outcome::DayLimit;
  EXPECT_EQ(send_failure_text(repeat), kTextSendLimit);
  // Unlike the four kinds above, this one passes its text on.
  EXPECT_EQ(send_failure_text(SendFailure::of(SendFailure::CacheFailed, "disk I/O error")),
            "The mail cache could not be used: disk I/O error");

  // Recipients are cleaned too: the quote in the second address turns single.
  EXPECT_EQ(sent_text({"a@x.org", "b\"@x.org"}, true), "Sent to a@x.org, b'@x.org.");
  EXPECT_EQ(sent_text({"a@x.org"}, false),
            "Sent to a@x.org. (Its copy in the person's Sent folder could not be filed; they can ignore that.)");
}

}  // namespace
}  // namespace zqv::mail
