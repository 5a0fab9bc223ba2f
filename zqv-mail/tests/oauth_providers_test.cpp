/*
 * Checks where the sign-in clients come from: environment variables through
 * default_oauth_providers, a google-client.json file through oauth_providers_load, and the text of
 * such a file through read_google_client. The first two tests change the process environment and
 * rely on the fixture to clear it. The last works on strings alone and pins the reason given for
 * each refusal.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mail/oauth_providers.hpp"

namespace zqv::mail {
namespace {

// Sets or clears the three variables for one test and restores them after.
class EnvTest : public ::testing::Test {
 protected:
  // The environment belongs to the whole process, so a value left set would reach the tests that
  // run later.
  void TearDown() override {
    for (const char* n : {"ZQV_GOOGLE_CLIENT_ID", "ZQV_GOOGLE_CLIENT_SECRET", "ZQV_MICROSOFT_CLIENT_ID"}) {
      ::unsetenv(n);
    }
  }
};

// Ends in the suffix that a Google client id must have to be accepted.
const std::string kId = "123456789012-abcdefghijklmnopqrstuvwxyz012345" + std::string(kGoogleClientSuffix);

TEST_F(EnvTest, EnvironmentAndBuildDecide) {
  // This build has no built-in client: nothing is offered by default.
  ASSERT_FALSE(builtin_google_client_id());
  EXPECT_TRUE(default_oauth_providers().providers.empty());

  ::setenv("ZQV_GOOGLE_CLIENT_ID", (" " + kId).c_str(), 1);
  ::setenv("ZQV_GOOGLE_CLIENT_SECRET", "   ", 1);
  ::setenv("ZQV_MICROSOFT_CLIENT_ID", "ms-id", 1);
  auto set = default_oauth_providers();
  ASSERT_TRUE(set.find(Provider::google));
  EXPECT_EQ(set.find(Provider::google)->client_id, " " + kId);  // environment values are not trimmed
  // A secret of blanks alone is present but empty, whereas the Microsoft client below has none at
  // all.
  EXPECT_EQ(set.find(Provider::google)->client_secret, "");
  const OAuthProvider* ms = set.find(Provider::microsoft);
  ASSERT_TRUE(ms);
  EXPECT_FALSE(ms->client_secret.has_value());
  EXPECT_EQ(ms->redirect_host, "localhost");
  EXPECT_EQ(ms->extra_params.front(), (std::pair<std::string, std::string>{"prompt", "select_account"}));
  EXPECT_EQ(set.server_for(Provider::microsoft).caldav_url, "");
}

TEST_F(EnvTest, ClientFileWhenTheEnvironmentGivesNone) {
  zqv::test::TempDir dir;
  ::setenv("ZQV_GOOGLE_CLIENT_ID", "  ", 1);
  // A blank id counts as unset, and with no file in the folder yet there is nothing to offer.
  EXPECT_FALSE(oauth_providers_load(dir.path()).find(Provider::google));
  // Leading byte order marks are skipped, even two of them, and values from the file are trimmed,
  // unlike those from the environment.
  zqv::test::put(dir / "google-client.json", "\xEF\xBB\xBF\xEF\xBB\xBF{\"installed\": {\"client_id\": \" " + kId +
                                                 " \", \"client_secret\": \" s \"}}");
  auto set = oauth_providers_load(dir.path());
  ASSERT_TRUE(set.find(Provider::google));
  EXPECT_EQ(set.find(Provider::google)->client_id, kId);
  EXPECT_EQ(set.find(Provider::google)->client_secret, "s");

  std::string big = "{\"client_id\": \"" + kId + "\", \"x\": \"";
  // The 2 leaves room for the closing quote and brace, so the whole text is 65536 bytes.
  big += std::string(65536 - big.size() - 2, 'a') + "\"}";
  zqv::test::put(dir / "google-client.json", big);
  EXPECT_TRUE(oauth_providers_load(dir.path()).find(Provider::google));  // exactly 65536 bytes is read
  // One more space keeps the JSON valid, so only the size can be the cause of the refusal.
  zqv::test::put(dir / "google-client.json", big + " ");
  EXPECT_FALSE(oauth_providers_load(dir.path()).find(Provider::google));
}

TEST(ReadGoogleClient, Reasons) {
  auto reason = [](const std::string& text) {
    // The result holds either the client or a text saying why there is none.
    auto r = read_google_client(text);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : std::string("ok");
  };
  EXPECT_EQ(reason("{"), "it is not JSON");
  EXPECT_EQ(reason("{\"web\": {}}"), "it is for a Web application; make the client a Desktop app in Google's console");
  // A desktop entry is used even when a web entry stands beside it.
  EXPECT_EQ(reason("{\"web\": {}, \"installed\": {\"client_id\": \"" + kId + "\"}}"), "ok");
  EXPECT_EQ(reason("{\"client_id\": 5}"), "it has no client_id");
  // A blank id counts as present, so it fails on the suffix and not as missing.
  EXPECT_EQ(reason("{\"client_id\": \"  \"}"), "its client_id does not end in .apps.googleusercontent.com");
  EXPECT_EQ(reason("{\"client_id\": \"x.APPS.googleusercontent.com\"}"),
            "its client_id does not end in .apps.googleusercontent.com");
  EXPECT_EQ(reason("{\"client_id\": \"" + kId + "\"}"), "ok");
}

}  // namespace
}  // namespace zqv::mail
