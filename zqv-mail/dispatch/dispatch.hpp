#pragma once
// `mail_call`: the Mail page's one command. A method name and a JSON
// parameters value in; a JSON value or a Problem out. Parameters are read
// before any work; blocking store work runs on the blocking pool.

#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-mail/calendars/service.hpp"
#include "zqv-mail/service.hpp"

namespace zqv::mail {

struct MailCallContext {
  MailService& mail;
  CalendarService& calendars;
  boost::asio::thread_pool& pool;
};

using MailReply = std::variant<json::Value, Problem>;

async::Task<MailReply> mail_dispatch(MailCallContext& context, std::string method, json::Value params);

// Whether a name is one of the page's methods.
bool is_mail_method(std::string_view name);

}  // namespace zqv::mail
