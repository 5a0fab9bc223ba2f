#pragma once
// The one failure of every step of a conversation with a mail server, and
// its wording.

#include <string>
#include <string_view>
#include <utility>

namespace zqv::mail {

struct MailServerError {
  enum class Kind { unreachable, certificate, sign_in, other };
  Kind kind = Kind::other;
  std::string text;  // `other` only: a finished sentence

  static MailServerError unreachable() { return {Kind::unreachable, {}}; }
  static MailServerError certificate() { return {Kind::certificate, {}}; }
  static MailServerError sign_in() { return {Kind::sign_in, {}}; }
  static MailServerError other(std::string sentence) { return {Kind::other, std::move(sentence)}; }

  std::string display() const;
  friend bool operator==(const MailServerError&, const MailServerError&) = default;
};

// "the server did not behave like a mail server (<step>)"
MailServerError not_a_mail_server(std::string_view step);

// Whether a refusal's text says the server is busy or throttling rather
// than refusing the account.
bool is_busy_reply(std::string_view text);

inline constexpr std::string_view kBusySignIn = "the server could not sign you in just now: try again in a moment";

}  // namespace zqv::mail
