#pragma once
// The one way the mail tools reach an account's IMAP server: its stored
// sign-in turned into a signed-in session, with a failure that says only
// whether the person must sign the account in again.

#include <chrono>
#include <variant>

#include "zqv-mail/imap/session.hpp"
#include "zqv-mail/oauth/tokens.hpp"

namespace zqv::mail {

enum class ImapSessionError : unsigned char { SignInNeeded = 2, Failed = 3 };

inline constexpr auto kToolLogoutLimit = std::chrono::seconds(10);

// Fetches the credentials anew and connects; nothing is kept between calls.
async::Task<std::variant<imap::ImapSession, ImapSessionError>> open_imap_session(const CredentialContext& context,
                                                                                 const Record& account);

}  // namespace zqv::mail
