// The real keyring behind the mail service: a password account added and
// removed (the password is in the keyring only, never in the mail folder),
// and a whole browser sign-in whose token Dovecot checks over XOAUTH2.
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/secrets/libsecret_store.hpp"
#include "zqv-core/testing/fixture_server.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/imap/session.hpp"
#include "zqv-mail/integration/dovecot_fixture.hpp"
#include "zqv-mail/oauth/sign_in.hpp"
#include "zqv-mail/service.hpp"

namespace zqv::mail {
namespace {

TEST(MailKeyring, PasswordLivesOnlyInTheKeyring) {
  zqv::test::TempDir dir;
  // The test and the service share this object, so the test can look up the entries the service
  // writes.
  auto keyring = std::make_shared<secrets::LibsecretStore>();
  MailService service(dir.path() / "mail", secret_store_over(keyring));
  Record r;
  r.address = "ann@example.com";
  r.id = account_id_for_address(r.address);
  r.server = {"imap.example.com", 993, Security::tls, ""};
  // An unusual string, so that finding it in a file means the password was written there and is
  // not a chance match.
  const std::string password = "p4ss-unique-7c1e";

  // The password travels beside the record, not in it, together with the name of the entry that is
  // to hold it.
  auto added = service.add_password_account(r, password_entry_name(r.id), password);
  ASSERT_TRUE(std::holds_alternative<AccountView>(added));
  // The first * unwraps the keyring's answer, the second the entry, which may be absent. The check
  // after the removal looks at that inner layer.
  EXPECT_EQ(**keyring->get(password_entry_name(r.id)), password);
  // Walks the whole temporary directory, not just "mail" inside it, and reads the files as raw
  // bytes so that databases are searched as well.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    EXPECT_EQ(bytes.find(password), std::string::npos) << entry.path();
  }

  ASSERT_TRUE(service.remove_account(r.id));
  EXPECT_FALSE(keyring->get(password_entry_name(r.id))->has_value());
  EXPECT_TRUE(service.accounts().empty());
}

TEST(MailKeyring, BrowserSignInCheckedByDovecot) {
  testing::Dovecot dovecot;
  ASSERT_TRUE(dovecot.ready());
  zqv::test::TempDir dir;
  zqv::test::FixtureServer provider_server(std::filesystem::path(ZQV_SOURCE_ROOT) / "scripts/fixtures/fake-oauth.py",
                                           dir.path(), {(dir.path() / "token-requests.jsonl").string()});
  ASSERT_TRUE(provider_server.ready());
  OAuthProviders providers;
  // The entry keeps Google's scope but points both addresses at the local fixture, so the sign-in
  // runs without the real provider.
  providers.providers[Provider::google] = {"google",
                                           provider_server.origin() + "/authorize",
                                           provider_server.origin() + "/token",
                                           "test-client",
                                           "test-secret",
                                           {"https://mail.google.com/", "openid", "email"},
                                           {{"access_type", "offline"}, {"prompt", "consent"}},
                                           "127.0.0.1"};
  auto keyring = std::make_shared<secrets::LibsecretStore>();
  MailService service(dir.path() / "mail", secret_store_over(keyring), providers);
  async::Runtime rt;
  SignIns::Options options;
  options.http = std::make_shared<http::Client>(std::move(*http::Client::create()));
  // A plain pointer into rt, which is declared before sign_ins and so outlives it.
  options.pool = &rt.blocking_pool();
  // Google's server stands in for Dovecot; the login is the real one.
  std::vector<std::string> checked;
  // Notes the host the sign-in wanted, then changes only the endpoint in a copy, so Dovecot
  // receives the credentials just as they were built. The copy lives in the coroutine frame and
  // stays valid across the co_await.
  options.check_login = [&](const net::ServerLogin& login) -> async::Task<std::optional<MailServerError>> {
    checked.push_back(login.endpoint.host);
    net::ServerLogin here = login;
    here.endpoint = dovecot.endpoint(Security::tls);
    co_return co_await imap::check_imap_login(here);
  };
  SignIns sign_ins(service, std::move(options));

  const std::string url = std::get<std::string>(async::wait_on(rt.executor(), sign_ins.begin(Provider::google)));
  // finish() waits for the browser to come back, so it runs on another thread while this one plays
  // the browser with curl.
  auto finished = std::async(std::launch::async, [&] { return async::wait_on(rt.executor(), sign_ins.finish()); });
  // curl is the browser; the provider sends it back to the app.
  testing::run_command("curl -s -g -L --max-time 20 -o /dev/null " +
                       testing::quote_arg(url + "&fake_email=" + testing::kSignInUser));
  auto outcome = finished.get();
  ASSERT_TRUE(std::holds_alternative<AccountView>(outcome));
  const AccountView& view = std::get<AccountView>(outcome);
  EXPECT_EQ(view.address, testing::kSignInUser);
  // Read after finished.get(), when the sign-in is over and no longer adds to the list. Exactly
  // one login was checked, and it was meant for Gmail's host.
  EXPECT_EQ(checked, (std::vector<std::string>{"imap.gmail.com"}));
  EXPECT_EQ(**keyring->get(refresh_entry_name(view.id)), "rt-first");

  // Removing the account must take its refresh token out of the keyring as well.
  ASSERT_TRUE(service.remove_account(view.id));
  EXPECT_FALSE(keyring->get(refresh_entry_name(view.id))->has_value());
}

}  // namespace
}  // namespace zqv::mail
