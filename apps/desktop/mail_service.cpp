#include "apps/desktop/mail_service.hpp"

#include "apps/desktop/commands.hpp"
#include "apps/desktop/desktop.hpp"
#include "apps/desktop/problems.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-mail/dispatch/dispatch.hpp"
#include "zqv-mail/secret_store.hpp"

namespace zqv::desktop {
namespace {

// The calendar sign-in of an account: its password from the credential store.
// OAuth accounts need the token refresh, which this build doesn't have yet.
mail::CalendarLogin password_login(std::shared_ptr<mail::MailService> service, boost::asio::thread_pool& pool) {
  return [service, &pool](const mail::Record& account)
             -> async::Task<std::variant<mail::caldav::Credentials, mail::LoginFailure>> {
    if (account.via != mail::Via::password) co_return mail::LoginFailure::unreachable;
    auto read = [service, id = account.id] { return service->secrets().get(mail::password_entry_name(id)); };
    auto secret = co_await async::run_blocking(pool, std::move(read));
    if (!secret) co_return mail::LoginFailure::unreachable;
    if (!*secret) co_return mail::LoginFailure::needs_sign_in;
    co_return mail::caldav::Credentials{account.address, std::move(**secret)};
  };
}

struct MailCalls {
  std::shared_ptr<mail::MailService> service;
  std::unique_ptr<mail::CalendarService> calendars;
  std::unique_ptr<mail::MailCallContext> context;
};

}  // namespace

Result<void> setup_mail_calls(Desktop& d) {
  if (!d.mail) return fail("the mail service is not set up");
  auto calls = std::make_shared<MailCalls>();
  calls->service = d.mail;
  mail::CalendarService::Options options;
  options.login = password_login(d.mail, d.runtime->blocking_pool());
  options.accounts = [service = d.mail] { return service->accounts(); };
  options.pool = &d.runtime->blocking_pool();
  calls->calendars = std::make_unique<mail::CalendarService>(std::move(options));
  calls->context = std::make_unique<mail::MailCallContext>(
      mail::MailCallContext{*calls->service, *calls->calendars, d.runtime->blocking_pool()});

  d.commands.add_task("mail_call", [calls](CommandArgs args) -> async::Task<CommandReply> {
    auto method = args.text("method");
    if (!method) co_return args.argument_error("method", method.error().message());
    json::Value params = args.optional("params").value_or(json::Value());
    auto reply = co_await mail::mail_dispatch(*calls->context, *method, std::move(params));
    if (auto* problem = std::get_if<Problem>(&reply)) co_return problem_to_reply(*problem);
    co_return CommandReply::value(json::to_compact(std::get<json::Value>(reply)));
  });
  return ok();
}

}  // namespace zqv::desktop
