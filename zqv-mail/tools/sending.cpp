#include "zqv-mail/tools/sending.hpp"

#include <algorithm>
#include <chrono>
#include <functional>

#include "zqv-core/async/timer.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-mail/compose.hpp"
#include "zqv-mail/imap/folders.hpp"
#include "zqv-mail/tools/detail/sessions.hpp"

namespace zqv::mail {
namespace {

constexpr int kMarkSentAttempts = 5;
constexpr auto kMarkSentPause = std::chrono::milliseconds(300);

SendFailure from_send_error(const SendError& error) {
  switch (error.kind) {
    case SendError::Kind::gone: return SendFailure::of(SendFailure::Gone);
    case SendError::Kind::not_saved: return SendFailure::of(SendFailure::NotSendable);
    case SendError::Kind::no_text: return SendFailure::of(SendFailure::NoText);
    case SendError::Kind::other: break;
  }
  return SendFailure::of(SendFailure::Failed, error.text);
}

using Unrecorded = MailService::UnrecordedSend;

std::string_view outcome_words(Unrecorded::Outcome outcome) {
  switch (outcome) {
    case Unrecorded::Outcome::sent: return "sent";
    case Unrecorded::Outcome::unsure: return "perhaps sent";
    case Unrecorded::Outcome::not_sent: break;
  }
  return "not sent";
}

// A reply whose send outcome could not be written must not go out again on
// its own: its row stays unsettled for every process, and the service keeps
// the outcome to write it later.
void keep_blocked(const MailService& mail, std::int64_t id, Unrecorded send, const Error& error) {
  const std::string_view words = outcome_words(send.outcome);
  mail.note_unrecorded_send(id, std::move(send));
  log::line("[mail] ", "couldn't record how the send of reply " + std::to_string(id) + " ended (" + std::string(words) +
                           "); it stays blocked until that is recorded: " + error.full_text());
}

// Runs just before a message goes to the server; a failure keeps it back.
using GoingOut = std::function<std::optional<SendFailure>()>;

// Takes the draft copy off the server; true when there was none to take.
async::Task<bool> remove_server_draft(const CredentialContext& context, const Record& account,
                                      const std::optional<std::string>& message_id) {
  auto opened = co_await open_imap_session(context, account);
  if (!std::holds_alternative<imap::ImapSession>(opened)) co_return false;
  imap::ImapSession& session = std::get<imap::ImapSession>(opened);
  bool removed = true;
  if (message_id && !message_id->empty()) {
    std::string drafts = co_await imap::find_drafts_folder(session);
    auto deleted = co_await imap::delete_server_draft(session, std::move(drafts), *message_id);
    removed = std::holds_alternative<std::uint64_t>(deleted);
  }
  co_await imap::logout(session, kToolLogoutLimit);
  co_return removed;
}

// Composes and sends one message; the composed text when the server took
// it. With a booking, the send log row is written within the limits before
// the message goes out and taken back when the server surely did not take it.
async::Task<std::variant<std::string, SendFailure>> deliver(const CredentialContext& context, MailStore& store,
                                                            const Record& account, const Draft& message,
                                                            const std::optional<SendBooking>& booking,
                                                            std::string_view compose_failure,
                                                            const GoingOut& going_out) {
  auto text = compose_message(message, account.address);
  if (!text) co_return SendFailure::of(SendFailure::Failed, std::string(compose_failure));
  auto login = co_await smtp_credentials(context, account);
  if (auto* state = std::get_if<AccountState>(&login)) co_return SendFailure::account(*state);

  std::optional<std::int64_t> logged;
  if (booking) {
    auto reserved = store.reserve_send(booking->thread, now_seconds(), sent_digest(message), booking->limits);
    if (!reserved) co_return SendFailure::of(SendFailure::CacheFailed, reserved.error().full_text());
    if (reserved->outcome != SendReservation::Outcome::Reserved) {
      SendFailure limited = SendFailure::of(SendFailure::Limited);
      limited.limit = reserved->outcome;
      co_return limited;
    }
    logged = reserved->log_id;
  }
  if (std::optional<SendFailure> held = going_out ? going_out() : std::nullopt) {
    if (logged) (void)store.release_send(*logged);
    co_return std::move(*held);
  }
  net::ServerLogin server = std::get<net::ServerLogin>(std::move(login));
  std::vector<std::string> recipients = all_recipients(message);
  auto refused = co_await smtp::send_via_smtp(std::move(server), account.address, std::move(recipients), *text);
  if (refused) {
    SendFailure failure = SendFailure::from_smtp(*refused);
    // The log keeps a send the server may have taken: it counts against
    // the limits and the repeat guard.
    if (logged && failure.kind != SendFailure::Unconfirmed) (void)store.release_send(*logged);
    co_return failure;
  }
  co_return std::move(text).value();
}

// Everything between the claim and the SMTP server's answer; the caller
// puts the claim back on failure.
struct Claimed {
  MailStore& store;
  const SendableDraft& sendable;
  std::int64_t id;
  std::int64_t claimed_at;
};

async::Task<std::variant<std::string, SendFailure>> send_claimed(const CredentialContext& context, Claimed claim,
                                                                 const std::optional<std::string>& approved_digest,
                                                                 const std::optional<SendBooking>& booking,
                                                                 Draft& reply) {
  auto text = claim.store.draft_text(claim.id);
  if (!text) co_return SendFailure::of(SendFailure::Failed, text.error().full_text());
  if (!*text) co_return SendFailure::of(SendFailure::NoText);
  auto parsed = parse_draft_text(**text);
  if (!parsed) co_return SendFailure::of(SendFailure::NoText);
  reply = std::move(parsed).value();
  // A reply edited after the approval, or one a send left unsure, needs a
  // fresh look by the person.
  if (approved_digest && (sent_digest(reply) != *approved_digest || claim.sendable.previous != draft_status::drafted))
    co_return SendFailure::of(SendFailure::Changed);

  // From the moment the message goes to the server its outcome is open:
  // the claim is marked unsettled, so that no process takes the row over
  // by its age before the outcome is written, whatever happens to this one.
  const GoingOut unsettle = [&claim]() -> std::optional<SendFailure> {
    auto marked = claim.store.mark_send_unsettled(claim.id, claim.claimed_at);
    if (!marked) return SendFailure::of(SendFailure::CacheFailed, marked.error().full_text());
    if (!*marked) return SendFailure::of(SendFailure::NotSendable);
    return std::nullopt;
  };
  co_return co_await deliver(context, claim.store, claim.sendable.account, reply, booking,
                             "the reply could not be put together", unsettle);
}

}  // namespace

SendFailure SendFailure::from_smtp(const smtp::SmtpError& error) {
  switch (error.kind) {
    case smtp::SmtpError::Kind::unreachable: return of(Unreachable);
    case smtp::SmtpError::Kind::certificate: return of(Certificate);
    case smtp::SmtpError::Kind::sign_in: return of(SignInRefused);
    case smtp::SmtpError::Kind::refused: return of(Refused, error.text);
    case smtp::SmtpError::Kind::unsure: return of(Unconfirmed);
    case smtp::SmtpError::Kind::other: break;
  }
  return of(ServerFailed, error.text);
}

async::Task<std::variant<SavedReplySent, SendFailure>> send_saved_reply(const CredentialContext& context,
                                                                        std::int64_t id,
                                                                        std::optional<std::string> approved_digest,
                                                                        std::optional<SendBooking> booking) {
  auto store = context.mail.open_store();
  if (!store) co_return SendFailure::of(SendFailure::Failed, store.error().full_text());
  const std::int64_t now = now_seconds();
  auto found = context.mail.sendable_draft(*store, id, now);
  if (auto* error = std::get_if<SendError>(&found)) co_return from_send_error(*error);
  const SendableDraft& sendable = std::get<SendableDraft>(found);

  // One conditional update: of two senders (this role and the Mail page)
  // only one takes the row.
  auto claimed = store->claim_draft_for_send(id, now);
  if (!claimed) co_return SendFailure::of(SendFailure::Failed, claimed.error().full_text());
  if (!*claimed) co_return SendFailure::of(SendFailure::NotSendable);

  Draft reply;
  const Claimed claim{*store, sendable, id, now};
  auto sent = co_await send_claimed(context, claim, approved_digest, booking, reply);
  if (auto* failure = std::get_if<SendFailure>(&sent)) {
    // Every write below carries the claim time: a claim taken over after
    // it went stale belongs to the newer sender and stays as it is.
    if (failure->kind == SendFailure::Unconfirmed) {
      if (auto marked = store->mark_draft_unsure(id, now); !marked)
        keep_blocked(context.mail, id, {now, Unrecorded::Outcome::unsure, {}}, marked.error());
    } else if (auto released = store->release_sending_draft(id, sendable.previous, now); !released) {
      // An unsettled row left behind would wait for the person's word.
      keep_blocked(context.mail, id, {now, Unrecorded::Outcome::not_sent, sendable.previous}, released.error());
    }
    co_return std::move(*failure);
  }

  for (int attempt = 1;; ++attempt) {
    auto marked = store->mark_draft_sent(id, now);
    if (marked) break;
    if (attempt == kMarkSentAttempts) {
      keep_blocked(context.mail, id, {now, Unrecorded::Outcome::sent, {}}, marked.error());
      break;
    }
    co_await async::sleep_for(kMarkSentPause);
  }
  const bool tidied = co_await remove_server_draft(context, sendable.account, reply.message_id);
  std::string message = std::get<std::string>(std::move(sent));
  const bool filed = co_await file_sent_copy(context, sendable.account, std::move(message));
  co_return SavedReplySent{filed && tidied, all_recipients(reply)};
}

async::Task<bool> file_sent_copy(const CredentialContext& context, const Record& account, std::string message) {
  // These servers file what their SMTP server sends by themselves.
  if (account.provider == Provider::google || account.provider == Provider::microsoft) co_return true;
  auto opened = co_await open_imap_session(context, account);
  if (!std::holds_alternative<imap::ImapSession>(opened)) co_return false;
  imap::ImapSession& session = std::get<imap::ImapSession>(opened);
  bool filed = false;
  if (auto sent = co_await imap::find_sent_folder(session))
    filed = co_await imap::append_message(session, std::move(*sent), "(\\Seen)", std::move(message));
  co_await imap::logout(session, kToolLogoutLimit);
  co_return filed;
}

}  // namespace zqv::mail

namespace zqv::mail {

async::Task<std::variant<bool, SendFailure>> send_new_message_now(const CredentialContext& context,
                                                                  std::string account_id, Draft message,
                                                                  SendBooking booking) {
  const std::vector<Record> accounts = context.mail.accounts();
  auto account = std::find_if(accounts.begin(), accounts.end(), [&](const Record& a) { return a.id == account_id; });
  if (account == accounts.end()) co_return SendFailure::of(SendFailure::Gone);
  auto store = context.mail.open_store();
  if (!store) co_return SendFailure::of(SendFailure::CacheFailed, store.error().full_text());
  const std::optional<SendBooking> booked = std::move(booking);
  const GoingOut nothing_to_mark;
  auto sent = co_await deliver(context, *store, *account, message, booked, "the message could not be put together",
                               nothing_to_mark);
  if (auto* failure = std::get_if<SendFailure>(&sent)) co_return std::move(*failure);
  std::string text = std::get<std::string>(std::move(sent));
  co_return co_await file_sent_copy(context, *account, std::move(text));
}

}  // namespace zqv::mail
