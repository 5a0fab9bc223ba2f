/*
 * Checks what is decided for a fetched HTML page: stop with a message, use data embedded in its
 * scripts, use the extracted text, use the whole page, or hand it to a browser. The main test is a
 * table in which each row sets the inputs directly, including the verdict on whether rendering is
 * needed, so the decision is tested apart from the code that reaches that verdict. Two smaller
 * tests cover helpers, for login addresses and for collecting long strings from JSON.
 */
#include "zqv-web/detail/html_reader.hpp"

#include <gtest/gtest.h>

#include "zqv-core/url/address.hpp"

namespace zqv::web {
namespace {

// The html and text fields are set independently, so a row can pair a rich page with a poor
// extraction. Many rows leave html empty because the text length and the wall settle the outcome.
struct Case {
  const char* name;
  const char* address;
  std::uint16_t status;
  std::string html;
  std::string text;
  bool need;
  const char* wall;  // none: nullptr
  bool browser;
  bool truncated;
  std::string expected;  // "stop: ...", "own: ...", "extracted: note", "whole: note", "render: true"
};

// Flattens the variant into one string, so a single comparison checks both which outcome was
// chosen and its wording. A missing note prints as "-", which keeps it distinct from an empty one.
std::string describe(const HtmlOutcome& outcome) {
  if (const auto* stop = std::get_if<HtmlStop>(&outcome)) return "stop: " + stop->message;
  if (const auto* own = std::get_if<HtmlOwnData>(&outcome)) return "own: " + own->text;
  if (const auto* plain = std::get_if<HtmlExtracted>(&outcome)) return "extracted: " + plain->note.value_or("-");
  if (const auto* whole = std::get_if<HtmlWholePage>(&outcome)) return "whole: " + whole->note.value_or("-");
  return std::string("render: ") + (std::get<HtmlRender>(outcome).browser_check ? "true" : "false");
}

std::string chars(std::size_t n) { return std::string(n, 'x'); }

TEST(ReadHtmlPage, Outcomes) {
  const std::string nothing =
      ", so there is nothing to read. Don't try the same address again; look for another source.";
  const std::string login_text = "Log in or Sign up to see more.";
  // Its 400 extra characters are absent from login_text, so the whole page has clearly more to
  // offer than the extraction.
  const std::string big_login_page = "<p>Log in</p><p>Sign up</p><p>" + chars(400) + "</p>";
  // The script holds one long string and one short one; only the 250 letters should come out.
  // Being under "b" after "a" in key order, the long one also shows that the short one is skipped,
  // not the end of the search.
  const std::string next_data = "<script id=\"__NEXT_DATA__\" type=\"application/json\">{\"props\":{\"b\":\"" +
                                std::string(250, 'n') + "\",\"a\":\"short\"}}</script>";
  // These 100 letters are accepted as an article body when joined to the other data, giving 250 +
  // 2 + 100 characters, but alone they are too little to stand in for the page.
  const std::string ld =
      "<script type=\"application/ld+json\">{\"articleBody\":\"" + std::string(100, 'l') + "\"}</script>";
  // Several rows differ in one value to pin a limit or an order. A challenge with 299 characters
  // goes to the browser, with 300 the text is used. A challenge on a login path is reported as a
  // challenge, so it is tested before the login. A 403 wall gives its own message rather than the
  // general one for HTTP errors. When two notes apply, as for a cut 404 page, they are joined with
  // a space.
  const Case cases[] = {
      {"login phrases, little else", "https://s.com/feed", 200, "<p>Log in</p><p>Sign up</p>", login_text, false,
       nullptr, true, false, "stop: s.com asks for a login" + nothing},
      {"login phrases, the whole page has more", "https://s.com/feed", 200, big_login_page, login_text, false, nullptr,
       true, false, "whole: s.com asks for a login for most of this page; this is what shows without one."},
      {"login path, whatever the text", "https://s.com/account/Login.php", 200, big_login_page, chars(3000), false,
       nullptr, true, false, "stop: s.com asks for a login" + nothing},
      {"a challenge is not a login", "https://s.com/login", 403, "", chars(10), false, "cloudflare_challenge", false,
       false, "stop: s.com asks to prove the visitor is a person" + nothing},
      {"challenge goes to the browser", "https://s.com/a", 403, "", chars(299), false, "cloudflare_challenge", true,
       false, "render: true"},
      {"challenge with text", "https://s.com/a", 403, "", chars(300), false, "cloudflare_challenge", true, false,
       "extracted: s.com asks to prove the visitor is a person; this may be only part of the page."},
      {"too many requests", "https://s.com/a", 429, "", chars(50), false, "http_429", true, false,
       "stop: s.com says there were too many requests" + nothing},
      {"access denied", "https://s.com/a", 200, "", chars(50), false, "access_denied", true, false,
       "stop: s.com refused the request" + nothing},
      {"403 wall before the status test", "https://s.com/a", 403, "", chars(100), false, "http_403", true, false,
       "stop: s.com refused the request" + nothing},
      {"503 wall", "https://s.com/a", 503, "", chars(10), false, "http_503", true, false,
       "stop: s.com is turning away automated requests right now" + nothing},
      {"404 without text", "https://s.com/gone", 404, "", chars(150), false, nullptr, true, false,
       "stop: The site answered HTTP 404 for https://s.com/gone: there is no such page."},
      {"500 without text", "https://s.com/x", 500, "", chars(150), false, nullptr, true, false,
       "stop: The site answered HTTP 500 for https://s.com/x."},
      {"404 with text", "https://s.com/gone", 404, "", chars(2000), false, nullptr, true, false,
       "extracted: The site answered HTTP 404: this is probably its error page, not the page asked for."},
      {"404 with text, cut at the cap", "https://s.com/gone", 404, "", chars(2000), false, nullptr, true, true,
       "extracted: The site answered HTTP 404: this is probably its error page, not the page asked for. The page is "
       "very large: only its first 5 MB was read."},
      {"ordinary page", "https://s.com/a", 200, "", chars(2000), false, nullptr, true, false, "extracted: -"},
      {"own data joined", "https://s.com/a", 200, next_data + ld, chars(10), true, nullptr, true, false,
       "own: " + std::string(250, 'n') + "\n\n" + std::string(100, 'l')},
      {"own data too short, browser on", "https://s.com/a", 200, ld, chars(10), true, nullptr, true, false,
       "render: false"},
      {"scripts needed, browser off, little text", "https://s.com/a", 200, "", chars(150), true, nullptr, false, false,
       "stop: https://s.com/a builds its content with scripts and shows nothing without running them, which is "
       "turned off (Settings \xE2\x96\xB8 Web). Look for another source for this, or tell the person the page can't "
       "be read."},
      {"scripts needed, browser off, some text", "https://s.com/a", 200, "", chars(600), true, nullptr, false, false,
       "extracted: This page fills in more of its text with scripts; what follows may be only part of it."},
  };
  for (const Case& c : cases) {
    const url::Url address = *url::parse_address(c.address);
    const HtmlPage page{address, c.status, c.truncated, c.html, c.text};
    RenderNeed need;
    need.need = c.need;
    // Rows without a wall pass a null pointer, which must not be turned into a string, so the
    // field keeps its default.
    if (c.wall) need.wall = c.wall;
    EXPECT_EQ(describe(read_html_page(page, need, c.browser)), c.expected) << c.name;
  }
}

TEST(ReadHtmlPage, LoginAddresses) {
  // A whole path segment must match, ignoring case and an ending such as .php, and it may stand
  // anywhere in the path. That is why "logins" and "login-tips" fail. The query isn't looked at,
  // so a link that merely returns to a login later is no login page.
  const std::pair<const char*, bool> cases[] = {
      {"https://s.com/login", true},
      {"https://s.com/a/login.php", true},
      {"https://s.com/SignIn", true},
      {"https://s.com/sign-in/next", true},
      {"https://s.com/i/jf/onboarding/x", true},
      {"https://s.com/logins", false},
      {"https://s.com/blog/login-tips", false},
      {"https://s.com/?next=/login", false},
  };
  for (const auto& [address, expected] : cases)
    EXPECT_EQ(url_looks_like_login(*url::parse_address(address)), expected) << address;
}

TEST(ReadHtmlPage, LongStringsInKeyOrder) {
  // The lengths surround the limit: 199 is dropped, 200 and 201 are kept, and the number is
  // ignored.
  const json::Value value = json::parse(R"({"z":")" + std::string(200, 'z') + R"(","a":[")" + std::string(199, 'a') +
                                        R"(",{"k":")" + std::string(201, 'k') + R"("}],"n":5})")
                                .value();
  std::vector<std::string> parts;
  collect_long_strings(value, parts);
  ASSERT_EQ(parts.size(), 2u);
  // "z" comes first in the source, but keys are visited in sorted order, so the string nested
  // under "a" comes out before it. The search goes through both arrays and objects.
  EXPECT_EQ(parts[0][0], 'k');
  EXPECT_EQ(parts[1][0], 'z');
}

}  // namespace
}  // namespace zqv::web
