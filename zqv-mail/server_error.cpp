/*
 * Words a mail server's failure for display, and tells a busy server from a refusal by phrases in
 * its reply.
 */
#include "zqv-mail/server_error.hpp"

#include "zqv-core/text/unicode.hpp"

namespace zqv::mail {

std::string MailServerError::display() const {
  switch (kind) {
    case Kind::unreachable: return "the server could not be reached";
    case Kind::certificate: return "the server's certificate is not trusted";
    case Kind::sign_in: return "the server did not accept the sign-in";
    // Only this kind carries its own sentence; the others ignore text.
    case Kind::other: break;
  }
  return text;
}

MailServerError not_a_mail_server(std::string_view step) {
  return MailServerError::other("the server did not behave like a mail server (" + std::string(step) + ")");
}

bool is_busy_reply(std::string_view text) {
  if (text.empty()) return false;
  const std::string lower = text::to_lower(text);
  // Lower case, like the reply they are searched in. Stems cover several forms: "throttl" finds
  // "throttled" and "throttling".
  for (std::string_view marker : {"[unavailable]", "[inuse]", "too many", "throttl", "try again", "temporar",
                                  "rate limit", "overloaded", "[serverbug]"}) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

}  // namespace zqv::mail
