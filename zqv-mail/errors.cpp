/*
 * Turns sign-in, account and sending failures into text: a sentence for sign-in, short codes for
 * the other two. In both switches the last kind breaks out to the final return, which therefore
 * also catches a value outside the enum. The account error goes through a visitor that returns the
 * code and fills a JSON object on the side. The codes are views of string literals, so they
 * outlive the error.
 */
#include "zqv-mail/errors.hpp"

namespace zqv::mail {

std::string SignInError::display() const {
  switch (kind) {
    case Kind::refused: return "sign-in was refused: " + text;
    case Kind::timed_out: return "sign-in timed out";
    case Kind::again: return "sign in again: " + text;
    case Kind::unavailable: break;
  }
  return "provider unavailable: " + text;
}

std::pair<std::string_view, json::Value> account_error_params(const AccountError& error) {
  json::Value params = json::Value::object();
  struct Visit {
    json::Value& p;
    std::string_view operator()(const AccountError::BadCredentials&) const { return "badCredentials"; }
    std::string_view operator()(const AccountError::Unreachable& e) const {
      p["host"] = e.host;
      return "unreachable";
    }
    std::string_view operator()(const AccountError::Denied&) const { return "denied"; }
    std::string_view operator()(const AccountError::Certificate& e) const {
      if (e.fingerprint) p["fingerprint"] = *e.fingerprint;
      return "certificate";
    }
    std::string_view operator()(const AccountError::NotConfigured& e) const {
      static constexpr const char* names[] = {"google", "microsoft", "icloud", "yahoo", "other"};
      p["provider"] = names[static_cast<int>(e.provider)];
      return "notConfigured";
    }
    std::string_view operator()(const AccountError::Invalid& e) const {
      // Indexed by the enum's number, so the order must stay that of AccountField: port is 2 and
      // gives "port".
      static constexpr const char* names[] = {"address", "host", "port", "caldav"};
      p["field"] = names[static_cast<int>(e.field)];
      return "invalid";
    }
    std::string_view operator()(const AccountError::Cancelled&) const { return "cancelled"; }
    std::string_view operator()(const AccountError::Other& e) const {
      p["message"] = e.message;
      return "other";
    }
  };
  // The visitor writes into params by reference, so it must finish before params is moved into the
  // pair.
  std::string_view code = std::visit(Visit{params}, error.value);
  return {code, std::move(params)};
}

std::string_view SendError::reason() const {
  switch (kind) {
    case Kind::gone: return "gone";
    case Kind::not_saved: return "notSaved";
    case Kind::no_text: return "noText";
    case Kind::other: break;
  }
  return "other";
}

}  // namespace zqv::mail
