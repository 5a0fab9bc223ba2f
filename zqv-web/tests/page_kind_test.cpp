/*
 * Checks the scoring that decides whether a page needs a browser to show its text, and the
 * detection of walls such as captchas. needs_renderer takes the HTML, the HTTP status and the
 * length of the text already extracted; signs of a script-built page add up, and a total of 3 is
 * enough. Many tests come in pairs that differ in one value, to hold a limit in place.
 * visible_text_length is tested on its own at the end.
 */
#include "zqv-web/detail/page_kind.hpp"

#include <gtest/gtest.h>

namespace zqv::web {
namespace page_kind_test {

// `body` padded with plain words to `bytes` bytes.
std::string page(std::string body, std::size_t bytes) {
  // Page size is one of the inputs to the score, so the result must have exactly the wanted size:
  // words of six bytes are added while they fit, then single spaces. A body already larger is left
  // unpadded.
  std::string html = "<html><body>" + body;
  const std::string end = "</body></html>";
  while (html.size() + end.size() < bytes) html += html.size() + end.size() + 6 <= bytes ? "word. " : " ";
  return html + end;
}

TEST(PageKind, ThinExtractionAndScripts) {
  EXPECT_FALSE(needs_renderer("", 200, 0).need);
  EXPECT_FALSE(needs_renderer("", 200, 0).wall);
  EXPECT_TRUE(needs_renderer(page("<script src=\"/app.js\"></script>", 3000), 200, 50).need);
  // An inline script counts from 151 characters on, while one with a src counts however short it
  // is.
  EXPECT_FALSE(needs_renderer(page("<script>" + std::string(150, 'x') + "</script>", 3000), 200, 50).need);
  EXPECT_TRUE(needs_renderer(page("<script>" + std::string(151, 'x') + "</script>", 3000), 200, 50).need);
  EXPECT_TRUE(needs_renderer(page("", 60000), 200, 150).need);
  EXPECT_TRUE(needs_renderer(page("", 30000), 200, 300).need);
  const std::string small_with_scripts = page("<script src=a.js></script>", 20000);
  EXPECT_FALSE(needs_renderer(small_with_scripts, 200, 300).need);  // 1.5 only
  const std::string skeletons(R"(<i class="skeleton"></i><i class="skeleton"></i><i class="skeleton"></i>)");
  EXPECT_TRUE(
      needs_renderer(page("<title>Loading...</title><script src=a.js></script>" + skeletons, 20000), 200, 300).need);
  // The same 60000 bytes need a renderer at 150 extracted characters but not at 500.
  EXPECT_FALSE(needs_renderer(page("", 60000), 200, 500).need);
}

TEST(PageKind, MountRootsNoscriptTitlesAndRedirects) {
  EXPECT_TRUE(needs_renderer(R"(<div id="root"></div>)", 200, 1000).need);
  // Comments, scripts and styles inside the mount element don't count as content, so it is still
  // empty; the paragraph in the next case does count.
  EXPECT_TRUE(
      needs_renderer("<main class=x id='__next'>\n <!-- a --> <script>1</script><style>b</style></main>", 200, 1000)
          .need);
  EXPECT_FALSE(needs_renderer(R"(<div id="root"><p>Hello</p></div>)", 200, 1000).need);
  EXPECT_FALSE(needs_renderer(R"(<div id="root"></div>)", 200, 1500).need);
  // The message is in the second noscript, so looking at the first alone would miss it.
  EXPECT_TRUE(
      needs_renderer("<noscript>x</noscript><noscript>You need to enable JavaScript to run this app.</noscript>", 200,
                     1000)
          .need);
  // Title (1) and tiny body with a redirect (2) reach exactly 3, at any t.
  EXPECT_TRUE(needs_renderer("<title>Loading...</title><script>location.href='/x'</script>", 200, 5000).need);
  EXPECT_FALSE(needs_renderer("<title>Loading...</title><script>location.href='/x'</script>", 404, 5000).need);
  // This title adds nothing, so the redirect's 2 stays below 3; an error status also rules the
  // renderer out.
  EXPECT_FALSE(needs_renderer("<title>Please wait...</title><script>location.href='/x'</script>", 200, 5000).need);
  EXPECT_TRUE(needs_renderer("<title></title><meta http-equiv=\"refresh\" content=\"0\">", 200, 5000).need);
  const std::string two(R"(<i class="skeleton"></i><i class='shimmer'></i>)");
  // The redirect gives 2 and two placeholders are too few to add to it; a third brings the total
  // to 3.
  EXPECT_FALSE(needs_renderer("<title>x</title>" + two + "<script>location='/'</script>", 200, 1000).need);
  EXPECT_TRUE(
      needs_renderer("<title>x</title>" + two + R"(<b class="is-loading"></b><script>location='/'</script>)", 200, 1000)
          .need);
}

TEST(PageKind, ScriptToTextRatio) {
  const std::string s50000 = "<script>" + std::string(50000, 'x') + "</script><p>" + std::string(99, 'w') + "</p>";
  const std::string s60000 = "<script>" + std::string(60000, 'x') + "</script><p>" + std::string(99, 'w') + "</p>";
  // Ratio (1.5) plus thin extraction with scripts (1.5) at t = 300 and a small page: only with S > 50000.
  EXPECT_FALSE(needs_renderer(s50000, 200, 1000).need);
  EXPECT_FALSE(needs_renderer(s60000, 200, 1000).need);  // 1.5 alone
  // The loading title and the redirect lift the ratio's 1.5 over the limit, although they stand
  // after the text.
  EXPECT_TRUE(needs_renderer(s60000 + "<title>Loading</title><script>location='/'</script>", 200, 1000).need);
}

TEST(PageKind, Walls) {
  EXPECT_EQ(needs_renderer(page("cf-chl", 100000), 403, 5000).wall, "cloudflare_challenge");
  // A wall cancels the need for a renderer, even with no extracted text at all.
  EXPECT_FALSE(needs_renderer(page("cf-chl", 100000), 403, 0).need);
  EXPECT_EQ(needs_renderer(page("", 3000), 403, 5000).wall, "http_403");
  EXPECT_FALSE(needs_renderer(page("", 3000), 404, 5000).wall);
  // The status decides the name here, although the page also mentions a captcha.
  EXPECT_EQ(needs_renderer(page("g-recaptcha", 30000), 401, 5000).wall, "http_401");
  EXPECT_EQ(needs_renderer(page("<div class=\"g-recaptcha\"></div>", 10000), 200, 5000).wall, "captcha");
  // The same marker that made a wall with status 403 isn't enough with 200 and plenty of extracted
  // text.
  EXPECT_FALSE(needs_renderer(page("cf-chl", 20000), 200, 5000).wall);
  // Both names appear; the second one is reported, and its capitals don't matter.
  EXPECT_EQ(needs_renderer("perimeterx and DataDome", 200, 0).wall, "datadome");
  EXPECT_EQ(needs_renderer("<title>\n Access Denied</title>", 200, 0).wall, "access_denied");
}

TEST(PageKind, VisibleTextLength) {
  // Each word counts its bytes plus one: 5 + 1 and 5 + 1 give 12, however many spaces lie between.
  // The accented letter is two bytes, so it gives 3. In the last case the tag splits a and b into
  // two words, 2 + 2 = 4, and the style and noscript contents add nothing.
  EXPECT_EQ(visible_text_length("<p>hello  world</p>"), 12u);
  EXPECT_EQ(visible_text_length("<script>var a = 1;</script>"), 0u);
  EXPECT_EQ(visible_text_length("<!-- c -->\xC3\xA9"), 3u);
  EXPECT_EQ(visible_text_length("<style>p{}</style><noscript>x y</noscript>a<b>b</b>"), 4u);
}

}  // namespace page_kind_test
}  // namespace zqv::web
