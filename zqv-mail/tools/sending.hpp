#pragma once
// Sending a saved reply (the agent's mail_send_draft and the Mail page's
// send) and filing the copy of a sent message in the account's Sent folder.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zqv-mail/oauth/tokens.hpp"
#include "zqv-mail/smtp/session.hpp"
#include "zqv-mail/store.hpp"

namespace zqv::mail {

// Why a send did not (surely) go out.
struct SendFailure {
  enum Kind {
    Unreachable,
    Certificate,
    SignInRefused,
    Refused,      // text: the server's reply
    Unconfirmed,  // the server may have taken it
    ServerFailed,
    Gone,         // the message or its account is no longer there
    NotSendable,  // already sent, being sent, or not saved
    Changed,      // the reply changed, or changed state, after the approval
    NoText,       // the reply's text was never kept, or can't be read
    Invalid,      // text: the reason
    Account,      // account_state: needs_sign_in or another failure
    Failed,       // text: the cause, never shown to the model
    Limited,      // the send log's limits refused it at the last moment
    CacheFailed,  // text: the store's error, when the send could not be logged
  };
  Kind kind = Failed;
  std::string text;
  AccountState account_state = AccountState::error;
  SendReservation::Outcome limit = SendReservation::Outcome::Reserved;

  static SendFailure of(Kind kind, std::string text = {}) { return {kind, std::move(text), {}, {}}; }
  static SendFailure from_smtp(const smtp::SmtpError& error);
  static SendFailure account(AccountState state) { return {Account, {}, state, {}}; }
};

// A send the agent makes: it is written to the send log, within the limits,
// before the message goes out, and stays there unless the server surely did
// not take it.
struct SendBooking {
  std::string thread;
  SendLimits limits;
};

struct SavedReplySent {
  bool filed = false;  // the draft copy removed and the sent copy filed
  std::vector<std::string> recipients;
};

// Sends the saved reply to message `id`. With `approved_digest`, the reply
// must still be the one the person approved, in the state they saw it.
async::Task<std::variant<SavedReplySent, SendFailure>> send_saved_reply(const CredentialContext& context,
                                                                        std::int64_t id,
                                                                        std::optional<std::string> approved_digest,
                                                                        std::optional<SendBooking> booking = {});

// Sends a new message from the account with that id, booked in the send
// log; whether its copy was filed in Sent.
async::Task<std::variant<bool, SendFailure>> send_new_message_now(const CredentialContext& context,
                                                                  std::string account_id, Draft message,
                                                                  SendBooking booking);

// Appends `message` (as it went to the SMTP server) to the folder marked
// \Sent, seen. True also for providers whose servers file it themselves.
async::Task<bool> file_sent_copy(const CredentialContext& context, const Record& account, std::string message);

}  // namespace zqv::mail
