/*
 * Runs the app's side of a browser sign-in. begin starts a loopback server whose route turns a
 * visit to /callback into a SignInCallback on a bounded channel, and keeps the channel's receiver
 * with the state and verifier as the pending record. finish takes that record over, waits for a
 * matching visit, exchanges the code, tries the token on the mail server and then stores the
 * account. The browser's request stays open until finish sends its verdict. pending_ and cancel_
 * have separate locks, so cancel can still reach a finish that already took the record.
 */
#include "zqv-mail/oauth/sign_in.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <boost/asio/this_coro.hpp>

#include "zqv-core/async/bounded_channel.hpp"
#include "zqv-core/async/oneshot.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/crypto/random.hpp"
#include "zqv-core/http/server.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-mail/imap/session.hpp"
#include "zqv-mail/oauth/tokens.hpp"

namespace zqv::mail {

// One visit of the browser to the loopback server, waiting for the verdict.
struct SignInCallback {
  std::map<std::string, std::string> query;
  async::OneshotSender<bool> reply;
};

struct SignIns::Pending {
  Provider provider = Provider::other;
  std::string redirect_uri;
  std::string state;
  std::string verifier;
  async::BoundedReceiver<SignInCallback> callbacks;
  async::OneshotSender<void> stop;  // dropped with the sign-in: the server stops
  async::CancelToken cancelled;
};

namespace {

constexpr std::size_t kCallbackRoom = 8;
constexpr std::size_t kCallbackBodyLimit = 16 * 1024;
constexpr auto kServerGrace = std::chrono::seconds(2);
// Error codes that finish reports as Denied; other codes become an "unavailable" error carrying
// the provider's word.
constexpr std::array<std::string_view, 5> kRefusals = {"access_denied", "login_required", "consent_required",
                                                       "interaction_required", "account_selection_required"};

http::ServerResponse page(bool worked) {
  auto response = http::ServerResponse::text(
      worked ? 200 : 400, std::string(worked ? kSignInDonePage : kSignInFailedPage), "text/html; charset=utf-8");
  // The page's own address holds the code and the state. These headers keep the response out of
  // caches and that address out of Referer headers.
  response.headers.set("Cache-Control", "no-store");
  response.headers.set("Referrer-Policy", "no-referrer");
  return response;
}

http::Router callback_router(async::BoundedSender<SignInCallback> sender) {
  http::Router router;
  router.add("GET", "/callback", [sender](http::ServerRequest request) -> async::Task<http::ServerResponse> {
    auto [reply, verdict] = async::make_oneshot<bool>();
    SignInCallback callback{form_decode(request.query), std::move(reply)};
    // The handler fails to queue once the receiver is gone with its Pending record, and the late
    // visitor gets the 410.
    const bool queued = co_await sender.send(std::move(callback));
    if (!queued) co_return http::ServerResponse::text(410, "This sign-in is over.");
    // The handler is suspended here while the code is exchanged. No verdict at all counts as a
    // failure, like false.
    Result<bool> worked = co_await verdict.receive();
    co_return page(worked && *worked);
  });
  return router;
}

// Serves until the sign-in signals or drops its stop sender.
async::Task<void> serve_until_stopped(std::unique_ptr<http::Server> server, async::OneshotReceiver<void> stop) {
  (void)co_await stop.receive();
  co_await server->stop(kServerGrace);
}

struct Cancelled {};
using WaitOutcome = std::variant<Token, SignInError, Cancelled>;

AccountError login_failure(const MailServerError& error, const std::string& host) {
  switch (error.kind) {
    case MailServerError::Kind::unreachable: return {AccountError::Unreachable{host}};
    case MailServerError::Kind::certificate: return {AccountError::Certificate{}};
    case MailServerError::Kind::sign_in: return {AccountError::Denied{}};
    case MailServerError::Kind::other: break;
  }
  return AccountError::other(error.text);
}

// Wraps the text in SignInError's wording, so local failures read like provider ones: "provider
// unavailable: ...".
AccountError unavailable(std::string text) {
  return AccountError::other(SignInError::unavailable(std::move(text)).display());
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SignIns::SignIns(MailService& mail, Options options) : mail_(mail), options_(std::move(options)) {
  if (!options_.check_login)
    options_.check_login = [](const net::ServerLogin& login) { return imap::check_imap_login(login); };
}

// cancel skips the record when pending_lock_ is busy, so the destructor waits for the lock and
// clears it itself.
SignIns::~SignIns() {
  cancel();
  std::lock_guard guard(pending_lock_);
  pending_.reset();
}

async::Task<std::variant<std::string, AccountError>> SignIns::begin(Provider provider) {
  const OAuthProvider* found = mail_.providers().find(provider);
  if (!found) co_return AccountError{AccountError::NotConfigured{provider}};
  // Checked before a server starts or the old record is touched, so an early failure leaves an
  // earlier sign-in as it was.
  if (auto parsed = url::parse(found->authorize_url); !parsed)
    co_return unavailable("the provider's address: " + parsed.error().message());

  auto channel = async::make_bounded_channel<SignInCallback>(kCallbackRoom);
  http::ServerOptions server_options;
  server_options.body_limit = kCallbackBodyLimit;
  server_options.also_ipv6_loopback = true;  // Microsoft's redirect names "localhost"
  const auto executor = co_await boost::asio::this_coro::executor;
  auto server = http::Server::start(executor, callback_router(std::move(channel.sender)), server_options);
  if (!server) co_return unavailable("no port to listen on: " + server.error().message());

  // The port is known once the server runs, so the address is built after the start. The token
  // request must repeat exactly this string, hence its place in the record.
  const std::string redirect_uri =
      "http://" + found->redirect_host + ":" + std::to_string((*server)->port()) + "/callback";
  // The state ties a visit to this sign-in. The verifier stays in the app until the code exchange.
  // Both are read for the address before they are moved into the record below.
  std::string state = crypto::random_url_token(24);
  std::string verifier = crypto::random_url_token(48);
  std::string address = authorization_url(*found, redirect_uri, state, verifier);
  auto [stop, stopped] = async::make_oneshot<void>();
  // The task owns the server; the record holds just the stop sender, so destroying the record is
  // enough to end the server.
  async::spawn(executor, serve_until_stopped(std::move(*server), std::move(stopped)), {"[mail] ", "sign-in server"});

  async::CancelToken cancelled = [this] {
    // A finish still waiting for an earlier sign-in ends as cancelled.
    std::lock_guard guard(cancel_lock_);
    // The old source is cancelled and replaced, so the new token starts uncancelled. This happens
    // before the record is stored: a cancel arriving in between already hits the new token.
    if (cancel_) cancel_->cancel();
    cancel_.emplace();
    return cancel_->token();
  }();
  auto pending = std::make_unique<Pending>(Pending{provider, redirect_uri, std::move(state), std::move(verifier),
                                                   std::move(channel.receiver), std::move(stop), std::move(cancelled)});
  // Declared outside the locked block so that the old record, with its receiver and stop sender,
  // is destroyed after the lock is released.
  std::unique_ptr<Pending> superseded;
  {
    std::lock_guard guard(pending_lock_);
    superseded = std::exchange(pending_, std::move(pending));
  }
  co_return address;
}

namespace {

// Waits for the browser: a callback with the right state and a code is
// exchanged for tokens; a wrong one only gets the failure page.
async::Task<WaitOutcome> wait_for_code(SignIns::Pending& pending, const OAuthProvider& provider, http::Client& http,
                                       std::chrono::seconds wait) {
  // One deadline for the whole loop, so stray visits don't extend the wait: with 300 seconds, a
  // wrong visit at 290 leaves 10.
  const auto deadline = async::Clock::now() + wait;
  for (;;) {
    // Three layers can be empty: the outer one when cancelled, the next at the deadline, the
    // innermost when the channel is closed. Hence the three dereferences below.
    auto next =
        co_await async::until_cancelled(pending.cancelled, async::with_deadline(pending.callbacks.receive(), deadline));
    if (!next) co_return Cancelled{};
    if (!*next) co_return SignInError::timed_out();
    if (!**next) co_return SignInError::unavailable("listener closed");
    SignInCallback callback = std::move(***next);
    const auto& query = callback.query;

    auto state = query.find("state");
    // Compared before anything else in the query is believed, so a visit with a wrong state can't
    // end the sign-in through an error value either.
    if (state == query.end() || state->second != pending.state) {
      std::move(callback.reply).send(false);
      continue;
    }
    if (auto error = query.find("error"); error != query.end()) {
      std::move(callback.reply).send(false);
      if (std::find(kRefusals.begin(), kRefusals.end(), error->second) != kRefusals.end())
        co_return SignInError::refused(error->second);
      // The value comes from the address of the visit, so it is cut to 40 characters:
      // server_error_with_a_rather_long_explanation becomes
      // server_error_with_a_rather_long_explanat.
      co_return SignInError::unavailable("the provider answered: " + std::string(text::take_chars(error->second, 40)));
    }
    auto code = query.find("code");
    if (code == query.end()) {
      std::move(callback.reply).send(false);
      continue;
    }
    FormFields fields{{"grant_type", "authorization_code"},
                      {"code", code->second},
                      {"code_verifier", pending.verifier},
                      {"redirect_uri", pending.redirect_uri}};
    auto got = co_await token_request(std::move(fields), provider, http);
    // Sent after the exchange, so the success page means that tokens arrived. The steps in finish
    // that follow can still fail.
    std::move(callback.reply).send(std::holds_alternative<Token>(got));
    if (auto* failed = std::get_if<SignInError>(&got)) co_return std::move(*failed);
    co_return std::move(std::get<Token>(got));
  }
}

}  // namespace

async::Task<std::variant<AccountView, AccountError>> SignIns::finish() {
  std::unique_ptr<Pending> pending;
  {
    std::lock_guard guard(pending_lock_);
    // Moving the record out makes a second finish find nothing and end as cancelled, and no lock
    // is held during the long wait. The loopback server now lives until this coroutine drops the
    // record.
    pending = std::move(pending_);
  }
  if (!pending) co_return AccountError{AccountError::Cancelled{}};
  const OAuthProvider* found = mail_.providers().find(pending->provider);
  if (!found) co_return AccountError{AccountError::NotConfigured{pending->provider}};
  // A copy, so that the suspensions below don't depend on the pointer into the provider table.
  const OAuthProvider provider = *found;

  WaitOutcome outcome = co_await wait_for_code(*pending, provider, *options_.http, options_.wait);
  if (std::holds_alternative<Cancelled>(outcome)) co_return AccountError{AccountError::Cancelled{}};
  if (auto* failed = std::get_if<SignInError>(&outcome)) {
    if (failed->kind == SignInError::Kind::refused) co_return AccountError{AccountError::Denied{}};
    co_return AccountError::other(failed->display());
  }
  Token token = std::move(std::get<Token>(outcome));

  std::optional<std::string> address;
  if (token.id_token) address = address_from_id_token(*token.id_token, provider.client_id);
  if (!address) co_return AccountError::other("the provider did not say which address signed in");
  const std::string id = account_id_for_address(*address);
  const Server server = mail_.providers().server_for(pending->provider);

  net::ServerLogin login;
  login.kind = net::ServerLogin::Kind::access_token;
  login.user = *address;
  login.secret = token.access_token;
  login.endpoint = {server.imap_host, server.imap_port, server.security, std::nullopt};
  // The token is tried before anything is stored, so a refusal leaves neither an account nor a
  // secret behind.
  if (auto refused = co_await options_.check_login(login)) co_return login_failure(*refused, server.imap_host);

  // Without a refresh token the account would stop working when the access token expires.
  if (!token.refresh_token)
    co_return unavailable("the provider sent no refresh token (Google: access_type=offline and prompt=consent)");
  Record record{id, *address, pending->provider, Via::oauth, server, std::nullopt, now_ms()};
  // The job runs on the pool, so it captures copies of the record and the token. It also holds
  // this, so the SignIns object must outlive it.
  auto add = [this, record, refresh = *token.refresh_token] {
    static const std::string keep_failure = SignInError::unavailable("couldn't keep the sign-in: ").display();
    return mail_.add_account_with_secret(record, refresh_entry_name(record.id), refresh, password_entry_name(record.id),
                                         keep_failure);
  };
  co_return co_await async::run_blocking(*options_.pool, std::move(add));
}

void SignIns::cancel() {
  {
    // Wakes a finish that is waiting on the token; its record is no longer in pending_.
    std::lock_guard guard(cancel_lock_);
    if (cancel_) cancel_->cancel();
    cancel_.reset();
  }
  // Taken if free, so cancel doesn't wait behind begin or finish. A record one of them is moving
  // at that moment has its token cancelled above.
  std::unique_lock pending(pending_lock_, std::try_to_lock);
  if (pending) pending_.reset();
}

}  // namespace zqv::mail
