#include "zqv-mail/oauth_token.hpp"

#include <algorithm>
#include <array>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/sha256.hpp"

namespace zqv::mail {

namespace {

constexpr std::uint64_t kMaxLifetime = 31536000;
constexpr std::uint64_t kDefaultLifetime = 3600;
constexpr std::array<std::string_view, 5> kSignInAgain = {"invalid_grant", "access_denied", "login_required",
                                                          "consent_required", "interaction_required"};

}  // namespace

Result<TokenReply> parse_oauth_token_reply(std::string_view body) {
  if (body.size() > kMaxTokenReply) return fail("the answer is too large");
  return json::read<TokenReply>(body);
}

std::variant<Token, SignInError> token_from_reply(TokenReply reply, std::chrono::steady_clock::time_point sent_at) {
  if (reply.error) {
    std::string text = *reply.error + ": " + reply.error_description.value_or("");
    const bool again = std::find(kSignInAgain.begin(), kSignInAgain.end(), *reply.error) != kSignInAgain.end();
    return again ? SignInError::again(std::move(text)) : SignInError::unavailable(std::move(text));
  }
  if (!reply.access_token) return SignInError::unavailable("no access token in the answer");
  const std::uint64_t lifetime = reply.expires_in ? std::min(*reply.expires_in, kMaxLifetime) : kDefaultLifetime;
  return Token{std::move(*reply.access_token), std::move(reply.refresh_token), std::move(reply.id_token),
               sent_at + std::chrono::seconds(lifetime)};
}

std::string pkce_challenge(std::string_view verifier) {
  return crypto::base64url_encode(crypto::digest_bytes(crypto::sha256(verifier)));
}

std::string form_encode(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '*') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string authorization_url(const OAuthProvider& provider, std::string_view redirect_uri, std::string_view state,
                              std::string_view verifier) {
  std::string scope;
  for (const std::string& s : provider.scopes) scope += (scope.empty() ? "" : " ") + s;
  std::string url = provider.authorize_url;
  url += url.find('?') == std::string::npos ? '?' : '&';
  auto add = [&](std::string_view key, std::string_view value, bool first = false) {
    if (!first) url += '&';
    url += form_encode(key);
    url += '=';
    url += form_encode(value);
  };
  add("response_type", "code", true);
  add("client_id", provider.client_id);
  add("redirect_uri", redirect_uri);
  add("scope", scope);
  add("state", state);
  add("code_challenge", pkce_challenge(verifier));
  add("code_challenge_method", "S256");
  for (const auto& [key, value] : provider.extra_params) add(key, value);
  return url;
}

}  // namespace zqv::mail
