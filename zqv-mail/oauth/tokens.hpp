#pragma once
// Access tokens of OAuth accounts: the token endpoint request, the token
// state of one login with its refresh (and the keeping of a refresh token the
// provider rotates), and the secret an IMAP or SMTP login needs.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-mail/imap/session.hpp"
#include "zqv-mail/net/stream.hpp"
#include "zqv-mail/oauth_token.hpp"
#include "zqv-mail/secret_store.hpp"
#include "zqv-mail/service.hpp"

namespace zqv::mail {

using FormFields = std::vector<std::pair<std::string, std::string>>;
using TokenClock = std::function<std::chrono::steady_clock::time_point()>;

// Posts the form (plus the provider's client id and secret) to the token
// endpoint within 20 seconds and reads the answer, whatever its status.
async::Task<std::variant<Token, SignInError>> token_request(FormFields fields, const OAuthProvider& provider,
                                                            http::Client& client, const TokenClock& now = {});

// Where an account's refresh token lives. Both calls may block briefly.
class RefreshTokenHolder {
 public:
  virtual ~RefreshTokenHolder() = default;
  // Nothing when the entry is absent or can't be read.
  virtual std::optional<std::string> load() = 0;
  virtual Result<void> save(std::string_view token) = 0;
};

// The credential entry "mail.<id>.refresh".
class RefreshTokenEntry final : public RefreshTokenHolder {
 public:
  RefreshTokenEntry(std::string account_id, std::shared_ptr<SecretStore> store);
  std::optional<std::string> load() override;
  Result<void> save(std::string_view token) override;

 private:
  std::string name_;
  std::shared_ptr<SecretStore> store_;
};

// The token state of one login: the refresh token and the access tokens
// got with it, one per scope. One refresh at a time.
class TokenCache {
 public:
  // Nothing when the holder has no refresh token.
  static std::optional<TokenCache> create(OAuthProvider provider, std::shared_ptr<http::Client> client,
                                          std::shared_ptr<RefreshTokenHolder> holder, TokenClock now = {});

  // A cached access token that is good for more than 60 seconds, else a
  // fresh one from the refresh-token grant.
  async::Task<std::variant<std::string, SignInError>> access_token(std::optional<std::string> scope);

  struct State;

 private:
  explicit TokenCache(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// What a login needs to sign an account in.
struct CredentialContext {
  MailService& mail;
  std::shared_ptr<http::Client> http;
  boost::asio::thread_pool& pool;
  TokenClock now = {};
};

struct AccountSecret {
  net::ServerLogin::Kind kind = net::ServerLogin::Kind::password;
  std::string user;
  std::string secret;
};

// The password, or a fresh access token (asked with `scope`); a failure says
// only whether the person must sign in again (needsSignIn) or not (error).
async::Task<std::variant<AccountSecret, AccountState>> account_secret(const CredentialContext& context,
                                                                      const Record& account,
                                                                      std::optional<std::string> scope);

// The IMAP login of a stored account.
async::Task<std::variant<net::ServerLogin, AccountState>> account_credentials(const CredentialContext& context,
                                                                              const Record& account);

// The SMTP login of a stored account (Microsoft's token asked for its
// sending scope).
async::Task<std::variant<net::ServerLogin, AccountState>> smtp_credentials(const CredentialContext& context,
                                                                           const Record& account);

// A signed-in IMAP session of a stored account: its credentials, then the
// connection and login. A failure carries the account's new state:
// needsSignIn when the credentials or the server say so, else error.
async::Task<std::variant<imap::ImapSession, AccountState>> open_account_session(const CredentialContext& context,
                                                                                const Record& account);

inline constexpr std::string_view kOutlookSmtpScope = "https://outlook.office.com/SMTP.Send";

}  // namespace zqv::mail
