/*
 * Puts the outcome of a send into sentences for the model. Words from outside, such as the
 * server's reply and the recipients, pass through untrusted_one_line first. Most internal causes
 * are hidden behind one general sentence, but the store's error is shown as it is.
 */
#include "zqv-mail/tools/detail/texts.hpp"

#include "zqv-mail/tools/untrusted.hpp"

namespace zqv::mail {

std::string mail_cache_error(std::string_view error) {
  return "The mail cache could not be used: " + std::string(error);
}

std::string send_failure_text(const SendFailure& failure) {
  // There is no default, so a compiler that checks enum switches can point out a new kind. A
  // `break` leads to the general sentence at the end.
  switch (failure.kind) {
    case SendFailure::Certificate: return "The mail server's certificate is not one the app trusts. Nothing was sent.";
    case SendFailure::SignInRefused:
      return "The account needs signing in again before it can send. Nothing was sent. Tell the person to open "
             "Settings, under Mail.";
    case SendFailure::Account:
      // Other account states share the general sentence, as signing in again would not help.
      if (failure.account_state == AccountState::needs_sign_in)
        return "The account needs signing in again before it can send. Nothing was sent. Tell the person to open "
               "Settings, under Mail.";
      break;
    case SendFailure::Refused:
      // Kept to one line of at most 160 characters, so the reply can't break out of the
      // parentheses with line breaks or length.
      return "The mail server refused it (" + untrusted_one_line(failure.text, 160) + "). Nothing was sent.";
    case SendFailure::Unconfirmed:
      // Must not claim that nothing was sent: a second try could deliver the message twice.
      return "The mail server did not say whether it took the message, so it may have been sent. Do not send it "
             "again: tell the person to look in their Sent folder.";
    case SendFailure::Gone: return "That message or its account is no longer there.";
    case SendFailure::NotSendable:
      return "There is no saved reply to that message that can be sent now (it was sent already, is being sent, or "
             "is not saved).";
    case SendFailure::Changed:
      return "That reply was changed (or sent from the Mail page) after the person was shown it, so nothing was "
             "sent. Look at it again with mail_read, and ask again if it should still go.";
    case SendFailure::NoText: return std::string(kTextReplySavedWithoutText);
    case SendFailure::Limited:
      // Outcomes other than Repeat all read as the send limit.
      return std::string(failure.limit == SendReservation::Outcome::Repeat ? kTextSentAMomentAgo : kTextSendLimit);
    case SendFailure::CacheFailed: return mail_cache_error(failure.text);
    case SendFailure::Unreachable:
    case SendFailure::ServerFailed:
    case SendFailure::Invalid:
    case SendFailure::Failed: break;
  }
  return "The message could not be sent. Nothing was sent.";
}

std::string sent_text(const std::vector<std::string>& recipients, bool filed) {
  std::string text = "Sent to ";
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    if (i > 0) text += ", ";
    text += untrusted_one_line(recipients[i], 120);
  }
  text += ".";
  // kTextNotFiled brings its own leading blank.
  if (!filed) text += kTextNotFiled;
  return text;
}

}  // namespace zqv::mail
