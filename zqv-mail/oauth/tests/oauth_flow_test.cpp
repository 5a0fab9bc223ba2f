// The token request, refresh and sign-in against a fake provider on
// loopback (scripts/fixtures/fake-oauth.py), with curl as the browser.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/fixture_server.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/oauth/sign_in.hpp"
#include "zqv-mail/oauth/tokens.hpp"
#include "zqv-mail/tests/fake_secrets.hpp"

namespace zqv::mail::test {
namespace {

using namespace std::chrono_literals;

// status stays 0 when curl can't be started, and is also 0 when no response came, as curl then
// prints 000.
struct Fetched {
  int status = 0;
  std::string body;
};

// curl as the browser: follows the provider's redirect back to the app.
Fetched browse(const std::string& url, const std::filesystem::path& work) {
  const std::string body_file = (work / "page.html").string();
  // Removes the page of an earlier call, so that a visit without a response can't return the old
  // body.
  std::filesystem::remove(body_file);
  // -g turns off curl's globbing, so the brackets of [::1] pass as they are. With -L the printed
  // code belongs to the last response, after the redirects. The single quotes keep the shell from
  // acting on the & in the address, so the address must not contain a single quote.
  const std::string command = "curl -s -g -L --max-time 20 -o '" + body_file + "' -w '%{http_code}' '" + url + "'";
  Fetched fetched;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char code[16] = {};
    if (std::fgets(code, sizeof code, pipe)) fetched.status = std::atoi(code);
    ::pclose(pipe);
  }
  std::ifstream in(body_file);
  std::stringstream text;
  text << in.rdbuf();
  fetched.body = text.str();
  return fetched;
}

// The query value of `name` in a URL.
std::string query_value(const std::string& url, const std::string& name) {
  // Without a question mark find gives npos, and npos + 1 wraps to 0, so the whole string is
  // decoded. A missing name gives an empty string.
  auto params = form_decode(url.substr(url.find('?') + 1));
  return params[name];
}

// Gives each test its own temporary directory, provider process, secret store and runtime, so the
// counts of token requests start at zero. Tests talk to the provider over real HTTP and then read
// its request log.
class OAuthFlow : public ::testing::Test {
 protected:
  OAuthFlow()
      : provider_server(std::filesystem::path(ZQV_SOURCE_ROOT) / "scripts/fixtures/fake-oauth.py", dir.path(),
                        {(dir.path() / "token-requests.jsonl").string()}),
        secrets(std::make_shared<FakeSecrets>()),
        http(std::make_shared<http::Client>(std::move(*http::Client::create()))) {}

  // The check stands in SetUp because a fatal assertion returns from its function, which a
  // constructor can't do; failing here skips the test body.
  void SetUp() override { ASSERT_TRUE(provider_server.ready()); }

  OAuthProvider provider(std::string redirect_host = "127.0.0.1") const {
    return {"google",
            provider_server.origin() + "/authorize",
            provider_server.origin() + "/token",
            "test-client",
            "test-secret",
            {"https://mail.google.com/", "openid", "email"},
            {{"access_type", "offline"}, {"prompt", "consent"}},
            std::move(redirect_host)};
  }

  // Replaces the service in mail, so a reference from an earlier call is dead after this one. The
  // directory and the secret store stay the same.
  MailService& service(std::string redirect_host = "127.0.0.1") {
    OAuthProviders providers;
    providers.providers[Provider::google] = provider(std::move(redirect_host));
    mail = std::make_unique<MailService>(dir.path() / "mail", secrets, providers);
    return *mail;
  }

