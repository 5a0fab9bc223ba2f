/*
 * Reduces the outcome of open_account_session to an IMAP session or the reason there is none.
 */
#include "zqv-mail/tools/detail/sessions.hpp"

namespace zqv::mail {

async::Task<std::variant<imap::ImapSession, ImapSessionError>> open_imap_session(const CredentialContext& context,
                                                                                 const Record& account) {
  auto opened = co_await open_account_session(context, account);
  // States other than needs_sign_in all become Failed, so callers can't tell them apart.
  if (auto* state = std::get_if<AccountState>(&opened))
    co_return *state == AccountState::needs_sign_in ? ImapSessionError::SignInNeeded : ImapSessionError::Failed;
  co_return std::move(std::get<imap::ImapSession>(opened));
}

}  // namespace zqv::mail
