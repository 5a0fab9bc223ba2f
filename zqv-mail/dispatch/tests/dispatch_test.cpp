#include <gtest/gtest.h>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/dispatch/dispatch.hpp"

namespace zqv::mail {
namespace {

class NoSecrets final : public SecretStore {
 public:
  // Reports success with no value, which means "nothing stored" and not a failed lookup. The
  // needsSignIn results below rest on this.
  Result<std::optional<std::string>> get(std::string_view) override { return std::optional<std::string>(); }
  // Accepts the secret and drops it, so a later get still finds nothing.
  Result<void> set(std::string_view, std::optional<std::string_view>) override { return {}; }
};

class MailCall : public ::testing::Test {
 protected:
  MailCall()
      : mail(dir.path(), std::make_shared<NoSecrets>()),
        calendars(options()),
        sign_ins(mail, SignIns::Options{nullptr, &runtime.blocking_pool(), {}, std::chrono::seconds(1)}),
        context{mail, calendars, runtime.blocking_pool(), &sign_ins, nullptr} {}

  CalendarService::Options options() {
    CalendarService::Options o;
    // No calendar credentials are ever handed out, so a calendar account could not get past its
    // login here.
    o.login = [](const Record&) -> async::Task<std::variant<caldav::Credentials, LoginFailure>> {
      co_return LoginFailure::needs_sign_in;
    };
    // Asks the mail service at call time, so accounts that a test adds later are seen as well.
    o.accounts = [this] { return mail.accounts(); };
    o.pool = &runtime.blocking_pool();
    return o;
  }

  MailReply call(std::string method, std::string params) {
    // Blocks the test's thread until the coroutine has finished on the runtime, so each test reads
    // as plain sequential code.
    return async::wait_on(runtime.executor(),
                          mail_dispatch(context, std::move(method), json::Value::parse(params)));
  }
  std::string detail_of(const MailReply& r) {
    // Gives "code: detail" for a problem and "no problem" for a value, so a table row that wrongly
    // succeeds shows up as a readable mismatch.
    const auto* p = std::get_if<Problem>(&r);
    return p ? p->code + ": " + p->detail.value_or("") : "no problem";
  }