  // The token requests the provider got, oldest first.
  std::vector<json::Value> token_requests() const {
    // The log holds one JSON object per line. A log that doesn't exist yet gives an empty list.
    std::vector<json::Value> out;
    std::ifstream in(dir.path() / "token-requests.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::Value::parse(line));
    return out;
  }

  // Blocks the test thread until the task has ended on the runtime's executor.
  template <class T>
  T run(async::Task<T> task) {
    return async::wait_on(rt.executor(), std::move(task));
  }

  // Members are built in this order and destroyed in reverse. dir comes first because the provider
  // is given paths inside it; rt goes first at the end, before the service and the client its
  // tasks use.
  zqv::test::TempDir dir;
  zqv::test::FixtureServer provider_server;
  std::shared_ptr<FakeSecrets> secrets;
  std::shared_ptr<http::Client> http;
  std::unique_ptr<MailService> mail;
  async::Runtime rt;
};

// ---- tokens

struct Clock {
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
  // The returned function reads now through this, so a test moves time by changing the field. The
  // Clock must stay in place as long as the cache uses it.
  TokenClock get() {
    return [this] { return now; };
  }
};

// A refresh token store in memory. It counts successful saves and can be told to fail.
class MemoryHolder final : public RefreshTokenHolder {
 public:
  explicit MemoryHolder(std::string token) : token(std::move(token)) {}
  std::optional<std::string> load() override { return token; }
  Result<void> save(std::string_view t) override {
    // Fails before the token is touched, so a test can see that the old one is still held.
    if (fail_save) return fail("keyring gone");
    token = std::string(t);
    ++saves;
    return ok();
  }
  std::string token;
  bool fail_save = false;
  int saves = 0;
};

// The fake provider chooses its answer by the refresh token, so each row is one kind of answer.
// invalid_grant asks for a new sign-in, while a busy provider or a body that isn't JSON counts as
// unavailable.
TEST_F(OAuthFlow, RefreshAnswersAndTheirMeaning) {
  struct Case {
    const char* refresh_token;
    const char* expected;  // the access token, or the SignInError's display text
  } cases[] = {
      {"rt-invalid", "sign in again: invalid_grant: Token has been expired"},
      {"rt-busy", "provider unavailable: temporarily_unavailable: busy"},
      {"rt-html", "provider unavailable: not JSON: "},
      {"rt-plain", "at-"},
  };
  for (const Case& c : cases) {
    auto cache = TokenCache::create(provider(), http, std::make_shared<MemoryHolder>(c.refresh_token));
    ASSERT_TRUE(cache);
    auto got = run(cache->access_token(std::nullopt));
    const std::string text =
        std::holds_alternative<std::string>(got) ? std::get<std::string>(got) : std::get<SignInError>(got).display();
    // Compared by prefix, because the access token and the JSON error go on with text the table
    // leaves out.
    EXPECT_EQ(text.substr(0, std::string(c.expected).size()), c.expected) << c.refresh_token << ": " << text;
  }
  // The refresh grant's fields, with the client's: no scope unless asked.
  auto requests = token_requests();
  // Four rows and four requests: a failed refresh is not repeated within the same call.
  ASSERT_EQ(requests.size(), 4u);
  // The comparison covers the whole object, so an extra field such as a scope would fail it.
  EXPECT_EQ(requests[3], json::Value::parse(R"({"grant_type": "refresh_token", "refresh_token": "rt-plain",
      "client_id": "test-client", "client_secret": "test-secret"})"));
}

TEST_F(OAuthFlow, CachedTokenServesUntilAMinuteBeforeItsEnd) {
  Clock clock;
  auto cache = TokenCache::create(provider(), http, std::make_shared<MemoryHolder>("rt-plain"), clock.get());
  ASSERT_TRUE(cache);
  const auto first = std::get<std::string>(run(cache->access_token(std::nullopt)));
  // Of a 3600 second lifetime 3539 have passed, so 61 are left and the cache answers by itself.
  clock.now += 3600s - 61s;  // 61 s left: still good
  EXPECT_EQ(std::get<std::string>(run(cache->access_token(std::nullopt))), first);
  clock.now += 1s;  // exactly 60 s left: renewed
  // The provider gives a different token at each refresh, so inequality shows that a new request
  // was made.
  EXPECT_NE(std::get<std::string>(run(cache->access_token(std::nullopt))), first);
  // Another scope has its own token.
  (void)run(cache->access_token(std::string("https://outlook.office.com/SMTP.Send")));
  auto requests = token_requests();
  // The first token, its renewal and the scoped token make three requests; the read with 61
  // seconds left made none.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["scope"], "https://outlook.office.com/SMTP.Send");
}

// A provider that rotates refresh tokens may refuse the old one afterwards. An access token handed
// out without saving the new one would therefore lose the sign-in at the next renewal.
TEST_F(OAuthFlow, RotatedRefreshTokenIsKeptBeforeItsAccessTokenIsUsed) {
  auto holder = std::make_shared<MemoryHolder>("rt-rotate-1");
  auto cache = TokenCache::create(provider(), http, holder);
  ASSERT_TRUE(std::holds_alternative<std::string>(run(cache->access_token(std::nullopt))));
  EXPECT_EQ(holder->token, "rt-rotated-1");
  EXPECT_EQ(holder->saves, 1);

  auto failing = std::make_shared<MemoryHolder>("rt-rotate-2");
  failing->fail_save = true;
  auto unsaved = TokenCache::create(provider(), http, failing);
  // The provider did answer with a token here, but the failed save turns the whole call into an
  // error.
  auto got = run(unsaved->access_token(std::nullopt));
  ASSERT_TRUE(std::holds_alternative<SignInError>(got));
  EXPECT_EQ(std::get<SignInError>(got).display(),
            "provider unavailable: couldn't keep the renewed sign-in: keyring gone");
  EXPECT_EQ(failing->token, "rt-rotate-2");
}

TEST_F(OAuthFlow, AccountSecretsOfBothKinds) {
  MailService& m = service();
  CredentialContext context{m, http, rt.blocking_pool()};
  Record password{
      "p1", "ann@example.com", Provider::other, Via::password, {"imap.example.com", 993, Security::tls, ""}, {}, 0};
  // Text that can't be read as a fingerprint. The login below must come out with an empty pin
  // instead of an error.
  password.pinned_sha256 = "not a fingerprint";
  Record google{"g1", "bob@gmail.com", Provider::google, Via::oauth, {"imap.gmail.com", 993, Security::tls, ""}, {}, 0};
  Record microsoft{
      "m1", "cy@outlook.com", Provider::microsoft, Via::oauth, {"outlook.office365.com", 993, Security::tls, ""}, {},
      0};

  // A password account without its password: sign in again, no network.
  EXPECT_EQ(std::get<AccountState>(run(account_credentials(context, password))), AccountState::needs_sign_in);
  secrets->entries[password_entry_name("p1")] = "pw";
  auto login = std::get<net::ServerLogin>(run(account_credentials(context, password)));
  EXPECT_EQ(login.kind, net::ServerLogin::Kind::password);
  EXPECT_EQ(login.secret, "pw");
  EXPECT_FALSE(login.endpoint.pin);  // an unreadable pin is no pin

  // A provider this build has no client for: an error, the store unread.
  const int gets = secrets->gets;
  EXPECT_EQ(std::get<AccountState>(run(account_credentials(context, microsoft))), AccountState::error);
  EXPECT_EQ(secrets->gets, gets);

  // No stored refresh token and a rejected one both ask for a new sign-in.
  EXPECT_EQ(std::get<AccountState>(run(account_credentials(context, google))), AccountState::needs_sign_in);
  secrets->entries[refresh_entry_name("g1")] = "rt-invalid";
  EXPECT_EQ(std::get<AccountState>(run(account_credentials(context, google))), AccountState::needs_sign_in);
  // A busy provider says nothing about the stored token, so the state is error and the user is not
  // asked to sign in again.
  secrets->entries[refresh_entry_name("g1")] = "rt-busy";
  EXPECT_EQ(std::get<AccountState>(run(account_credentials(context, google))), AccountState::error);
  // Goes through the real secret entry: the refresh must succeed and the rotated token must
  // replace the one stored here.
  secrets->entries[refresh_entry_name("g1")] = "rt-rotate-7";
  login = std::get<net::ServerLogin>(run(account_credentials(context, google)));
  EXPECT_EQ(login.kind, net::ServerLogin::Kind::access_token);
  EXPECT_EQ(login.user, "bob@gmail.com");
  EXPECT_EQ(login.endpoint.host, "imap.gmail.com");
  EXPECT_EQ(secrets->entries[refresh_entry_name("g1")], "rt-rotated-7");
  EXPECT_FALSE(token_requests().back().contains("scope"));

  // Sending: the provider's SMTP server; Google's token asks for no scope.
  login = std::get<net::ServerLogin>(run(smtp_credentials(context, google)));
  EXPECT_EQ(login.endpoint.host, "smtp.gmail.com");
  EXPECT_EQ(login.endpoint.port, 465);
  EXPECT_FALSE(token_requests().back().contains("scope"));
  // The record names just an IMAP server; the sending host is derived from it, imap.example.com
  // giving smtp.example.com.
  login = std::get<net::ServerLogin>(run(smtp_credentials(context, password)));
  EXPECT_EQ(login.endpoint.host, "smtp.example.com");
}

// ---- the browser sign-in

class SignInFlow : public OAuthFlow {
 protected:
  // Builds a fresh service and a fresh SignIns around it. The wait is copied at this call, so a
  // test that changes it must call this again.
  SignIns& sign_ins(std::string redirect_host = "127.0.0.1") {
    SignIns::Options options;
    options.http = http;
    options.pool = &rt.blocking_pool();
    options.wait = wait;
    // Stands in for the IMAP sign-in and notes each login. It reads refuse_login when it is
    // called, so a test can set a refusal after the object is built.
    options.check_login = [this](const net::ServerLogin& login) -> async::Task<std::optional<MailServerError>> {
      logins.push_back(login);
      co_return refuse_login;
    };
    signs = std::make_unique<SignIns>(service(std::move(redirect_host)), std::move(options));
    return *signs;
  }

