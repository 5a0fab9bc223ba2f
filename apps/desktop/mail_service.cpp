/*
 * Builds the objects behind `mail_call` and ties their lifetimes together in one shared block.
 * setup_mail makes the service first, then the HTTP client, calendars, sign-ins and context,
 * because the later ones are built over the earlier. The registered handler holds the block; each
 * call is read into a method and params, dispatched against the context, and its value or error
 * becomes the reply.
 */
#include "apps/desktop/mail_service.hpp"

#include "apps/desktop/commands.hpp"
#include "apps/desktop/desktop.hpp"
#include "apps/desktop/problems.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/secrets/libsecret_store.hpp"
#include "zqv-mail/oauth/sign_in.hpp"
#include "zqv-mail/oauth/tokens.hpp"
#include "zqv-mail/page/mail_call.hpp"
#include "zqv-mail/secret_store.hpp"
#include "zqv-mail/service.hpp"

namespace zqv::desktop {
namespace {

// The calendar sign-in of an account: its password, or a fresh access
// token for an account signed in with its provider.
mail::CalendarLogin calendar_login(std::shared_ptr<mail::MailService> service, std::shared_ptr<http::Client> http,
                                   boost::asio::thread_pool& pool) {
  // The captures live in this closure, not in the coroutine's frame, so the stored callback has to
  // outlive the tasks it returns. `account` is a reference as well: its record must stay until the
  // task ends.
  return [service, http, &pool](
             const mail::Record& account) -> async::Task<std::variant<mail::caldav::Credentials, mail::LoginFailure>> {
    const mail::CredentialContext context{*service, http, pool};
    auto secret = co_await mail::account_secret(context, account, std::nullopt);
    // Only needs_sign_in keeps its meaning here; any other account state is reported as
    // unreachable.
    if (auto* state = std::get_if<mail::AccountState>(&secret))
      co_return *state == mail::AccountState::needs_sign_in ? mail::LoginFailure::needs_sign_in
                                                            : mail::LoginFailure::unreachable;
    mail::AccountSecret& got = std::get<mail::AccountSecret>(secret);
    // A password goes out as plain text beside the user; any other kind is taken as an access
    // token and wrapped in a shared TokenCell.
    if (got.kind == mail::net::ServerLogin::Kind::password)
      co_return mail::caldav::Credentials{std::move(got.user), std::move(got.secret)};
    co_return mail::caldav::Credentials{std::move(got.user),
                                        std::make_shared<mail::caldav::TokenCell>(std::move(got.secret))};
  };
}

// Members are destroyed in reverse order, so the context and sign-ins go before the calendars, and
// this block's share of the service goes last. Keep the declaration order in step with setup_mail.
struct MailCalls {
  std::shared_ptr<mail::MailService> service;
  std::shared_ptr<http::Client> http;
  std::unique_ptr<mail::CalendarService> calendars;
  std::unique_ptr<mail::SignIns> sign_ins;
  std::unique_ptr<mail::MailCallContext> context;
  // The service is also held by setup_mail's caller and can outlive this block, while its forget
  // hook holds a bare pointer to `calendars`. The hook is cleared here, before the members go.
  ~MailCalls() {
    if (service) service->set_forget_hook({});
  }
};

// The calls are the coroutine's parameter, kept in its frame.
async::Task<dispatch::Reply> mail_call(std::shared_ptr<MailCalls> calls, const dispatch::Call& call) {
  // `call` is read only here, before the co_await; what follows works on the method and params
  // moved out of it.
  Result<TableCall> read = read_table_call(call, json::Value());
  if (!read) co_return fail(std::move(read).error());
  std::string method = std::move(read->method);
  json::Value params = std::move(read->params);
  dispatch::Reply answer = co_await mail::mail_dispatch(*calls->context, std::move(method), std::move(params));
  co_return value_or_problem(dispatch::value_of(std::move(answer)));
}

}  // namespace

const Command<dispatch::Answer> kMailCall{
    "mail_call",
    dispatch::Mode::awaiting,
    {.params = table_command_params(R"("accounts")", false), .reply = dispatch::returns_by_method}};

std::span<const CommandDeclaration> mail_command_list() {
  static const std::vector<CommandDeclaration> list{kMailCall};
  return list;
}

Result<std::shared_ptr<mail::MailService>> setup_mail(Desktop& d, const std::filesystem::path& data_dir) {
  const std::filesystem::path mail_dir = data_dir / "mail";
  auto service = std::make_shared<mail::MailService>(
      mail_dir, mail::secret_store_over(std::make_shared<secrets::LibsecretStore>()),
      mail::oauth_providers_load(mail_dir));
  auto calls = std::make_shared<MailCalls>();
  calls->service = service;
  // A failure here returns before the hook is set and the command registered.
  ZQV_TRY(http::Client client, http::Client::create());
  calls->http = std::make_shared<http::Client>(std::move(client));
  mail::CalendarService::Options options;
  options.login = calendar_login(service, calls->http, d.runtime->blocking_pool());
  options.accounts = [service] { return service->accounts(); };
  options.pool = &d.runtime->blocking_pool();
  calls->calendars = std::make_unique<mail::CalendarService>(std::move(options));
  // An account added, signed in again or removed starts its calendars afresh.
  service->set_forget_hook(
      [calendars = calls->calendars.get()](std::string_view id) { calendars->forget_account(id); });
  calls->sign_ins = std::make_unique<mail::SignIns>(
      *calls->service, mail::SignIns::Options{calls->http, &d.runtime->blocking_pool(), {}, std::chrono::seconds(300)});
  calls->context = std::make_unique<mail::MailCallContext>(mail::MailCallContext{
      *calls->service, *calls->calendars, d.runtime->blocking_pool(), calls->sign_ins.get(), calls->http});

  // The handler's copy of `calls` keeps the whole block alive after setup_mail returns, and each
  // running call holds a further share.
  CommandGroup(d.commands, mail_command_list()).add(kMailCall, dispatch::awaiting([calls](const dispatch::Call& call) {
                                                      return mail_call(calls, call);
                                                    }));
  return service;
}

}  // namespace zqv::desktop
