#pragma once
// Adding an account that signs in with a password: the request as the page
// sends it, its tidying and checks, the sign-in test, the look at a
// certificate the server presents but nobody trusts yet, and the save.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-mail/errors.hpp"
#include "zqv-mail/net/stream.hpp"
#include "zqv-mail/servers.hpp"
#include "zqv-mail/service.hpp"

namespace zqv::mail {

struct PasswordRequest {
  Provider provider = Provider::other;
  std::string address;
  std::string password;
  Server server;
  std::optional<std::string> trust_certificate;  // a fingerprint the person accepted
};
inline json::Fields<PasswordRequest> describe(json::Tag<PasswordRequest>) {
  return json::Fields<PasswordRequest>("PasswordRequest")
      .req("provider", &PasswordRequest::provider)
      .req("address", &PasswordRequest::address, json::holds(json::TextKind::line))
      .req("password", &PasswordRequest::password, json::holds(json::TextKind::line))
      .req("server", &PasswordRequest::server)
      .def("trustCertificate", &PasswordRequest::trust_certificate, json::holds(json::TextKind::line));
}

// The two server steps, replaceable in tests.
struct PasswordServerSteps {
  // Signs in and out again; the failure when it didn't work.
  std::function<async::Task<std::optional<MailServerError>>(const net::ServerLogin&)> check_login;
  // The fingerprint of whatever certificate the server presents.
  std::function<async::Task<std::optional<Fingerprint>>(const ServerEndpoint&)> look_at_certificate;
};
// The real IMAP steps.
PasswordServerSteps imap_password_steps();

// Trims the address, the IMAP host and the calendar address; the password
// loses only the line breaks at its end.
PasswordRequest tidy_password_request(PasswordRequest request);

// Checks, tests and saves the account; the page's view of it, or why not.
// The credential store is used on `pool`.
async::Task<std::variant<AccountView, AccountError>> add_password_account(MailService& mail,
                                                                          boost::asio::thread_pool& pool,
                                                                          const PasswordServerSteps& steps,
                                                                          PasswordRequest request, std::int64_t now_ms);

}  // namespace zqv::mail