  // std::get throws when begin gave an error, which fails the test at once.
  std::string begin() { return std::get<std::string>(run(signs->begin(Provider::google))); }

  // Runs on a second thread because finish blocks until the browser comes back, and the test
  // thread plays the browser. The future of std::async waits in its destructor, so the thread
  // can't outlive the test.
  std::future<std::variant<AccountView, AccountError>> finish() {
    return std::async(std::launch::async, [this] { return run(signs->finish()); });
  }

  // Flattens an outcome to one string for comparing: "added", a bare error code such as "denied",
  // or "other: " with its message.
  static std::string reason(const std::variant<AccountView, AccountError>& outcome) {
    if (std::holds_alternative<AccountView>(outcome)) return "added";
    const auto& error = std::get<AccountError>(outcome);
    auto [code, params] = account_error_params(error);
    if (auto* other = std::get_if<AccountError::Other>(&error.value)) return std::string(code) + ": " + other->message;
    return std::string(code);
  }

  std::chrono::seconds wait = 60s;
  std::optional<MailServerError> refuse_login;
  std::vector<net::ServerLogin> logins;
  std::unique_ptr<SignIns> signs;
};

TEST_F(SignInFlow, BrowserComesBackAndTheAccountIsAdded) {
  sign_ins();
  // A password left from an earlier account with the same address. Adding the OAuth account must
  // remove it, which is checked further down.
  secrets->entries[password_entry_name(account_id_for_address("Person@Example.com"))] = "old password";
  const std::string url = begin();
  const std::string redirect = query_value(url, "redirect_uri");
  ASSERT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u) << redirect;

