/*
 * Takes a password account from the page's request to a stored record. The request is tidied and
 * checked, then a sign-in is tried through the PasswordServerSteps, and only when that works are
 * the record and password saved. A certificate failure leads to a second look at the server, and
 * the fingerprint seen goes back in the error. A request that carries a fingerprint as
 * trust_certificate has it pinned for both the sign-in test and the record.
 */
#include "zqv-mail/page/add_password.hpp"

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/imap/session.hpp"
#include "zqv-mail/secret_store.hpp"

namespace zqv::mail {

PasswordServerSteps imap_password_steps() {
  PasswordServerSteps steps;
  steps.check_login = [](const net::ServerLogin& login) { return imap::check_imap_login(login); };
  steps.look_at_certificate = [](const ServerEndpoint& endpoint) { return imap::look_at_certificate(endpoint); };
  return steps;
}

PasswordRequest tidy_password_request(PasswordRequest request) {
  request.address = std::string(text::trim(request.address));
  request.server.imap_host = std::string(text::trim(request.server.imap_host));
  request.server.caldav_url = std::string(text::trim(request.server.caldav_url));
  // Only line breaks go, however many: "pw \r\n" becomes "pw ", since a space may belong to the
  // password.
  while (!request.password.empty() && (request.password.back() == '\r' || request.password.back() == '\n')) {
    request.password.pop_back();
  }
  return request;
}

async::Task<std::variant<AccountView, AccountError>> add_password_account(MailService& mail,
                                                                          boost::asio::thread_pool& pool,
                                                                          const PasswordServerSteps& steps,
                                                                          PasswordRequest request,
                                                                          std::int64_t now_ms) {
  request = tidy_password_request(std::move(request));
  if (auto field = check_password_request(request.address, request.server))
    co_return AccountError{AccountError::Invalid{*field}};
  std::optional<Fingerprint> pin;
  if (request.trust_certificate) {
    // Text that doesn't parse ends the request here, before any server is contacted.
    pin = parse_fingerprint(*request.trust_certificate);
    if (!pin) co_return AccountError::other("that is not a certificate fingerprint");
  }

  const ServerEndpoint endpoint{request.server.imap_host, request.server.imap_port, request.server.security, pin};
  const net::ServerLogin login{net::ServerLogin::Kind::password, request.address, request.password, endpoint};
  if (auto failed = co_await steps.check_login(login)) {
    switch (failed->kind) {
      case MailServerError::Kind::unreachable:
        co_return AccountError{AccountError::Unreachable{request.server.imap_host}};
      case MailServerError::Kind::sign_in: co_return AccountError{AccountError::BadCredentials{}};
      case MailServerError::Kind::other: co_return AccountError::other(failed->display());
      case MailServerError::Kind::certificate: {
        // The page shows what the server presents now, so the person can
        // decide whether to trust exactly that certificate.
        auto seen = co_await steps.look_at_certificate(endpoint);
        AccountError::Certificate certificate;
        // When the second look finds nothing, the error is still a certificate error, but no
        // fingerprint is filled in.
        if (seen) certificate.fingerprint = format_fingerprint(*seen);
        co_return AccountError{std::move(certificate)};
      }
    }
  }

  Record record;
  record.id = account_id_for_address(request.address);
  record.address = request.address;
  record.provider = request.provider;
  record.via = Via::password;
  record.server = request.server;
  // Written from the parsed value, so the record holds format_fingerprint's form and not the text
  // as it was sent.
  if (pin) record.pinned_sha256 = format_fingerprint(*pin);
  record.added_ms = now_ms;
  // The lambda owns its record and password because it runs on the pool. The password can be moved
  // only now, after the login took its copy; `mail` is held by reference and must outlive the
  // save.
  auto save = [&mail, record, password = std::move(request.password)] {
    return mail.add_password_account(record, password_entry_name(record.id), password);
  };
  try {
    // Awaiting inside the try is what lets an exception from the pool's work be caught here and
    // answered as an AccountError.
    co_return co_await async::run_blocking(pool, std::move(save));
  } catch (const std::exception& e) {
    co_return AccountError::other(std::string("couldn't save the account: ") + e.what());
  }
}

}  // namespace zqv::mail
