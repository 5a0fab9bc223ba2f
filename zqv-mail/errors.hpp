#pragma once
// The failures of the account code and of sending a saved reply.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "zqv-core/json/value.hpp"
#include "zqv-mail/accounts.hpp"

namespace zqv::mail {

// A failure of talking to an OAuth provider; never sent to the front end as such.
struct SignInError {
  enum class Kind { refused, timed_out, again, unavailable };
  Kind kind = Kind::unavailable;
  std::string text;
  std::string display() const;

  static SignInError refused(std::string t) { return {Kind::refused, std::move(t)}; }
  static SignInError timed_out() { return {Kind::timed_out, {}}; }
  static SignInError again(std::string t) { return {Kind::again, std::move(t)}; }
  static SignInError unavailable(std::string t) { return {Kind::unavailable, std::move(t)}; }
};

enum class AccountField { address, host, port, caldav };

// What the Mail page is told when adding an account or signing in fails.
struct AccountError {
  struct BadCredentials {};
  struct Unreachable {
    std::string host;
  };
  struct Denied {};
  struct Certificate {
    std::optional<std::string> fingerprint;
  };
  struct NotConfigured {
    Provider provider;
  };
  struct Invalid {
    AccountField field;
  };
  struct Cancelled {};
  struct Other {
    std::string message;
  };
  std::variant<BadCredentials, Unreachable, Denied, Certificate, NotConfigured, Invalid, Cancelled, Other> value;

  static AccountError other(std::string message) { return {Other{std::move(message)}}; }
};

// The reason code and the variant's own parameters (an object, maybe empty).
std::pair<std::string_view, json::Value> account_error_params(const AccountError& error);

// Why a saved reply can't be sent (or marked sent).
struct SendError {
  enum class Kind { gone, not_saved, no_text, other };
  Kind kind = Kind::other;
  std::string text;  // for `other`
  // The reason the Mail page reports: "gone", "notSaved", "noText", "other".
  std::string_view reason() const;
};

}  // namespace zqv::mail