  // While the sign-in waits, a stranger's visit and a visit without the
  // state only get the failure page.
  auto outcome = finish();
  // A wrong state is answered while the sign-in goes on waiting; the real visit below still
  // succeeds.
  EXPECT_EQ(browse(redirect + "?code=x&state=wrong", dir.path()).status, 400);
  EXPECT_EQ(browse(redirect + "?code=x", dir.path()).status, 400);
  // Cuts the address at its last slash, dropping /callback, so the request reaches the same server
  // on a path without a route.
  const Fetched other_path = browse(redirect.substr(0, redirect.rfind('/')) + "/elsewhere", dir.path());
  EXPECT_EQ(other_path.status, 404);
  // The provider's authorization address: curl follows its redirect to the callback, so the status
  // and body are those of the app's page.
  const Fetched page = browse(url, dir.path());
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, kSignInDonePage);

  // The page arrives after the code exchange, but the login check and the storing come later, so
  // the result has to be waited for.
  auto added = outcome.get();
  ASSERT_EQ(reason(added), "added");
  const AccountView& view = std::get<AccountView>(added);
  EXPECT_EQ(view.address, "Person@Example.com");
  EXPECT_EQ(view.via, Via::oauth);
  // The id ignores letter case and surrounding spaces, so both spellings of the address name one
  // account.
  EXPECT_EQ(view.id, account_id_for_address(" person@example.com "));
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].kind, net::ServerLogin::Kind::access_token);
  EXPECT_EQ(logins[0].secret, "at-signin");
  EXPECT_EQ(secrets->entries[refresh_entry_name(view.id)], "rt-first");
  EXPECT_EQ(secrets->entries.count(password_entry_name(view.id)), 0u);
  ASSERT_EQ(mail->accounts().size(), 1u);
  EXPECT_EQ(mail->accounts()[0].provider, Provider::google);

  // The code exchange carried the verifier and the redirect address.
  const json::Value exchange = token_requests().back();
  EXPECT_EQ(exchange["grant_type"], "authorization_code");
  EXPECT_EQ(exchange["redirect_uri"], redirect);
  // Hashing the verifier from the token request must give the challenge announced in the
  // authorization address; a verifier from another sign-in would not match.
  EXPECT_EQ(pkce_challenge(exchange["code_verifier"].get<std::string>()), query_value(url, "code_challenge"));

  // The sign-in is over: its server is gone.
  EXPECT_NE(browse(redirect + "?code=x&state=" + query_value(url, "state"), dir.path()).status, 200);
}

