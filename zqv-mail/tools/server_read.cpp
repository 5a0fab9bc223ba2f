/*
 * Reads one listed message's text over an IMAP session opened for that purpose. The row's account
 * is looked up, signed in to, read from and logged out of, and the caller gets the text or a
 * Refusal with a sentence to show.
 */
#include "zqv-mail/tools/detail/server_read.hpp"

#include "zqv-core/async/select.hpp"
#include "zqv-mail/imap/folders.hpp"
#include "zqv-mail/tools/detail/sessions.hpp"
#include "zqv-mail/tools/detail/texts.hpp"

namespace zqv::mail {
namespace {

constexpr auto kFetchLimit = std::chrono::seconds(30);

}  // namespace

async::Task<std::variant<std::string, Refusal>> read_message_from_server(const CredentialContext& context,
                                                                         MessageRow row) {
  // Must live until the session is open, because `account` points into this vector across the
  // co_await.
  const std::vector<Record> accounts = context.mail.accounts();
  auto account = std::find_if(accounts.begin(), accounts.end(), [&](const Record& a) { return a.id == row.account; });
  if (account == accounts.end()) co_return Refusal{std::string(kTextAccountGone)};
  auto opened = co_await open_imap_session(context, *account);
  if (!std::holds_alternative<imap::ImapSession>(opened))
    co_return Refusal{"The account could not be signed in to just now."};
  imap::ImapSession& session = std::get<imap::ImapSession>(opened);
  auto fetch = imap::fetch_message_within_limit(session, row);
  // The 30 seconds cover the fetch alone, not the sign-in or the logout; an empty result means
  // they ran out.
  auto fetched = co_await async::with_timeout(std::move(fetch), kFetchLimit);
  // Runs before the result is examined, so a timeout or failed read also ends the session.
  co_await imap::logout(session, kToolLogoutLimit);
  if (fetched && std::holds_alternative<std::string>(*fetched)) co_return std::get<std::string>(std::move(*fetched));
  if (fetched && std::get<imap::ReadFailure>(*fetched).kind != imap::ReadFailure::Kind::other)
    co_return Refusal{
        "That message is no longer on the server, or the mailbox was renumbered since it was listed. Read the mail "
        "again."};
  co_return Refusal{"That message could not be read."};
}

}  // namespace zqv::mail
