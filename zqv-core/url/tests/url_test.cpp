#include "zqv-core/url/url.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>

namespace zqv::url {
namespace {

// Expected host texts as node's WHATWG `URL` gives them (new URL(x).host
// without the port).
TEST(Url, HostFormsAsBrowsersReadThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://127.0.0.1/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://0177.0.0.1/", "127.0.0.1"},
      {"http://127.1/", "127.0.0.1"},
      {"http://0x7f000001/", "127.0.0.1"},
      {"http://127.0.0.1./", "127.0.0.1"},
      {"http://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]"},
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]"},
      {"http://[1:0:0:2::3]/", "[1:0:0:2::3]"},
      {"HTTP://ExAmPle.COM./a", "example.com."},
      {"http://user:pw@example.com:8080/x", "example.com"},
      {"https://b\xC3\xBC"
       "cher.de/",
       "xn--bcher-kva.de"},
      {"http://%6c%6fcalhost/", "localhost"},
      {"http:\\\\example.org\\a", "example.org"},
      {"http:example.org", "example.org"},
      {"http://a.b.c.d.e/", "a.b.c.d.e"},
  };
  for (const auto& [text, host] : cases) {
    Result<Url> url = parse(text);
    ASSERT_TRUE(url) << text << ": " << url.error().message();
    EXPECT_EQ(host_text(url->host), host) << text;
  }
}

TEST(Url, RefusesWhatBrowsersRefuse) {
  for (const char* text :
       {"example.com", "//x", "http://", "http://256.0.0.1/", "http://1.2.3.4.5/", "http://0x100000000/", "http://08/",
        "http://[::1/", "http://[1:2]/", "http://a b/", "http://x:99999/", "http://x:8a/", "http://1.2.3.09/"}) {
    EXPECT_FALSE(parse(text)) << text;
  }
}

TEST(Url, SchemeUserinfoPortAndRest) {
  Result<Url> url = parse("  HTTPS://me:secret@Example.com:443/p?q#f \n");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "me");
  EXPECT_EQ(url->password, "secret");
  EXPECT_EQ(url->port, std::nullopt);  // the default port
  EXPECT_EQ(url->rest, "/p?q#f");
  Result<Url> other = parse("http://a.com:8080");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->port, 8080);
  Result<Url> mail = parse("mailto:x@y");
  ASSERT_TRUE(mail);
  EXPECT_EQ(mail->scheme, "mailto");
  EXPECT_TRUE(std::holds_alternative<NoHost>(mail->host));
  Result<Url> file = parse("file:///etc/passwd");
  ASSERT_TRUE(file);
  EXPECT_TRUE(std::holds_alternative<NoHost>(file->host));
}

}  // namespace
}  // namespace zqv::url

namespace zqv::url {
namespace {

TEST(Url, LoopbackTestOrigins) {
  EXPECT_TRUE(is_loopback_test_origin("http://127.0.0.1:8080"));
  for (const char* bad :
       {"http://127.0.0.1:", "http://127.0.0.1:80@evil.example", "http://127.0.0.1:80/", "https://127.0.0.1:80",
        "http://127.0.0.2:80", "http://localhost:80", "http://127.0.0.1:123456"})
    EXPECT_FALSE(is_loopback_test_origin(bad)) << bad;
}

TEST(Url, PercentAndFormDecoding) {
  struct Case {
    std::string_view text, percent, form;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"a%2Fb%2fc", "a/b/c", "a/b/c"},
           {"1+1%2B2", "1+1+2", "1 1+2"},  // an escaped plus stays a plus in a form
           {"%zz%4", "%zz%4", "%zz%4"},    // broken escapes stay as written
           {"%e4%B8%AD", "\xe4\xb8\xad", "\xe4\xb8\xad"},
       }) {
    EXPECT_EQ(percent_decode(c.text), c.percent) << c.text;
    EXPECT_EQ(form_decode(c.text), c.form) << c.text;
  }
}

}  // namespace
}  // namespace zqv::url
