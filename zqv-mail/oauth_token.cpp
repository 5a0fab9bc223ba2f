/*
 * Turns what passes between the app and a provider's OAuth endpoints into values: query strings
 * into maps, token replies into a Token or a SignInError, an id_token into an address, and a
 * provider with a verifier into an authorization URL. A reply goes first through
 * parse_oauth_token_reply, which bounds and reads it, then through token_from_reply, which decides
 * what it means. The functions share no state, and expiry is counted from a time the caller passes
 * in.
 */
#include "zqv-mail/oauth_token.hpp"

#include <algorithm>
#include <array>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-core/url/form.hpp"
#include "zqv-core/url/url.hpp"

namespace zqv::mail {

namespace {

// In seconds, as token_from_reply uses it: 365 days. Capping here keeps a huge expires_in from
// overflowing the time arithmetic.
constexpr std::uint64_t kMaxLifetime = 31536000;
constexpr std::uint64_t kDefaultLifetime = 3600;
// Codes that become SignInError::again, compared exactly; any other error code becomes
// "unavailable".
constexpr std::array<std::string_view, 5> kSignInAgain = {"invalid_grant", "access_denied", "login_required",
                                                          "consent_required", "interaction_required"};

// One address: at most 254 bytes, one "@" neither first nor last, no white
// space and no control character.
bool is_plain_address(std::string_view text) {
  if (text.empty() || text.size() > 254) return false;
  const auto at = text.find('@');
  // For "a@" the sign is at 1 and 1 + 1 equals the size, so it is refused; "a@b@c" fails on the
  // second search.
  if (at == std::string_view::npos || at == 0 || at + 1 == text.size() || text.find('@', at + 1) != text.npos)
    return false;
  if (!text::is_valid_utf8(text)) return false;
  bool clean = true;
  text::for_each_char(text, [&](char32_t c) { clean = clean && !text::is_white_space(c) && !text::is_control(c); });
  return clean;
}

bool audience_matches(const json::Value& claims, std::string_view client_id) {
  auto aud = claims.find("aud");
  if (aud == claims.end()) return true;
  if (aud->is_string()) return aud->get_ref<const std::string&>() == client_id;
  if (aud->is_array()) {
    // One string entry equal to the client id is enough. Entries of other types are passed over,
    // and an empty list matches nothing.
    for (const json::Value& one : *aud)
      if (one.is_string() && one.get_ref<const std::string&>() == client_id) return true;
    return false;
  }
  return true;
}

}  // namespace

// Splits before decoding, so an escaped "&" or "=" stays part of its name or value.
std::map<std::string, std::string> form_decode(std::string_view query) {
  std::map<std::string, std::string> params;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Without a further "&" the rest becomes empty, which ends the loop. "a=1&&b" yields "a=1", an
    // empty pair that is skipped, and "b" with an empty value.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates: "a=b=c" gives "a" the value "b=c".
    const auto eq = pair.find('=');
    std::string name = url::form_decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : url::form_decode(pair.substr(eq + 1));
    params[std::move(name)] = std::move(value);
  }
  return params;
}

std::optional<std::string> address_from_id_token(std::string_view id_token, std::string_view client_id) {
  const auto first = id_token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = id_token.substr(first + 1);
  // Keeps the middle part of "header.payload.signature"; with no second dot the whole rest is
  // taken.
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);
  auto bytes = crypto::base64url_decode(payload);
  if (!bytes) return std::nullopt;
  // Parsing with exceptions off gives a discarded value for malformed JSON, which the next line
  // turns into "nothing".
  json::Value claims = json::Value::parse(*bytes, nullptr, false);
  if (claims.is_discarded() || !claims.is_object()) return std::nullopt;
  if (!audience_matches(claims, client_id)) return std::nullopt;
  if (auto verified = claims.find("email_verified"); verified != claims.end()) {
    if ((verified->is_boolean() && !verified->get<bool>()) ||
        (verified->is_string() && verified->get_ref<const std::string&>() == "false"))
      return std::nullopt;
  }
  // A claim that is absent, not a string or not a plain address falls through to the next one.
  for (const char* claim : {"email", "preferred_username"}) {
    auto it = claims.find(claim);
    if (it != claims.end() && it->is_string() && is_plain_address(it->get_ref<const std::string&>()))
      return it->get<std::string>();
  }
  return std::nullopt;
}

Result<TokenReply> parse_oauth_token_reply(std::string_view body) {
  if (body.size() > kMaxTokenReply) return fail("the answer is too large");
  return json::read<TokenReply>(body);
}

std::variant<Token, SignInError> token_from_reply(TokenReply reply, std::chrono::steady_clock::time_point sent_at) {
  // An error wins even if the reply also holds an access token. Without a description the text
  // still ends in ": ".
  if (reply.error) {
    std::string text = *reply.error + ": " + reply.error_description.value_or("");
    const bool again = std::find(kSignInAgain.begin(), kSignInAgain.end(), *reply.error) != kSignInAgain.end();
    return again ? SignInError::again(std::move(text)) : SignInError::unavailable(std::move(text));
  }
  if (!reply.access_token) return SignInError::unavailable("no access token in the answer");
  // 100000000 is cut to 31536000, a missing value becomes 3600, and 0 stays 0, so that token
  // expires at sent_at.
  const std::uint64_t lifetime = reply.expires_in ? std::min(*reply.expires_in, kMaxLifetime) : kDefaultLifetime;
  return Token{std::move(*reply.access_token), std::move(reply.refresh_token), std::move(reply.id_token),
               sent_at + std::chrono::seconds(lifetime)};
}

std::string pkce_challenge(std::string_view verifier) {
  // Encodes the 32 raw digest bytes, not their hex form, which gives 43 characters.
  return crypto::base64url_encode(crypto::digest_bytes(crypto::sha256(verifier)));
}

std::string authorization_url(const OAuthProvider& provider, std::string_view redirect_uri, std::string_view state,
                              std::string_view verifier) {
  std::string scope;
  for (const std::string& s : provider.scopes) scope += (scope.empty() ? "" : " ") + s;
  std::vector<std::pair<std::string, std::string>> fields{
      {"response_type", "code"},        {"client_id", provider.client_id}, {"redirect_uri", std::string(redirect_uri)},
      {"scope", std::move(scope)},      {"state", std::string(state)},     {"code_challenge", pkce_challenge(verifier)},
      {"code_challenge_method", "S256"}};
  fields.insert(fields.end(), provider.extra_params.begin(), provider.extra_params.end());
  std::string url = provider.authorize_url;
  // An endpoint that already carries a query is extended with "&" instead of getting a second "?".
  url += url.find('?') == std::string::npos ? '?' : '&';
  return url + url::form_body(fields);
}

}  // namespace zqv::mail
