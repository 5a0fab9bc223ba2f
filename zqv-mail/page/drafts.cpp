/*
 * Carries out the Mail page's draft actions with MailService, its message store and IMAP sessions,
 * and turns their failures into the page's problems. Reading prefers the local draft and asks the
 * server only for a "drafted" message that has none, then stores what it found. Editing works the
 * other way round: the local store is written first and the server's folder follows, so the edit
 * stands whatever the server does. Sending and marking as sent are handed on, with only their
 * outcomes translated here.
 */
#include "zqv-mail/page/detail/drafts.hpp"

#include <chrono>

#include "zqv-core/async/select.hpp"
#include "zqv-mail/compose.hpp"
#include "zqv-mail/draft.hpp"
#include "zqv-mail/imap/folders.hpp"
#include "zqv-mail/page/detail/replies.hpp"
#include "zqv-mail/text_filters.hpp"
#include "zqv-mail/tools/sending.hpp"

namespace zqv::mail {
namespace {

// Bounds the fetch alone, not opening the session or finding the folder.
constexpr auto kServerDraftLimit = std::chrono::seconds(60);
// The IMAP system flags for a new copy: \Draft marks it as unfinished, \Seen keeps it from
// counting as unread.
constexpr std::string_view kDraftFlags = "(\\Draft \\Seen)";

std::optional<Record> account_of(const MailService& mail, std::string_view id) {
  for (Record& r : mail.accounts()) {
    if (r.id == id) return std::move(r);
  }
  return std::nullopt;
}

// The answered message's own id as a search may use it.
std::optional<std::string> searchable_message_id(std::string_view raw) {
  auto id = strip_angle_brackets(raw);
  // A quote or backslash has a special meaning inside an IMAP quoted string, so an id holding one
  // is treated as not searchable.
  if (!id || id->find_first_of("\"\\") != std::string::npos) return std::nullopt;
  return id;
}

// The server copy of a message's reply, read back; none when there is
// nothing usable. Only the session's failure to open is left out of
// `missing`, so a later call asks again.
async::Task<std::optional<Draft>> fetch_server_draft(const CredentialContext& credentials, const Record& account,
                                                     std::int64_t id, const std::string& message_id) {
  auto opened = co_await open_account_session(credentials, account);
  if (std::holds_alternative<AccountState>(opened)) co_return std::nullopt;
  auto& session = std::get<imap::ImapSession>(opened);
  std::string folder = co_await imap::find_drafts_folder(session);
  auto fetched = co_await async::with_timeout(imap::fetch_raw_message(session, folder, message_id), kServerDraftLimit);
  co_await imap::logout(session, kLogoutLimit);
  std::optional<Draft> draft;
  // The outer value is empty when the time limit passed, the inner one when the fetch brought no
  // message.
  if (fetched && *fetched) draft = draft_from_server_copy(**fetched, message_id);
  // A timeout, an absent copy and an unreadable one all end here. saved_draft_reply checks this
  // note before it contacts the server.
  if (!draft) credentials.mail.note_server_draft_missing(id);
  co_return draft;
}

// The page's reason for a send that did not (surely) go out.
Problem send_failure_problem(const SendFailure& failure) {
  // "uncertain" is kept apart from the plain failures because the message may have gone out;
  // send_reply's `anyway` is the way to try such a send again.
  switch (failure.kind) {
    case SendFailure::Unreachable: return mail_send_problem("unreachable");
    case SendFailure::Certificate: return mail_send_problem("certificate");
    case SendFailure::SignInRefused: return mail_send_problem("needsSignIn");
    case SendFailure::Refused: return mail_send_problem("refused", failure.text);
    case SendFailure::Unconfirmed: return mail_send_problem("uncertain");
    case SendFailure::Gone: return mail_send_problem("gone");
    case SendFailure::NotSendable:
    case SendFailure::Changed: return mail_send_problem("notSaved");
    case SendFailure::NoText: return mail_send_problem("noText");
    case SendFailure::Account:
      // Any account state other than needs_sign_in is shown as "unreachable".
      return mail_send_problem(failure.account_state == AccountState::needs_sign_in ? "needsSignIn" : "unreachable");
    default: return mail_send_problem("other", failure.text);
  }
}

}  // namespace

Result<DraftsRequested> request_drafts_reply(const MailService& mail, const std::vector<std::int64_t>& ids) {
  // The count comes first; if that request fails, no errand code is asked for.
  ZQV_TRY(const std::int64_t count, mail.request_drafts(ids));
  ZQV_TRY(std::optional<std::string> code, mail.draft_errand_code());
  return DraftsRequested{count, std::move(code)};
}

async::Task<Result<SavedDraft>> saved_draft_reply(const CredentialContext& credentials, std::int64_t id) {
  MailService& mail = credentials.mail;
  auto saved = mail.draft_of(id);
  if (!saved) co_return fail(internal_problem(saved.error()).into_error());
  if (*saved) co_return SavedDraft{*saved};

  // Only a "drafted" message without a readable text is looked for on the server.
  std::optional<std::string> message_id;
  std::optional<Record> account;
  {
    // The block ends the store's life before the server is contacted, so it isn't held open while
    // the coroutine waits on the network.
    auto store = mail.open_store();
    if (!store) co_return fail(internal_problem(store.error()).into_error());
    auto row = store->message(id);
    if (!row) co_return fail(internal_problem(row.error()).into_error());
    // A missing message or another status is answered with an empty draft, not with a failure.
    if (!*row || (*row)->draft_status != draft_status::drafted) co_return SavedDraft{};
    account = account_of(mail, (*row)->account);
    message_id = searchable_message_id((*row)->message_id);
  }
  if (!account || !message_id || mail.server_draft_missing(id)) co_return SavedDraft{};

  auto fetched = co_await fetch_server_draft(credentials, *account, id, *message_id);
  if (!fetched) co_return SavedDraft{};
  {
    auto store = mail.open_store();
    if (!store) co_return fail(internal_problem(store.error()).into_error());
    // Fills only an empty text of a row still "drafted": a draft saved
    // meanwhile stays.
    auto filled = store->fill_draft_text(id, draft_text_of(*fetched));
    // Only a failure matters here. Whether the row took the text is settled by reading the draft
    // again below.
    if (!filled) co_return fail(internal_problem(filled.error()).into_error());
  }
  // Answers with what is stored now, so a draft saved while the fetch ran is shown instead of the
  // fetched one.
  auto again = mail.draft_of(id);
  if (!again) co_return fail(internal_problem(again.error()).into_error());
  co_return SavedDraft{*again};
}

async::Task<Result<EditedDraft>> edit_draft_reply(const CredentialContext& credentials, std::int64_t id, Edit edit) {
  MailService& mail = credentials.mail;
  auto store = mail.open_store();
  if (!store) co_return fail(mail_send_problem("other", store.error().full_text()).into_error());
  // One time serves both the sendable check and the write.
  const std::int64_t now = now_seconds();
  auto sendable = mail.sendable_draft(*store, id, now);
  if (auto* failed = std::get_if<SendError>(&sendable)) co_return fail(mail_send_problem(*failed).into_error());
  // Refers into `sendable`, which has to live until the last use after the awaits below.
  const SendableDraft& saved = std::get<SendableDraft>(sendable);

  auto checked = validate_outgoing(saved.draft, edit.to, edit.cc, edit.subject, edit.body);
  if (auto* problem = std::get_if<DraftProblem>(&checked)) co_return fail(mail_send_problem(*problem).into_error());
  Draft draft = std::move(std::get<Draft>(checked));
  // The new server copy keeps the Message-ID, so a later send removes the right one.
  if (!draft.message_id) draft.message_id = new_message_id(saved.account.address);
  // Composed before anything is written, so a reply that can't be put together leaves the saved
  // text as it was.
  auto composed = compose_message(draft, saved.account.address);
  if (!composed) co_return fail(mail_send_problem("other", "the reply could not be put together").into_error());
  auto written = store->edit_draft_text(id, draft_text_of(draft), now);
  if (!written) co_return fail(mail_send_problem("other", written.error().full_text()).into_error());
  // No error but a false answer means the edit wasn't stored; the server's copy is then left
  // alone.
  if (!*written) co_return fail(mail_send_problem("notSaved").into_error());

  // Saved. What follows only decides whether the server's drafts folder
  // has the new copy.
  bool in_drafts = false;
  auto opened = co_await open_account_session(credentials, saved.account);
  if (auto* session = std::get_if<imap::ImapSession>(&opened)) {
    std::string folder = co_await imap::find_drafts_folder(*session);
    // Starts true because a draft without a Message-ID has no old copy to look for.
    bool old_copy_gone = true;
    // Asks the draft as it was before the edit: `draft` has an id by now in every case, perhaps
    // one made a moment ago that no server copy carries.
    if (saved.draft.message_id) {
      auto removed = co_await imap::delete_server_draft(*session, folder, *saved.draft.message_id);
      old_copy_gone = !std::holds_alternative<MailServerError>(removed);
    }
    // Appending while the old copy may still be there could leave two drafts with the same
    // Message-ID in the folder.
    if (old_copy_gone) {
      std::string flags(kDraftFlags);
      in_drafts = co_await imap::append_message(*session, folder, std::move(flags), std::move(*composed));
    }
    co_await imap::logout(*session, kLogoutLimit);
  }
  // Reached also when no session could be opened; the edit is then reported as saved with
  // in_drafts false.
  co_return EditedDraft{std::move(draft), in_drafts};
}

async::Task<Result<SentReply>> send_reply(const CredentialContext& credentials, std::int64_t id, bool anyway) {
  if (anyway) {
    // Must come before the send, and a refused release ends the call with nothing sent.
    auto released = credentials.mail.release_unsettled_send(id);
    if (auto* failed = std::get_if<SendError>(&released)) co_return fail(mail_send_problem(*failed).into_error());
  }
  // The page sends what the person sees: no approval digest, no send log.
  auto sent = co_await send_saved_reply(credentials, id, std::nullopt);
  if (auto* failure = std::get_if<SendFailure>(&sent)) co_return fail(send_failure_problem(*failure).into_error());
  // A false `filed` is still a success: the reply went out, only the tidying is incomplete.
  co_return SentReply{std::get<SavedReplySent>(sent).filed};
}

Result<dispatch::EmptyObject> mark_sent_reply(const MailService& mail, std::int64_t id) {
  auto marked = mail.mark_sent(id);
  if (auto* failed = std::get_if<SendError>(&marked)) return fail(mail_send_problem(*failed).into_error());
  return dispatch::EmptyObject{};
}

}  // namespace zqv::mail
