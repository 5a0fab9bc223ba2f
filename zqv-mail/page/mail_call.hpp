#pragma once
// `mail_call`: the Mail page's one command. A method name and a JSON
// parameters value in; a JSON value or a Problem out. Parameters are read
// before any work; blocking store work runs on the blocking pool.

#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/dispatch/reply.hpp"
#include "zqv-core/dispatch/table.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-mail/calendar_service/service.hpp"
#include "zqv-mail/oauth/sign_in.hpp"
#include "zqv-mail/page/add_password.hpp"
#include "zqv-mail/service.hpp"

namespace zqv::mail {

struct MailCallContext {
  MailService& mail;
  CalendarService& calendars;
  boost::asio::thread_pool& pool;
  SignIns* sign_ins = nullptr;                                 // none: sign-in methods answer that it isn't available
  std::shared_ptr<http::Client> http;                          // token requests of OAuth accounts
  PasswordServerSteps password_steps = imap_password_steps();  // the sign-in test of "addPassword"
};

using MailTable = dispatch::Table<MailCallContext>;

// Every method of the page.
const MailTable& mail_methods();

// Runs the named method; a name the page has no method of (compared byte
// for byte) is refused with "badRequest" and the detail
// "mail method '<method>' is not available".
async::Task<dispatch::Reply> mail_dispatch(MailCallContext& context, std::string method, json::Value params);

// The page's problem for a failure to add an account: "mailAdd" with the
// error's reason and its own parameter.
Problem mail_add_problem(const AccountError& error);

// The page's problem for a message that could not be opened: "mailRead"
// with its reason ("gone", "needsSignIn", "unreachable", "notOnServer" or
// "other", whose text is the detail).
Problem mail_read_problem(std::string_view reason, std::string_view detail = {});

}  // namespace zqv::mail
