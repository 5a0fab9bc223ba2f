/*
 * Moves inbox messages to the trash folder of their IMAP accounts and drops the moved rows from
 * the local store. trash_messages checks the ids against the store, groups the rows by account and
 * opens one session per account in turn. It hands each session to trash_uids, which finds the
 * trash folder, moves the mails and logs out. An account that fails stops the run, and the error
 * then carries the count moved for the accounts before it.
 */
#include "zqv-mail/tools/detail/trash.hpp"

#include <algorithm>
#include <map>

#include "zqv-core/text/ascii.hpp"
#include "zqv-mail/imap/folders.hpp"
#include "zqv-mail/text_filters.hpp"
#include "zqv-mail/tools/detail/sessions.hpp"

namespace zqv::mail {

async::Task<std::optional<TrashError>> trash_uids(imap::ImapSession session, std::uint32_t uidvalidity,
                                                  std::vector<std::uint32_t> uids) {
  std::optional<TrashError> outcome;
  std::optional<std::string> trash = co_await imap::find_trash_folder(session);
  if (!trash) {
    outcome = TrashError{TrashError::NoTrash};
  } else if (text::equal_ascii_ci(*trash, "INBOX")) {
    // A trash folder that is the inbox itself, in any letter case, is refused, since the move
    // would have the same source and target.
    outcome = TrashError{TrashError::Failed};
  } else {
    auto moved = co_await imap::move_to_trash(session, "INBOX", uidvalidity, std::move(uids), std::move(*trash));
    if (moved)
      outcome =
          TrashError{moved->kind == MailServerError::Kind::sign_in ? TrashError::NeedsSignIn : TrashError::Failed};
  }
  // Reached after success and after each error above, because this function owns the session and
  // the caller has given it away.
  co_await imap::logout(session, kToolLogoutLimit);
  co_return outcome;
}

async::Task<std::variant<unsigned, TrashError>> trash_messages(const CredentialContext& context,
                                                               std::vector<std::int64_t> ids) {
  auto store = context.mail.open_store();
  if (!store) co_return TrashError{TrashError::Failed};
  std::map<std::string, std::vector<MessageRow>> by_account;  // ascending byte order of the ids
  for (std::int64_t id : ids) {
    auto row = store->message(id);
    if (!row) co_return TrashError{TrashError::Failed};
    // This loop ends before a session is opened, so one id that is missing or no longer in the
    // inbox means that nothing is moved.
    if (!*row || (*row)->folder != "INBOX") co_return TrashError{TrashError::Gone};
    by_account[(*row)->account].push_back(std::move(**row));
  }
  unsigned moved = 0;
  for (auto& [account_id, rows] : by_account) {
    const std::vector<Record> accounts = context.mail.accounts();
    auto account = std::find_if(accounts.begin(), accounts.end(), [&](const Record& a) { return a.id == account_id; });
    if (account == accounts.end()) co_return TrashError{TrashError::Gone, moved};
    auto opened = co_await open_imap_session(context, *account);
    if (auto* failed = std::get_if<ImapSessionError>(&opened))
      co_return TrashError{*failed == ImapSessionError::SignInNeeded ? TrashError::NeedsSignIn : TrashError::Failed,
                           moved};
    // One UIDVALIDITY per move: that of the lowest id; the others stay.
    const std::uint32_t uidvalidity = rows.front().uidvalidity;
    std::vector<std::uint32_t> uids;
    for (const MessageRow& r : rows)
      if (r.uidvalidity == uidvalidity) uids.push_back(r.uid);
    imap::ImapSession session = std::get<imap::ImapSession>(std::move(opened));
    auto failed = co_await trash_uids(std::move(session), uidvalidity, uids);
    if (failed) {
      failed->moved = moved;
      co_return *failed;
    }
    // Rows go only after the server has accepted the move; a failed move returns above and leaves
    // them in the store.
    for (const MessageRow& r : rows) {
      if (r.uidvalidity != uidvalidity) continue;
      (void)store->delete_message(r.id);
      ++moved;
    }
  }
  co_return moved;
}

}  // namespace zqv::mail
