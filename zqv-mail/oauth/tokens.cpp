/*
 * Turns a stored mail account into a login that an IMAP or SMTP connection can use. account_secret
 * is the hub: it reads a password from the secret store, or builds a TokenCache that trades the
 * stored refresh token for an access token through token_request. login_at adds the server
 * endpoint and certificate pin, and the public functions differ in the endpoint and scope they
 * pass to it. Secret store reads run on the thread pool before any token request starts. Sign-in
 * failures narrow on the way up to an AccountState, which tells callers whether the person has to
 * sign in again.
 */
#include "zqv-mail/oauth/tokens.hpp"

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/semaphore.hpp"
#include "zqv-core/url/form.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-mail/servers.hpp"

namespace zqv::mail {
namespace {

constexpr auto kTokenRequestLimit = std::chrono::seconds(20);
// Margin for a cached token, so that one handed out now doesn't run out while the login that uses
// it is still under way.
constexpr auto kStillGoodFor = std::chrono::seconds(60);

// An empty TokenClock is a valid argument and means the steady clock; calling an empty
// std::function would throw.
std::chrono::steady_clock::time_point now_of(const TokenClock& clock) {
  return clock ? clock() : std::chrono::steady_clock::now();
}

// The whole body, refused past the reply cap.
async::Task<Result<std::string>> read_capped(http::ResponseStream& stream) {
  std::string body;
  for (;;) {
    ZQV_CO_TRY(auto piece, co_await stream.next());
    if (!piece) co_return body;
    // Checked before the piece is appended, so body never grows past the cap. A reply of exactly
    // kMaxTokenReply bytes still passes.
    if (body.size() + piece->size() > kMaxTokenReply) co_return fail("the answer is larger than 1 MiB");
    body += *piece;
  }
}

}  // namespace

// Adds the client's own fields to the caller's grant fields, so callers pass only what is specific
// to their grant. The reply's status is not looked at here: parsing and token_from_reply decide
// between a Token and a SignInError.
async::Task<std::variant<Token, SignInError>> token_request(FormFields fields, const OAuthProvider& provider,
                                                            http::Client& client, const TokenClock& now) {
  fields.emplace_back("client_id", provider.client_id);
  // A provider without a secret, such as the one microsoft_provider builds, sends no client_secret
  // field at all.
  if (provider.client_secret) fields.emplace_back("client_secret", *provider.client_secret);
  http::Request request;
  request.method = "POST";
  request.url = provider.token_url;
  request.headers.set("Content-Type", "application/x-www-form-urlencoded");
  request.body = http::Body(url::form_body(fields));
  request.timeouts.overall = std::chrono::duration_cast<std::chrono::milliseconds>(kTokenRequestLimit);
  // Read before the request goes out, so that time spent waiting for the answer isn't added to the
  // token's lifetime.
  const auto sent_at = now_of(now);

  auto opened = co_await client.open(std::move(request));
  if (!opened) co_return SignInError::unavailable(opened.error().full_text());
  auto body = co_await read_capped(*opened);
  if (!body) co_return SignInError::unavailable("not JSON: " + body.error().full_text());
  auto reply = parse_oauth_token_reply(*body);
  if (!reply) co_return SignInError::unavailable("not JSON: " + reply.error().full_text());
  co_return token_from_reply(std::move(*reply), sent_at);
}

// ---- the refresh-token entry

RefreshTokenEntry::RefreshTokenEntry(std::string account_id, std::shared_ptr<SecretStore> store)
    : name_(refresh_entry_name(account_id)), store_(std::move(store)) {}

// A failed read becomes nullopt here, and a missing entry is already an empty optional inside the
// result, so callers can't tell the two apart.
std::optional<std::string> RefreshTokenEntry::load() {
  auto value = store_->get(name_);
  if (!value) return std::nullopt;
  return std::move(*value);
}

Result<void> RefreshTokenEntry::save(std::string_view token) { return store_->set(name_, token); }

// ---- the token state

struct TokenCache::State {
  // create sets these four before the State is shared and nothing changes them afterwards, so they
  // are read without a rule of their own.
  OAuthProvider provider;
  std::shared_ptr<http::Client> client;
  std::shared_ptr<RefreshTokenHolder> holder;
  TokenClock now;
  async::Semaphore lock{1};
  // Guarded by `lock`.
  std::string refresh_token;
  // expires_at is compared with now_of(state->now), so both have to come from the same clock.
  struct Cached {
    std::string access_token;
    std::chrono::steady_clock::time_point expires_at;
  };
  // Keyed by scope. An expired entry stays until a new token for its scope replaces it.
  std::map<std::string, Cached, std::less<>> cached;
};

// Loads the refresh token first and builds no State without one, so access_token can rely on
// having a token to send. The load may block, which is why account_secret calls this on the pool.
std::optional<TokenCache> TokenCache::create(OAuthProvider provider, std::shared_ptr<http::Client> client,
                                             std::shared_ptr<RefreshTokenHolder> holder, TokenClock now) {
  std::optional<std::string> refresh = holder->load();
  if (!refresh) return std::nullopt;
  auto state = std::make_shared<State>();
  state->provider = std::move(provider);
  state->client = std::move(client);
  state->holder = std::move(holder);
  state->now = std::move(now);
  state->refresh_token = std::move(*refresh);
  return TokenCache(std::move(state));
}

async::Task<std::variant<std::string, SignInError>> TokenCache::access_token(std::optional<std::string> scope) {
  // The coroutine keeps its own reference, so the State outlives the awaits below even if the
  // TokenCache is destroyed meanwhile.
  std::shared_ptr<State> state = state_;
  const std::string key = scope.value_or("");
  // Held across the network request as well. A second caller for the same scope waits here and
  // then finds the token the first one cached, instead of spending the refresh token twice.
  async::Permit held = co_await state->lock.acquire();

  // With 60 seconds of margin, a token that expires at second 100 is served at second 39 (100 >
  // 99) but renewed at second 40 (100 > 100 is false).
  if (auto it = state->cached.find(key);
      it != state->cached.end() && it->second.expires_at > now_of(state->now) + kStillGoodFor)
    co_return it->second.access_token;

  FormFields fields{{"grant_type", "refresh_token"}, {"refresh_token", state->refresh_token}};
  if (scope) fields.emplace_back("scope", *scope);
  auto got = co_await token_request(std::move(fields), state->provider, *state->client, state->now);
  if (auto* failed = std::get_if<SignInError>(&got)) co_return std::move(*failed);
  Token token = std::move(std::get<Token>(got));

  if (token.refresh_token && *token.refresh_token != state->refresh_token) {
    // The provider rotated it: the old one may stop working, so the new one
    // must be kept before its access token is used.
    state->refresh_token = *token.refresh_token;
    // When the save fails, the access token just received is not handed out, and the older entry
    // for this scope is dropped too.
    if (auto saved = state->holder->save(state->refresh_token); !saved) {
      state->cached.erase(key);
      co_return SignInError::unavailable("couldn't keep the renewed sign-in: " + saved.error().message());
    }
  }
  // The cache takes a copy first, because the next line moves the string out to the caller.
  state->cached[key] = State::Cached{token.access_token, token.expires_at};
  co_return std::move(token.access_token);
}

// ---- the secret of a login

async::Task<std::variant<AccountSecret, AccountState>> account_secret(const CredentialContext& context,
                                                                      const Record& account,
                                                                      std::optional<std::string> scope) {
  MailService& mail = context.mail;
  if (account.via == Via::password) {
    // The lambda owns the entry name but only refers to mail, so the MailService has to outlive
    // the pool job.
    auto read = [&mail, name = password_entry_name(account.id)] { return mail.secrets().get(name); };
    auto password = co_await async::run_blocking(context.pool, std::move(read));
    // Two layers: an outer failure means the store couldn't be read, which signing in again
    // wouldn't cure; an empty inner value means no password is stored.
    if (!password) co_return AccountState::error;
    if (!*password) co_return AccountState::needs_sign_in;
    co_return AccountSecret{net::ServerLogin::Kind::password, account.address, std::move(**password)};
  }
  const OAuthProvider* provider = mail.providers().find(account.provider);
  if (!provider) co_return AccountState::error;

  auto holder = std::make_shared<RefreshTokenEntry>(account.id, mail.shared_secrets());
  // Everything is captured by value, since the job runs on another thread; mutable lets it move
  // those copies into create.
  auto make = [provider = *provider, http = context.http, holder, now = context.now]() mutable {
    return TokenCache::create(std::move(provider), std::move(http), std::move(holder), std::move(now));
  };
  std::optional<TokenCache> cache = co_await async::run_blocking(context.pool, std::move(make));
  if (!cache) co_return AccountState::needs_sign_in;
  // The cache was built a moment ago and holds no access tokens yet, so this call goes to the
  // token endpoint.
  auto token = co_await cache->access_token(std::move(scope));
  if (auto* failed = std::get_if<SignInError>(&token)) {
    // Only these two kinds are worth asking the person about; the others become error, which
    // doesn't call for a new sign-in.
    const bool again = failed->kind == SignInError::Kind::again || failed->kind == SignInError::Kind::refused;
    co_return again ? AccountState::needs_sign_in : AccountState::error;
  }
  co_return AccountSecret{net::ServerLogin::Kind::access_token, account.address,
                          std::move(std::get<std::string>(token))};
}

namespace {

// Shared tail of the IMAP and SMTP logins: gets the secret, passes a failure state through
// unchanged, and applies the account's pin to whichever endpoint the caller chose.
async::Task<std::variant<net::ServerLogin, AccountState>> login_at(const CredentialContext& context,
                                                                   const Record& account,
                                                                   std::optional<std::string> scope,
                                                                   ServerEndpoint endpoint) {
  auto secret = co_await account_secret(context, account, std::move(scope));
  if (auto* state = std::get_if<AccountState>(&secret)) co_return *state;
  AccountSecret& got = std::get<AccountSecret>(secret);
  // An unreadable pin is no pin: the server is then checked against the roots.
  if (account.pinned_sha256) endpoint.pin = parse_fingerprint(*account.pinned_sha256);
  co_return net::ServerLogin{got.kind, std::move(got.user), std::move(got.secret), std::move(endpoint)};
}

}  // namespace

async::Task<std::variant<net::ServerLogin, AccountState>> account_credentials(const CredentialContext& context,
                                                                              const Record& account) {
  // The pin starts empty because login_at fills it in from the account.
  ServerEndpoint endpoint{account.server.imap_host, account.server.imap_port, account.server.security, std::nullopt};
  co_return co_await login_at(context, account, std::nullopt, std::move(endpoint));
}

namespace {

// Where an account sends. A test run may name its own SMTP port
// ("ZQV_TEST_SMTP_ORIGIN"); it serves only accounts whose IMAP server is on
// loopback too, so no real account's mail can be sent elsewhere.
ServerEndpoint smtp_endpoint(const Record& account) {
  ServerEndpoint endpoint = smtp_server_preset(account);
  // Static, so the environment is read on the first call only; changing the variable later has no
  // effect.
  static const std::optional<std::string> test_origin = url::test_origin_from_env("ZQV_TEST_SMTP_ORIGIN", "[mail] ");
  if (test_origin && account.provider == Provider::other && account.server.imap_host == "127.0.0.1") {
    const unsigned long port = std::stoul(test_origin->substr(std::string_view("http://127.0.0.1:").size()));
    // The range is checked before the cast to 16 bits, where 65536 would wrap to 0. A port outside
    // it leaves the preset endpoint in place.
    if (port > 0 && port <= 65535)
      endpoint = {"127.0.0.1", static_cast<std::uint16_t>(port), account.server.security, std::nullopt};
  }
  return endpoint;
}

}  // namespace

// Only Microsoft accounts name a scope here; the others pass none, just as for IMAP. The host
// comparison sets pin_or_roots when sending goes to a different host than the IMAP one, and leaves
// it false when both are the same.
async::Task<std::variant<net::ServerLogin, AccountState>> smtp_credentials(const CredentialContext& context,
                                                                           const Record& account) {
  std::optional<std::string> scope;
  if (account.provider == Provider::microsoft) scope = std::string(kOutlookSmtpScope);
  ServerEndpoint endpoint = smtp_endpoint(account);
  // A pin the person accepted for the IMAP server says nothing of another host.
  endpoint.pin_or_roots = endpoint.host != account.server.imap_host;
  co_return co_await login_at(context, account, std::move(scope), std::move(endpoint));
}

async::Task<std::variant<imap::ImapSession, AccountState>> open_account_session(const CredentialContext& context,
                                                                                const Record& account) {
  auto login = co_await account_credentials(context, account);
  if (auto* state = std::get_if<AccountState>(&login)) co_return *state;
  auto opened = co_await imap::imap_login(std::get<net::ServerLogin>(login));
  // Only a refusal of the sign-in itself asks for new credentials; other mail server errors leave
  // the account in the error state.
  if (auto* refused = std::get_if<MailServerError>(&opened))
    co_return refused->kind == MailServerError::Kind::sign_in ? AccountState::needs_sign_in : AccountState::error;
  co_return std::move(std::get<imap::ImapSession>(opened));
}

}  // namespace zqv::mail
