#pragma once
// The pure pieces of OAuth: the token endpoint's reply and the token made
// from it, the PKCE challenge and the authorization URL of a sign-in.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-mail/errors.hpp"
#include "zqv-mail/oauth_providers.hpp"

namespace zqv::mail {

// A token endpoint's answer, token form and error form alike.
struct TokenReply {
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::uint64_t> expires_in;
  std::optional<std::string> error;
  std::optional<std::string> error_description;
};
inline json::Fields<TokenReply> describe(json::Tag<TokenReply>) {
  return json::Fields<TokenReply>("TokenReply")
      .opt("access_token", &TokenReply::access_token)
      .opt("refresh_token", &TokenReply::refresh_token)
      .opt("id_token", &TokenReply::id_token)
      .opt("expires_in", &TokenReply::expires_in)
      .opt("error", &TokenReply::error)
      .opt("error_description", &TokenReply::error_description);
}

// Replies over this size are refused unread.
inline constexpr std::size_t kMaxTokenReply = 1 << 20;

Result<TokenReply> parse_oauth_token_reply(std::string_view body);

// A usable access token. Its expiry is on the steady clock: it only ever
// decides, in this process, when to ask for a new one.
struct Token {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::chrono::steady_clock::time_point expires_at;
};

std::variant<Token, SignInError> token_from_reply(TokenReply reply, std::chrono::steady_clock::time_point sent_at);

// RFC 7636 "S256": URL-safe base64 of the verifier's SHA-256, no padding.
std::string pkce_challenge(std::string_view verifier);

// The provider's authorization endpoint with the sign-in's parameters.
std::string authorization_url(const OAuthProvider& provider, std::string_view redirect_uri, std::string_view state,
                              std::string_view verifier);

// A query string's parameters, "+" read as a space and escapes decoded;
// when a name repeats its last value wins.
std::map<std::string, std::string> form_decode(std::string_view query);

// The address an id_token says signed in: "email", else
// "preferred_username", whichever is one plain address. Nothing when the
// token was made for another client, says the address is unverified, or
// can't be read. The signature is not checked: the token comes straight
// from the token endpoint over TLS.
std::optional<std::string> address_from_id_token(std::string_view id_token, std::string_view client_id);

}  // namespace zqv::mail
