// The page's "sync" and "check" against a real Dovecot, through mail_call.
#include <gtest/gtest.h>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/dispatch/dispatch.hpp"
#include "zqv-mail/integration/dovecot_fixture.hpp"
#include "zqv-mail/tests/fake_secrets.hpp"

namespace zqv::mail {
namespace {

TEST(MailCallWithDovecot, SyncAndCheck) {
  testing::Dovecot server;
  ASSERT_TRUE(server.ready());
  server.save(testing::kAnn, "INBOX",
              "From: Sender <s@example.org>\nTo: ann@example.org\nSubject: Hello\nMessage-ID: <h@x>\n\nHi Ann.\n");
  zqv::test::TempDir dir;
  async::Runtime runtime;
  auto secrets = std::make_shared<test::FakeSecrets>();
  MailService mail(dir.path(), secrets);
  CalendarService::Options options;
  options.login = [](const Record&) -> async::Task<std::variant<caldav::Credentials, LoginFailure>> {
    co_return LoginFailure::needs_sign_in;
  };
  options.accounts = [&] { return mail.accounts(); };
  options.pool = &runtime.blocking_pool();
  CalendarService calendars(std::move(options));
  MailCallContext context{mail, calendars, runtime.blocking_pool(), nullptr, nullptr};
  auto call = [&](const char* method) {
    auto reply = async::wait_on(runtime.executor(), mail_dispatch(context, method, json::Value::object()));
    return std::get<json::Value>(reply);
  };

  const ServerEndpoint endpoint = server.endpoint(Security::tls);
  Record ann{"a1", testing::kAnn, Provider::other, Via::password,
             {endpoint.host, endpoint.port, Security::tls, ""}, format_fingerprint(*endpoint.pin), 1};
  ASSERT_TRUE(mail.add_account(ann));
  secrets->entries[password_entry_name("a1")] = testing::kAnnPassword;

  EXPECT_EQ(json::to_compact(call("sync")),
            R"({"results":[{"accountId":"a1","flagsChanged":0,"new":1,"removed":0,"state":null}]})");
  auto items = mail.inbox_items(10);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0].subject, "Hello");
  EXPECT_EQ(call("check")["accounts"][0]["state"], "ok");

  // The list, and the message opened from the server (left unread there).
  json::Value listed = call("messages");
  ASSERT_EQ(listed["messages"].size(), 1u);
  EXPECT_EQ(listed["summary"], json::Value());
  const std::int64_t id = listed["messages"][0]["id"];
  auto opened = async::wait_on(runtime.executor(), mail_dispatch(context, "read", json::Value{{"id", id}}));
  ASSERT_TRUE(std::holds_alternative<json::Value>(opened)) << std::get<Problem>(opened).text();
  EXPECT_EQ(std::get<json::Value>(opened)["text"].get<std::string>().rfind("Hi Ann.", 0), 0u);
  EXPECT_EQ(std::get<json::Value>(opened)["html"], json::Value());
  EXPECT_EQ(server.doveadm("fetch -u " + testing::kAnn + " flags mailbox INBOX uid 1").find("\\Seen"),
            std::string::npos);
  auto gone = async::wait_on(runtime.executor(), mail_dispatch(context, "read", json::Value{{"id", id + 100}}));
  EXPECT_EQ(std::get<Problem>(gone).text(), R"(mailRead {"reason":"gone"})");

  secrets->entries[password_entry_name("a1")] = "wrong";
  EXPECT_EQ(call("check")["accounts"][0]["state"], "needsSignIn");
  EXPECT_EQ(call("sync")["results"][0]["state"], "needsSignIn");
}

}  // namespace
}  // namespace zqv::mail