  // Members are built in this order, whatever the constructor's list says. The services use the
  // directory and the runtime's pool, and the context refers to the services, so each must come
  // after what it uses; destruction then runs the other way.
  test::TempDir dir;
  async::Runtime runtime;
  MailService mail;
  CalendarService calendars;
  SignIns sign_ins;
  MailCallContext context;
};

TEST_F(MailCall, ParameterErrorsComeBeforeAnyWork) {
  struct Case {
    const char* method;
    const char* params;
    const char* problem;
  };
  // The rows cover a method name in the wrong case, numbers given as a fraction or as text, an
  // array in place of an object, and an empty id. A value of the wrong type is reported as
  // missing. The range end 8640000001 is one above the value the next test accepts with the same
  // start, so together they pin the upper limit; equal ends are refused too.
  const Case cases[] = {
      {"nope", "{}", "badRequest: mail method 'nope' is not available"},
      {"Events", "{}", "badRequest: mail method 'Events' is not available"},
      {"events", "{}", "badRequest: 'fromMs' is missing"},
      {"events", R"({"fromMs":1.5,"toMs":10})", "badRequest: 'fromMs' is missing"},
      {"events", R"({"fromMs":"0","toMs":10})", "badRequest: 'fromMs' is missing"},
      {"events", R"({"fromMs":0})", "badRequest: 'toMs' is missing"},
      {"events", R"({"fromMs":0,"toMs":8640000001})",
       "badRequest: that is not a range of days a calendar can be read for"},
      {"events", R"({"fromMs":5,"toMs":5})", "badRequest: that is not a range of days a calendar can be read for"},
      {"events", "[1]", "badRequest: 'fromMs' is missing"},
      {"pick", R"({"id":"3"})", "badRequest: 'id' is missing"},
      {"setSettings", R"({"draftsInChats":"yes"})", "badRequest: nothing to set"},
      {"beginSignIn", R"({"provider":"aol"})", "badRequest: 'provider' is missing or unknown"},
      {"remove", R"({"id":""})", "badRequest: 'id' is missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail_of(call(c.method, c.params)), c.problem) << c.method << c.params;
}

TEST_F(MailCall, CalendarsWithoutCalendarAccountsAreEmpty) {
  // Null parameters are accepted by a method that needs none.
  auto calendars_reply = call("calendars", "null");
  ASSERT_TRUE(std::holds_alternative<json::Value>(calendars_reply)) << detail_of(calendars_reply);
  EXPECT_EQ(json::to_compact(std::get<json::Value>(calendars_reply)), R"({"calendars":[],"failed":false,"problems":[]})");
  // The "retry" given as text instead of a boolean does not make the call fail.
  auto events_reply = call("events", R"({"fromMs":0,"toMs":8640000000,"retry":"true"})");
  ASSERT_TRUE(std::holds_alternative<json::Value>(events_reply)) << detail_of(events_reply);
  EXPECT_EQ(json::to_compact(std::get<json::Value>(events_reply)), R"({"events":[],"incomplete":false,"problems":[]})");
}

TEST_F(MailCall, SettingsRoundTrip) {
  auto set = call("setSettings", R"({"agentActions":true})");
  ASSERT_TRUE(std::holds_alternative<json::Value>(set)) << detail_of(set);
  auto got = call("settings", "{}");
  ASSERT_TRUE(std::holds_alternative<json::Value>(got)) << detail_of(got);
  // Read back through a second call, so the value must have been kept by the service and not just
  // echoed by the first reply.
  EXPECT_EQ(std::get<json::Value>(got)["agentActions"], true);
}

TEST_F(MailCall, AccountsAndSignInWithoutProviders) {
  auto accounts = call("accounts", "{}");
  ASSERT_TRUE(std::holds_alternative<json::Value>(accounts)) << detail_of(accounts);
  EXPECT_EQ(json::to_compact(std::get<json::Value>(accounts)),
            R"({"accounts":[],"canSignIn":{"google":false,"microsoft":false}})");
  // A provider this build has no client for, and nothing to finish.
  auto begun = call("beginSignIn", R"({"provider":"microsoft"})");
  // Has to be an ASSERT: std::get on the next line throws if the reply is not a Problem.
  ASSERT_TRUE(std::holds_alternative<Problem>(begun));
  // The problem's text is its code followed by a JSON detail, and the comparison is exact, so a
  // change in the member order fails here.
  EXPECT_EQ(std::get<Problem>(begun).text(), R"(mailAdd {"provider":"microsoft","reason":"notConfigured"})");
  auto finished = call("finishSignIn", "{}");
  ASSERT_TRUE(std::holds_alternative<Problem>(finished));
  EXPECT_EQ(std::get<Problem>(finished).text(), R"(mailAdd {"reason":"cancelled"})");
  // Cancelling succeeds even though no sign-in is under way.
  EXPECT_TRUE(std::holds_alternative<json::Value>(call("cancelSignIn", "{}")));
}

TEST_F(MailCall, SyncAndCheckGiveEachAccountItsState) {
  auto text = [&](const char* method) {
    auto reply = call(method, "{}");
    return std::holds_alternative<json::Value>(reply) ? json::to_compact(std::get<json::Value>(reply))
                                                      : detail_of(reply);
  };
  EXPECT_EQ(text("sync"), R"({"results":[]})");
  EXPECT_EQ(text("check"), R"({"accounts":[]})");
  // A password account whose password isn't in the store: sign in again,
  // without any connection.
  Record ann{"a1", "ann@example.org", Provider::other, Via::password, {"127.0.0.1", 1, Security::tls, ""}, {}, 1};
  // The syncs above ran with no accounts; from here on each reply must hold exactly one entry.
  ASSERT_TRUE(mail.add_account(ann));
  // The missing password is reported as the account's state inside a normal reply, with all counts
  // at zero, and not as a Problem for the whole call.
  EXPECT_EQ(text("sync"), R"({"results":[{"accountId":"a1","flagsChanged":0,"new":0,"removed":0,"state":"needsSignIn"}]})");
  auto checked = std::get<json::Value>(call("check", "{}"));
  EXPECT_EQ(checked["accounts"][0]["state"], "needsSignIn");
  // Only the presence of the time is checked, not its value.
  EXPECT_TRUE(checked["accounts"][0].contains("updatedMs"));
}

}  // namespace
}  // namespace zqv::mail
