#pragma once
// The Mail page's calls for tests: mail_call's context on a fresh mail
// folder with in-memory secrets, calendars that always need a sign-in, and
// OAuth sign-ins that time out after a second.

#include <chrono>
#include <memory>
#include <string>
#include <variant>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/page/mail_call.hpp"
#include "zqv-mail/tests/fake_secrets.hpp"

namespace zqv::mail::test {

// A call's answer: its value, or the problem the page gets.
using PageReply = std::variant<json::Value, Problem>;

struct PageCalls {
  PageCalls()
      : mail(dir.path(), secrets),
        calendars(calendar_options()),
        sign_ins(mail, SignIns::Options{nullptr, &runtime.blocking_pool(), {}, std::chrono::seconds(1)}),
        context{mail, calendars, runtime.blocking_pool(), &sign_ins, nullptr} {}

  PageReply call(std::string method, json::Value params) {
    Result<json::Value> answer = dispatch::value_of(
        async::wait_on(runtime.executor(), mail_dispatch(context, std::move(method), std::move(params))));
    if (!answer) return Problem::from_error(answer.error());
    return std::move(*answer);
  }
  // A value's compact JSON, a problem's text.
  static std::string text_of(const PageReply& reply) {
    return std::holds_alternative<json::Value>(reply) ? json::to_compact(std::get<json::Value>(reply))
                                                      : std::get<Problem>(reply).text();
  }

  zqv::test::TempDir dir;
  async::Runtime runtime;
  std::shared_ptr<FakeSecrets> secrets = std::make_shared<FakeSecrets>();
  MailService mail;
  CalendarService calendars;
  SignIns sign_ins;
  MailCallContext context;

 private:
  CalendarService::Options calendar_options() {
    CalendarService::Options o;
    o.login = [](const Record&) -> async::Task<std::variant<caldav::Credentials, LoginFailure>> {
      co_return LoginFailure::needs_sign_in;
    };
    o.accounts = [this] { return mail.accounts(); };
    o.pool = &runtime.blocking_pool();
    return o;
  }
};

}  // namespace zqv::mail::test
