/*
 * Calls the frame scheme's handler directly, without a web view, and checks which path and method
 * get a page, which content security policy goes with it, and that refusals carry the same
 * headers. The mail policy admits its script by hash, so the last tests tie that hash to the bytes
 * actually served: if the two drift apart, the web engine blocks the script.
 */
#include "apps/desktop/frame.hpp"

#include <gtest/gtest.h>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/crypto/sha256.hpp"

namespace zqv::desktop {
namespace {

shell::SchemeResponse get(std::string path, std::string method = "GET") {
  return frame_scheme_response(shell::SchemeRequest{method, "zqvframe://localhost" + path, path, {}});
}

// Returns the text between the first "<script>" and the next "</script>"; 8 is the length of the
// opening tag. The body must hold both tags, so callers check the status first.
std::string script_of(const std::string& body) {
  const auto open = body.find("<script>") + 8;
  return body.substr(open, body.find("</script>") - open);
}

TEST(FrameScheme, EveryResponseCarriesTheFullHeaderSet) {
  // "/index.html" and "/mailbox" are answered with 404, so the loop covers refusals as well as
  // pages.
  for (const char* path : {"/", "/index.html", "/mail", "/mailbox"}) {
    const auto response = get(path);
    EXPECT_EQ(response.header("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_EQ(response.header("Cache-Control"), "no-store") << path;
    EXPECT_EQ(response.header("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(response.header("Referrer-Policy"), "no-referrer") << path;
    EXPECT_FALSE(response.header("Content-Security-Policy").empty()) << path;
  }
}

TEST(FrameScheme, HtmlPageOnlyAtRootByGet) {
  const auto page = get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Security-Policy"),
            "default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; "
            "base-uri 'none'; form-action 'none'");
  // The page repeats its policy inside itself.
  EXPECT_NE(page.body.find(std::string(page.header("Content-Security-Policy"))), std::string::npos);
  // An empty path counts as the root.
  EXPECT_EQ(get("").status, 200);
  // A wrong path and a wrong method are refused alike, with an empty body.
  for (const auto& response : {get("/index.html"), get("/", "POST")}) {
    EXPECT_EQ(response.status, 404);
    EXPECT_TRUE(response.body.empty());
  }
}

TEST(FrameScheme, MailPathsChooseScriptsAndImages) {
  // The single quotes belong to the policy's syntax for a hash source; without them the entry
  // wouldn't be read as a hash.
  const std::string hashed = "'sha256-" + mail_frame_script_hash() + "'";
  struct Case {
    std::string path;
    int status;
    std::string scripts;
    std::string images;
  };
  // The two suffixes act independently: "-compat" swaps the hash for 'unsafe-inline', and
  // "-remote" adds https: to the image sources. Names must match whole, so a longer name or a
  // trailing slash is refused.
  const std::vector<Case> cases = {
      {"/mail", 200, hashed, "data:"},
      {"/mail-remote", 200, hashed, "data: https:"},
      {"/mail-compat", 200, "'unsafe-inline'", "data:"},
      {"/mail-compat-remote", 200, "'unsafe-inline'", "data: https:"},
      // Not mail paths: refused under the "/mail" policy.
      {"/mailbox", 404, hashed, "data:"},
      {"/mail/", 404, hashed, "data:"},
  };
  for (const auto& c : cases) {
    const auto response = get(c.path);
    EXPECT_EQ(response.status, c.status) << c.path;
    EXPECT_EQ(response.header("Content-Security-Policy"), "default-src 'none'; script-src " + c.scripts +
                                                              "; style-src 'unsafe-inline'; img-src " + c.images +
                                                              "; base-uri 'none'; form-action 'none'")
        << c.path;
  }
  EXPECT_EQ(get("/mail", "POST").status, 404);
}

TEST(FrameScheme, MailHashMatchesTheServedScriptExactly) {
  const auto page = get("/mail");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body.find("<!--csp-->"), std::string::npos);
  // An HTML parser turns CR LF into LF before the script is hashed, so a carriage return served
  // here would make the hash of the raw bytes differ from the engine's.
  EXPECT_EQ(page.body.find('\r'), std::string::npos);
  const std::string script = script_of(page.body);
  // The expected value is worked out from the served page: base64 of the raw SHA-256 digest, not
  // of its hexadecimal text.
  EXPECT_EQ(mail_frame_script_hash(), crypto::base64_encode(crypto::digest_bytes(crypto::sha256(script))));
}

TEST(FrameScheme, ScriptHashIgnoresCarriageReturns) {
  const std::string lf = "<!doctype html><script>\nlet a = 1;\n</script>";
  const std::string crlf = "<!doctype html><script>\r\nlet a = 1;\r\n</script>";
  EXPECT_EQ(frame_script_hash(lf), frame_script_hash(crlf));
  // A page without a script has no hash, which is kept apart from the hash of an empty script.
  EXPECT_EQ(frame_script_hash("<p>no script</p>"), std::nullopt);
}

}  // namespace
}  // namespace zqv::desktop
