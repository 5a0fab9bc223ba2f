/*
 * Checks how the app's embedded files are served and which addresses a web view may show. The
 * asset tests hand `lookup`, backed by a small fixed map, to `app_asset_response`, so status, body
 * and headers are checked without real embedded files. Media types, navigation and window pages
 * are tested with tables of input and expected answer, and the input goes into the failure message
 * to tell which row failed.
 */
#include <gtest/gtest.h>

#include <map>

#include "zqv-shell/scheme.hpp"

namespace zqv::shell {
namespace {

// The keys are decoded paths with their leading slash, so "/assets/a b.css" is found only if the
// percent-encoding is undone before the lookup. `std::less<>` lets `find` take a `string_view`
// without building a string.
const std::map<std::string, std::string, std::less<>> kFiles{
    {"/index.html", "<!doctype html>"},
    {"/assets/app-1.js", "console.log(1)"},
    {"/assets/a b.css", "body{}"},
};

// The whole path must equal a key, as nothing is normalized here. On a miss `body` is left as it
// was.
bool lookup(std::string_view path, std::string& body) {
  auto it = kFiles.find(path);
  if (it == kFiles.end()) return false;
  body = it->second;
  return true;
}

TEST(MediaType, ByExtension) {
  struct Case {
    const char* name;
    const char* type;
  };
  // The less obvious rows: ".JS" shows that case doesn't matter, "/dir.d/noext" has its dot in a
  // folder name and so has no extension, and "/a." has an empty one.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/x.JS", "text/javascript; charset=utf-8"},
      {"/a.mjs", "text/javascript; charset=utf-8"},
      {"/a.css", "text/css; charset=utf-8"},
      {"/a.json", "application/json"},
      {"/a.svg", "image/svg+xml"},
      {"/a.png", "image/png"},
      {"/a.woff2", "font/woff2"},
      {"/a.wasm", "application/wasm"},
      {"/noext", "application/octet-stream"},
      {"/dir.d/noext", "application/octet-stream"},
      {"/a.", "application/octet-stream"},
      {"/a.unknown", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_type_for(c.name), c.type) << c.name;
}

TEST(AppAsset, ServesEmbeddedFilesWithThePagePolicy) {
  // The map has no "/" key, so this passes only when the root is turned into "/index.html" before
  // the lookup.
  auto r = app_asset_response("GET", "/", lookup);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<!doctype html>");
  // Asked for in lower case here and in mixed case below: header names are found whatever their
  // case.
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("Content-Security-Policy"), kMainContentSecurityPolicy);
  EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");

  r = app_asset_response("GET", "/assets/app-1.js", lookup);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/javascript; charset=utf-8");

  r = app_asset_response("GET", "/assets/a%20b.css", lookup);
  EXPECT_EQ(r.status, 200) << "percent-encoded names are decoded";
  EXPECT_EQ(r.body, "body{}");

  r = app_asset_response("HEAD", "/index.html", lookup);
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(r.body.empty());
}

TEST(AppAsset, RefusesWhatIsNotAnEmbeddedFile) {
  // Several of these would reach "/index.html" if dot segments, plain or encoded, or doubled
  // slashes were tidied up, so the 404 shows that they are not. "%zz" and "%2" are broken escapes,
  // and "/assets/" is a folder with no entry of its own.
  const char* not_found[] = {"/missing.js",   "/assets/",     "/assets/../index.html", "/assets/%2e%2e/index.html",
                             "/./index.html", "//index.html", "/index.html%00",        "/bad%zz",
                             "/bad%2"};
  for (const char* path : not_found) {
    auto r = app_asset_response("GET", path, lookup);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.body.empty()) << path;
    // A refusal carries the page policy too, not just an answer with a file.
    EXPECT_EQ(r.header("Content-Security-Policy"), kMainContentSecurityPolicy) << path;
  }
  auto r = app_asset_response("POST", "/index.html", lookup);
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("Allow"), "GET, HEAD");
  EXPECT_TRUE(r.body.empty());
}

TEST(MainPolicy, KeepsScriptsToTheAppAndFramesToTheFrameScheme) {
  std::string_view csp = kMainContentSecurityPolicy;
  EXPECT_NE(csp.find("default-src 'self'"), std::string_view::npos);
  // The closing semicolon is part of the text looked for, so another source added to the end of
  // this directive fails the test.
  EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval';"), std::string_view::npos);
  EXPECT_NE(csp.find("frame-src zqvframe: zqvframe://localhost"), std::string_view::npos);
  // The opening quote matters: 'wasm-unsafe-eval' is allowed above and ends in the same letters,
  // but doesn't match this text.
  EXPECT_EQ(csp.find(" 'unsafe-eval'"), std::string_view::npos);
}

TEST(Navigation, AllowsOnlyTheAppsOwnSchemes) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"app://localhost/index.html", true},
      {"APP://localhost/", true},
      {"zqvframe://localhost/mail", true},
      {"about:blank", true},
      {"about:srcdoc", true},
      {"data:text/html,x", true},
      {"blob:app://localhost/1", true},
      {"https://example.com/", false},
      {"http://localhost/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"mailto:a@b.c", false},
      {"", false},
      {"app", false},
  };
  for (const auto& c : cases) EXPECT_EQ(navigation_allowed(c.url), c.allowed) << c.url;
}

// A window's top frame shows its own page and nothing else of the app's
// origin: a dropped link to one of the app's files would leave it blank.
TEST(WindowPage, OnlyTheWindowsOwnPageStaysInItsTopFrame) {
  // `Case::home` is a reference to one of these strings, so both must outlive the table. The query
  // is part of a page's identity and the fragment is not: "#settings" stays in the main window,
  // while "?view=quick" does not.
  const std::string main = app_url("index.html");
  const std::string quick = app_url("index.html?view=quick");
  struct Case {
    const char* uri;
    const std::string& home;
    bool kept;
  };
  const Case cases[] = {
      {"app://localhost/index.html", main, true},
      {"app://localhost/index.html#settings", main, true},
      {"app://localhost/index.html?view=quick", quick, true},
      {"app://localhost/index.html?view=quick#x", quick, true},
      {"app://localhost/index.html", quick, false},
      {"app://localhost/index.html?view=quick", main, false},
      {"app://localhost/", main, false},
      {"app://localhost/assets/app.js", main, false},
      {"app://localhost/.bridge/call", main, false},
      {"app://localhost/index.html/", main, false},
      {"https://example.com/index.html", main, false},
      {"", main, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_window_page(c.uri, c.home), c.kept) << c.uri << " in " << c.home;
}

TEST(AppUrl, JoinsTheOriginAndPage) {
  EXPECT_EQ(app_url("index.html?view=quick"), "app://localhost/index.html?view=quick");
  EXPECT_EQ(app_url("/index.html"), "app://localhost/index.html");
}

}  // namespace
}  // namespace zqv::shell
