#include <gtest/gtest.h>

#include "zqv-mail/oauth_token.hpp"

namespace zqv::mail {
namespace {

TEST(Pkce, Rfc7636Vector) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthorizationUrl, ParametersInOrder) {
  const std::string verifier = "v";
  EXPECT_EQ(authorization_url(google_provider("id.apps", ""), "http://127.0.0.1:4000/callback", "st", verifier),
            "https://accounts.google.com/o/oauth2/v2/auth?response_type=code&client_id=id.apps&redirect_uri=http%3A%2F%2F"
            "127.0.0.1%3A4000%2Fcallback&scope=https%3A%2F%2Fmail.google.com%2F+https%3A%2F%2Fwww.googleapis.com%2F"
            "auth%2Fcalendar+openid+email&state=st&code_challenge=" +
                pkce_challenge(verifier) + "&code_challenge_method=S256&access_type=offline&prompt=consent");
  const std::string ms = authorization_url(microsoft_provider("m"), "http://localhost:4000/callback", "s", verifier);
  EXPECT_NE(ms.find("redirect_uri=http%3A%2F%2Flocalhost%3A4000%2Fcallback"), std::string::npos);
  EXPECT_EQ(ms.substr(ms.size() - 22), "&prompt=select_account");
}

TEST(TokenReply, ReadingAndMeaning) {
  const auto now = std::chrono::steady_clock::now();
  auto meaning = [&](std::string_view body) -> std::string {
    auto reply = parse_oauth_token_reply(body);
    if (!reply) return "unreadable";
    auto t = token_from_reply(*reply, now);
    if (auto* e = std::get_if<SignInError>(&t)) return e->display();
    const Token& token = std::get<Token>(t);
    return "token " + token.access_token + " " +
           std::to_string(std::chrono::duration_cast<std::chrono::seconds>(token.expires_at - now).count());
  };
  struct Case {
    const char* body;
    const char* expected;
  } cases[] = {
      {R"({"error": "invalid_grant", "error_description": "Bad Request"})", "sign in again: invalid_grant: Bad Request"},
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
  EXPECT_FALSE(parse_oauth_token_reply("{\"access_token\": \"" + std::string(kMaxTokenReply, 'a') + "\"}"));
}

}  // namespace
}  // namespace zqv::mail
