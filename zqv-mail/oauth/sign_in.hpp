#pragma once
// The browser sign-in of a Google or Microsoft account: the authorization
// code grant with PKCE, the browser coming back to a small server on the
// loopback address for the length of one sign-in. `begin` gives the address
// for the browser, `finish` waits for it to come back and adds the account,
// `cancel` ends a sign-in. At most one sign-in is pending; a new one
// supersedes it.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/cancel.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-mail/errors.hpp"
#include "zqv-mail/net/stream.hpp"
#include "zqv-mail/server_error.hpp"
#include "zqv-mail/service.hpp"

namespace zqv::mail {

// The two pages the browser shows when it comes back.
inline constexpr std::string_view kSignInFailedPage =
    "<!doctype html><meta charset=utf-8><title>Sign-in failed</title><body style=\"font:16px "
    "system-ui;margin:3em auto;max-width:28em\"><h1>That didn't work</h1><p>Go back to the app and try again.</p>";
inline constexpr std::string_view kSignInDonePage =
    "<!doctype html><meta charset=utf-8><title>Back to the app</title><body style=\"font:16px "
    "system-ui;margin:3em auto;max-width:28em\"><h1>Go back to the app</h1><p>You can close this tab. The app tells "
    "you whether the account was added.</p>";

using LoginCheck = std::function<async::Task<std::optional<MailServerError>>(const net::ServerLogin&)>;

class SignIns {
 public:
  struct Options {
    std::shared_ptr<http::Client> http;
    boost::asio::thread_pool* pool = nullptr;
    LoginCheck check_login;  // none: the real IMAP sign-in
    std::chrono::seconds wait = std::chrono::seconds(300);
  };

  SignIns(MailService& mail, Options options);
  ~SignIns();
  SignIns(const SignIns&) = delete;
  SignIns& operator=(const SignIns&) = delete;

  // Starts the loopback server and gives the authorization address.
  async::Task<std::variant<std::string, AccountError>> begin(Provider provider);
  // Waits for the browser (at most the sign-in wait), then proves the token
  // with the mail server, keeps the refresh token and adds the account.
  async::Task<std::variant<AccountView, AccountError>> finish();
  // Ends a waiting `finish` as cancelled and drops a pending sign-in.
  void cancel();

  struct Pending;

 private:
  MailService& mail_;
  Options options_;
  std::mutex pending_lock_;
  std::unique_ptr<Pending> pending_;
  std::mutex cancel_lock_;
  std::optional<async::CancelSource> cancel_;
};

}  // namespace zqv::mail
