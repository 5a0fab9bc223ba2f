/*
 * Checks the text side of signing in: building the authorization address, reading the token reply,
 * taking the mail address out of an id token, and coding form parameters. Nothing here touches the
 * network. Token replies go through two steps, parse_oauth_token_reply for the shape and
 * token_from_reply for the meaning, and the table checks both through one helper.
 */
#include <gtest/gtest.h>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/url/form.hpp"
#include "zqv-mail/oauth_token.hpp"

namespace zqv::mail {
namespace {

TEST(Pkce, Rfc7636Vector) {
  // The challenge is the SHA-256 of the verifier in base64url without padding.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthorizationUrl, ParametersInOrder) {
  const std::string verifier = "v";
  // The address is compared whole, so the order of the parameters and their encoding are both
  // fixed: a space in the scope becomes a plus sign.
  EXPECT_EQ(
      authorization_url(google_provider("id.apps", ""), "http://127.0.0.1:4000/callback", "st", verifier),
      "https://accounts.google.com/o/oauth2/v2/auth?response_type=code&client_id=id.apps&redirect_uri=http%3A%2F%2F"
      "127.0.0.1%3A4000%2Fcallback&scope=https%3A%2F%2Fmail.google.com%2F+https%3A%2F%2Fwww.googleapis.com%2F"
      "auth%2Fcalendar+openid+email&state=st&code_challenge=" +
          pkce_challenge(verifier) + "&code_challenge_method=S256&access_type=offline&prompt=consent");
  const std::string ms = authorization_url(microsoft_provider("m"), "http://localhost:4000/callback", "s", verifier);
  EXPECT_NE(ms.find("redirect_uri=http%3A%2F%2Flocalhost%3A4000%2Fcallback"), std::string::npos);
  // The expected ending is 22 characters long, so this also proves that prompt is the last
  // parameter.
  EXPECT_EQ(ms.substr(ms.size() - 22), "&prompt=select_account");
}

TEST(TokenReply, ReadingAndMeaning) {
  const auto now = std::chrono::steady_clock::now();
  // Reduces a reply to one line of text: unreadable, an error, or the token with its lifetime in
  // seconds. The same moment goes in and is subtracted again, so the seconds are exact.
  auto meaning = [&](std::string_view body) -> std::string {
    auto reply = parse_oauth_token_reply(body);
    if (!reply) return "unreadable";
    auto t = token_from_reply(*reply, now);
    if (auto* e = std::get_if<SignInError>(&t)) return e->display();
    const Token& token = std::get<Token>(t);
    return "token " + token.access_token + " " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(token.expires_at - now).count());
  };
  // An error wins over a token in the same reply, and a null error counts as none. Without
  // expires_in the token lasts 3600 seconds, and a larger value is cut to 31536000, which is 365
  // days. The number must be written as a whole one: 3599.0 and 3.6e3 are refused along with texts
  // and negatives. The array form needs all six places, with the lifetime in the fourth.
  struct Case {
    const char* body;
    const char* expected;
  } cases[] = {
      {R"({"error": "invalid_grant", "error_description": "Bad Request"})",
       "sign in again: invalid_grant: Bad Request"},
      {R"({"error": "invalid_grant"})", "sign in again: invalid_grant: "},
      {R"({"error": "temporarily_unavailable", "access_token": "a"})",
       "provider unavailable: temporarily_unavailable: "},
      {R"({"access_token": "a", "error": null, "token_type": "Bearer", "scope": {"x": [1]}})", "token a 3600"},
      {R"({"access_token": "a", "expires_in": 3599})", "token a 3599"},
      {R"({"access_token": "a", "expires_in": 99999999})", "token a 31536000"},
      {R"({"access_token": "a", "expires_in": "3599"})", "unreadable"},
      {R"({"access_token": "a", "expires_in": 3599.0})", "unreadable"},
      {R"({"access_token": "a", "expires_in": 3.6e3})", "unreadable"},
      {R"({"access_token": "a", "expires_in": -1})", "unreadable"},
      {R"({"access_token": "a", "access_token": "a"})", "unreadable"},
      {"{\"access_token\": \"a\"}\n", "token a 3600"},
      {"{\"access_token\": \"a\"} x", "unreadable"},
      {"<html>error</html>", "unreadable"},
      {"{}", "provider unavailable: no access token in the answer"},
      {R"(["a", null, null, 60, null, null])", "token a 60"},
      {R"(["a", null, null, 60, null])", "unreadable"},
  };
  for (const Case& c : cases) EXPECT_EQ(meaning(c.body), c.expected) << c.body;
  // The token alone has kMaxTokenReply characters, so the text around it takes the reply over the
  // limit.
  EXPECT_FALSE(parse_oauth_token_reply("{\"access_token\": \"" + std::string(kMaxTokenReply, 'a') + "\"}"));
}

// Only the middle part varies, as that is where a token carries its claims.
std::string id_token_with(std::string_view claims) {
  return "eyJhbGciOiJub25lIn0." + crypto::base64url_encode(claims) + ".sig";
}

TEST(IdToken, AddressOfTheSignIn) {
  // An audience given as a text or a list must include "me", but a missing one passes. The address
  // is refused when email_verified is false or the text "false", and no other text has that
  // effect. An email that is not an address gives way to preferred_username, which must pass the
  // same checks: one @ with something before it, and no spaces or control characters.
  struct Case {
    std::string token;
    const char* expected;  // "" for none
  } cases[] = {
      {id_token_with(R"({"aud": "me", "email": "Ann@Example.com"})"), "Ann@Example.com"},
      {id_token_with(R"({"aud": ["x", "me"], "email": "a@b.c"})"), "a@b.c"},
      {id_token_with(R"({"aud": 7, "email": "a@b.c"})"), "a@b.c"},  // an odd "aud" passes
      {id_token_with(R"({"aud": "other", "email": "a@b.c"})"), ""},
      {id_token_with(R"({"aud": ["x"], "email": "a@b.c"})"), ""},
      {id_token_with(R"({"email_verified": false, "email": "a@b.c"})"), ""},
      {id_token_with(R"({"email_verified": "false", "email": "a@b.c"})"), ""},
      {id_token_with(R"({"email_verified": "no", "email": "a@b.c"})"), "a@b.c"},
      {id_token_with(R"({"preferred_username": "pu@b.c"})"), "pu@b.c"},
      {id_token_with(R"({"email": "not an address", "preferred_username": "pu@b.c"})"), "pu@b.c"},
      {id_token_with(R"({"preferred_username": "p u@b.c"})"), ""},
      {id_token_with(R"({"preferred_username": "a@b@c"})"), ""},
      {id_token_with(R"({"email": "@b.c"})"), ""},
      {id_token_with(R"({"email": "a@\u0085b.c"})"), ""},  // a C1 control
      {id_token_with(R"({"email": "a@\u3000b.c"})"), ""},  // ideographic space
      {id_token_with(R"({"email": 5})"), ""},
      {"eyJhbGciOiJub25lIn0." + crypto::base64url_encode(R"({"email": "end@b.c"})"), "end@b.c"},  // no third part
      {"no dots at all", ""},
      {"a.!!!.b", ""},
      {"a." + crypto::base64url_encode("not json") + ".b", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(address_from_id_token(c.token, "me").value_or(""), c.expected) << c.token;
  }
  const std::string long_address = std::string(250, 'a') + "@b.c";  // 254 bytes
  EXPECT_TRUE(address_from_id_token(id_token_with(R"({"email": ")" + long_address + "\"}"), "me"));
  // The extra "a" inside the quotes makes 255 bytes, one more than is accepted.
  EXPECT_FALSE(address_from_id_token(id_token_with(R"({"email": "a)" + long_address + "\"}"), "me"));
}

TEST(FormDecode, QueryParameters) {
  // A repeated name keeps its last value, a plus sign becomes a space, and a broken escape such as
  // %zz stays as written.
  auto q = form_decode("state=a%2Bb&code=x+y&empty=&bare&state=last&%zz=1");
  EXPECT_EQ(q["state"], "last");
  EXPECT_EQ(q["code"], "x y");
  EXPECT_EQ(q["empty"], "");
  // Checked with count, because the brackets would add a missing name and hide the failure.
  EXPECT_TRUE(q.count("bare"));
  EXPECT_EQ(q["%zz"], "1");
  EXPECT_EQ(url::form_body({{"a b", "c&d"}, {"e", "é"}}), "a+b=c%26d&e=%C3%A9");
}

}  // namespace
}  // namespace zqv::mail
