#pragma once
// The SMTP session: one finished message handed to one server, from the
// greeting to QUIT, over TLS from the first byte or after STARTTLS, signed
// in with XOAUTH2, PLAIN or LOGIN.

#include <string>
#include <string_view>
#include <vector>

#include "zqv-mail/net/stream.hpp"
#include "zqv-mail/smtp/reply.hpp"

namespace zqv::mail::smtp {

using SmtpLogin = net::ServerLogin;

struct SmtpError {
  // All but `unsure` mean the server did not take the message.
  enum class Kind { unreachable, certificate, sign_in, refused, unsure, other };
  Kind kind = Kind::other;
  std::string text;  // refused: the server's words; other: the sentence

  static SmtpError from(const MailServerError& e);
  friend bool operator==(const SmtpError&, const SmtpError&) = default;
};

struct Extensions {
  bool starttls = false;
  std::vector<std::string> auth_mechanisms;  // upper case, in the reply's order
};

// What an EHLO reply offers; its first line is the server's greeting.
Extensions read_extensions(const Reply& reply);
// The DATA payload: CRLF line ends, dots doubled at line starts, the final ".".
std::string smtp_data_text(std::string_view message);
// The code and the first line's words.
std::string smtp_refusal_text(const Reply& reply);
// For MAIL FROM, RCPT TO, DATA and the end of the data.
SmtpError smtp_unexpected_reply(const Reply& reply);
bool auth_offers_login(const std::vector<std::string>& mechanisms);

// Sends `message` to every recipient. Success, or why not (`unsure`: the
// server may have taken it).
async::Task<std::optional<SmtpError>> send_via_smtp(SmtpLogin login, std::string from,
                                                    std::vector<std::string> recipients, std::string message);

}  // namespace zqv::mail::smtp