// Each row makes the fake provider misbehave in one way through an extra query parameter, and the
// outcome is compared by its start. The rounds share one SignIns object, so a failed sign-in must
// not hinder the next begin.
TEST_F(SignInFlow, EndingsThatAddNoAccount) {
  struct Case {
    const char* extra;  // appended to the authorization address
    const char* expected;
  } cases[] = {
      {"&fake_error=access_denied", "denied"},
      {"&fake_error=server_error_with_a_rather_long_explanation_attached",
       "other: provider unavailable: the provider "
       "answered: server_error_with_a_rather_long_ex"},
      {"&fake_token=norefresh",
       "other: provider unavailable: the provider sent no refresh token (Google: "
       "access_type=offline and prompt=consent)"},
      {"&fake_token=noemail", "other: the provider did not say which address signed in"},
      {"&fake_token=html", "other: provider unavailable: not JSON: "},
  };
  sign_ins();
  for (const Case& c : cases) {
    const std::string url = begin();
    auto outcome = finish();
    // The page is ignored: with a missing refresh token or address the exchange itself worked, and
    // the failure shows in the outcome.
    browse(url + c.extra, dir.path());
    const std::string got = reason(outcome.get());
    EXPECT_EQ(got.substr(0, std::string(c.expected).size()), c.expected) << c.extra;
  }
  // The mail server refusing the new token.
  refuse_login = MailServerError::sign_in();
  // No new SignIns is needed, since the login check reads the refusal set above when it runs.
  const std::string url = begin();
  auto outcome = finish();
  browse(url, dir.path());
  EXPECT_EQ(reason(outcome.get()), "denied");
  // Holds for the refused login and the rows before it: nothing is stored until the address, the
  // login and the refresh token have been checked.
  EXPECT_TRUE(mail->accounts().empty());
  EXPECT_TRUE(secrets->entries.empty());
}

TEST_F(SignInFlow, CancelledSupersededAndTimedOut) {
  sign_ins();
  EXPECT_EQ(reason(run(signs->finish())), "cancelled");  // nothing pending

  // Cancelled while waiting: a later visit gets no success page.
  std::string url = begin();
  auto outcome = finish();
  // Gives the other thread time to start waiting. If cancel came first, finish would find nothing
  // pending and also report cancelled, so the result doesn't depend on the timing.
  std::this_thread::sleep_for(100ms);
  signs->cancel();
  EXPECT_EQ(reason(outcome.get()), "cancelled");
  // Any status but 200 will do: depending on the timing, the server is already gone or still
  // answers that the sign-in is over.
  EXPECT_NE(browse(url, dir.path()).status, 200);

  // A second sign-in supersedes the first: its server stops, the second finishes.
  const std::string first = begin();
  const std::string second = begin();
  // The first address leads back to the first server, whose record the second begin has dropped.
  EXPECT_NE(browse(first, dir.path()).status, 200);
  outcome = finish();
  EXPECT_EQ(browse(second, dir.path()).status, 200);
  EXPECT_EQ(reason(outcome.get()), "added");

  // The options copy the wait, so the shorter one takes effect through the new object made by the
  // next call.
  wait = 1s;
  sign_ins();
  url = begin();
  // No browser visits, so finish can run on the test thread and end by itself after one second.
  EXPECT_EQ(reason(run(signs->finish())), "other: sign-in timed out");
}

// Tries to bind ::1 to see whether the machine has it; the port stays zero, which lets the system
// choose a free one.
bool has_ipv6_loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

// A browser may resolve localhost to either loopback address, so the server behind this redirect
// must answer on IPv6 too.
TEST_F(SignInFlow, LocalhostRedirectAlsoAnswersOverIpv6) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine has no [::1]";
  sign_ins("localhost");
  const std::string url = begin();
  const std::string redirect = query_value(url, "redirect_uri");
  ASSERT_EQ(redirect.rfind("http://localhost:", 0), 0u);
  const std::string port = redirect.substr(17, redirect.rfind('/') - 17);
  auto outcome = finish();
  // A wrong state is enough to prove that the callback route answers on ::1, and it leaves the
  // sign-in pending for the real visit below.
  const Fetched page = browse("http://[::1]:" + port + "/callback?state=wrong", dir.path());
  EXPECT_EQ(page.status, 400);
  EXPECT_EQ(page.body, kSignInFailedPage);
  browse(url, dir.path());
  EXPECT_EQ(reason(outcome.get()), "added");
}

}  // namespace
}  // namespace zqv::mail::test
