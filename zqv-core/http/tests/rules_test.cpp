// Pure rules of the HTTP layer: routing, redirect hops, byte ranges, headers,
// the proxy the environment names.

#include <gtest/gtest.h>

#include "zqv-core/http/errors.hpp"
#include "zqv-core/http/proxy_env.hpp"
#include "zqv-core/http/range.hpp"
#include "zqv-core/http/redirect.hpp"
#include "zqv-core/http/router.hpp"

namespace zqv::http {
namespace {

struct Tagged {
  int tag;
  boost::asio::awaitable<ServerResponse> operator()(ServerRequest) const { co_return ServerResponse{}; }
};

// Folds both outcomes of a match into one int: a positive tag, or the status negated so the two
// can't collide. The target lookup yields null for a callable of another type, so use this only on
// routers whose handlers are all Tagged.
int tag_of(const Router::Match& match) {
  if (!match.handler) return -match.status;
  return match.handler->target<Tagged>()->tag;
}

TEST(Router, PicksExactThenLongestPrefixThenFallback) {
  Router router;
  router.add("POST", "/v1/responses", Tagged{1});
  router.add_prefix("GET", "/callback/", Tagged{2});
  // Added after the shorter prefix, which also covers /callback/special/x. If the first match won,
  // that path would give 2, not 3.
  router.add_prefix("GET", "/callback/special/", Tagged{3});
  router.add("GET", "/callback/special/exact", Tagged{4});

  struct Row {
    const char* method;
    const char* path;
    int expected;  // a tag, or minus the status
  };
  // A path known only under another method gives 405, an unknown one 404. An exact route doesn't
  // cover longer paths, and "/callback" lacks the slash that the prefix "/callback/" ends in.
  for (const Row& row : std::vector<Row>{
           {"POST", "/v1/responses", 1},
           {"GET", "/v1/responses", -405},
           {"POST", "/v1/responses/x", -404},
           {"GET", "/callback/abc", 2},
           {"GET", "/callback/special/x", 3},
           {"GET", "/callback/special/exact", 4},
           {"GET", "/callback", -404},
           {"GET", "/elsewhere", -404},
       })
    EXPECT_EQ(tag_of(router.match(row.method, row.path)), row.expected) << row.method << " " << row.path;

  // A fallback takes over both kinds of miss: the GET that gave 405 above now reaches tag 9, while
  // the registered POST still gets tag 1.
  router.set_fallback(Tagged{9});
  EXPECT_EQ(tag_of(router.match("GET", "/v1/responses")), 9);
  EXPECT_EQ(tag_of(router.match("DELETE", "/elsewhere")), 9);
  EXPECT_EQ(tag_of(router.match("POST", "/v1/responses")), 1);
}

Request credentialed(std::string method, std::string url) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = "payload";
  // The names are in mixed case on purpose; the test looks them up in a different case.
  r.headers.add("authorization", "Bearer k");
  r.headers.add("X-API-KEY", "k");
  r.headers.add("Cookie", "s=1");
  // Marked sensitive by the caller, and expected to be kept or dropped together with the three
  // usual credential headers.
  r.headers.add("X-Vendor-Token", "k", /*sensitive=*/true);
  r.headers.add("X-Trace", "t");
  r.headers.add("Content-Type", "application/json");
  return r;
}

TEST(Redirect, NextHopMethodBodyAndCredentials) {
  struct Row {
    const char* name;
    const char* method;
    const char* from;
    int status;
    const char* location;
    const char* url;
    const char* method_after;
    bool body_kept;
    bool credentials_kept;
  };
  // Credentials survive only if scheme, host and port all stay the same; port 80 written out still
  // equals the http default. As for the path, "../b?x=1" seen from /x/y?q starts in /x/, goes up
  // to / and gives /b?x=1, without the old query.
  for (const Row& row : std::vector<Row>{
           {"relative, POST becomes GET", "POST", "http://a.test/x/y?q", 302, "../b?x=1", "http://a.test/b?x=1", "GET",
            false, true},
           {"307 keeps POST, other host", "POST", "http://a.test/x", 307, "http://b.test/", "http://b.test/", "POST",
            true, false},
           {"308 other port", "PUT", "http://a.test/x", 308, "http://a.test:8080/x", "http://a.test:8080/x", "PUT",
            true, false},
           {"303 turns PUT into GET", "PUT", "https://a.test/x", 303, "/done", "https://a.test/done", "GET", false,
            true},
           {"301 keeps GET", "GET", "https://a.test/x", 301, "/y", "https://a.test/y", "GET", true, true},
           {"https to http", "GET", "https://a.test/x", 302, "http://a.test/x", "http://a.test/x", "GET", true, false},
           {"explicit default port, other case", "GET", "http://a.test/x", 302, "http://A.TEST:80/z",
            "http://A.TEST:80/z", "GET", true, true},
           {"HEAD stays HEAD on 303", "HEAD", "http://a.test/x", 303, "/y", "http://a.test/y", "HEAD", true, true},
       }) {
    Request before = credentialed(row.method, row.from);
    auto after = redirected_request(before, row.status, row.location);
    // An assertion and not an expectation, because the lines below dereference the result.
    ASSERT_TRUE(after) << row.name << ": " << after.error().full_text();
    EXPECT_EQ(after->url, row.url) << row.name;
    EXPECT_EQ(after->method, row.method_after) << row.name;
    EXPECT_EQ(after->body.view(), row.body_kept ? "payload" : "") << row.name;
    // Content-Type describes the body, so it has to go when the body goes and stay when it stays.
    EXPECT_EQ(after->headers.contains("Content-Type"), row.body_kept) << row.name;
    for (const char* name : {"Authorization", "x-api-key", "cookie", "X-Vendor-Token"})
      EXPECT_EQ(after->headers.contains(name), row.credentials_kept) << row.name << " " << name;
    // An ordinary header crosses every hop, even to another host.
    EXPECT_EQ(after->headers.find("X-Trace"), "t") << row.name;
  }
}

TEST(Redirect, UnusableLocations) {
  Request before = credentialed("GET", "http://a.test/x");
  // The first has an unclosed address bracket and is no valid URL; the other two are well formed
  // but lead out of http and https. All must end in the same error kind.
  for (const char* location : {"http://[bad", "ftp://a.test/file", "file:///etc/passwd"}) {
    auto after = redirected_request(before, 302, location);
    ASSERT_FALSE(after) << location;
    EXPECT_EQ(error_kind(after.error()), ErrorKind::bad_redirect) << location;
  }
}

TEST(Range, HeaderAndContentRange) {
  // Both ends are inclusive, so 0 to 67108863 asks for 67108864 bytes, which is 64 MiB. Without a
  // last byte the range runs to the end of the resource.
  EXPECT_EQ(byte_range(0, 67108863), "bytes=0-67108863");
  EXPECT_EQ(byte_range(512), "bytes=512-");

  auto full = parse_content_range("bytes 100-199/1000");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->first, 100u);
  EXPECT_EQ(full->last, 199u);
  EXPECT_EQ(full->total, 1000u);
  // A star means the total is unknown: parsing succeeds and the total stays empty.
  auto open = parse_content_range("bytes 0-0/*");
  ASSERT_TRUE(open);
  EXPECT_FALSE(open->total);
  // In order: last before first, last beyond the end (10 bytes are numbered 0 to 9), a unit other
  // than bytes, trailing text, no first byte, no total.
  for (const char* bad :
       {"bytes 5-4/10", "bytes 0-10/10", "items 0-1/2", "bytes 0-99/1000x", "bytes -5/10", "bytes 1-2"})
    EXPECT_FALSE(parse_content_range(bad)) << bad;
}

TEST(Headers, WellFormedAndLookup) {
  // Spaces and tabs may stand inside a value, and a value may be empty. A line break may not,
  // since it would end the header and let the rest pass as another one; a name may be neither
  // empty nor contain a space.
  EXPECT_TRUE(is_well_formed({"X-Ok", "a b\tc", false}));
  EXPECT_TRUE(is_well_formed({"X-Empty", "", false}));
  EXPECT_FALSE(is_well_formed({"X-Bad", "a\r\nInjected: 1", false}));
  EXPECT_FALSE(is_well_formed({"X-Bad", "a\nb", false}));
  EXPECT_FALSE(is_well_formed({"Bad Name", "a", false}));
  EXPECT_FALSE(is_well_formed({"", "a", false}));

  Headers h;
  h.add("Set-Cookie", "a=1");
  h.add("set-cookie", "b=2");
  // With a repeated name, find gives the value added first, whatever the case of the name.
  EXPECT_EQ(h.find("SET-COOKIE"), "a=1");
  // Replaces both earlier entries, not just the first, hence a size of 1.
  h.set("Set-Cookie", "c=3");
  EXPECT_EQ(h.size(), 1u);
  EXPECT_EQ(h.find("set-cookie"), "c=3");
}

TEST(Errors, KindFollowsTheCauseChain) {
  EXPECT_EQ(error_kind(make_error(messages::idle_timeout)), ErrorKind::timeout);
  // Wrapping an error in context must not hide its kind, as callers choose by kind.
  EXPECT_EQ(error_kind(make_error(messages::connect, "Connection refused").context("calling the model")),
            ErrorKind::connect);
  // An error that matches no known message counts as a transfer failure.
  EXPECT_EQ(error_kind(Error("something else")), ErrorKind::transfer);
  EXPECT_EQ(make_error(messages::connect, "Connection refused").full_text(), "couldn't connect: Connection refused");
}

TEST(ProxyEnvironment, NoProxyEntriesCoverNamesTheirSubdomainsAndAddressBlocks) {
  struct Row {
    const char* list;
    const char* host;
    bool covered;
  };
  for (const Row& row : std::vector<Row>{
           {"*", "anything.example", true},
           {" * ", "10.0.0.1", true},
           {"example.com", "example.com", true},
           {"example.com", "www.Example.COM.", true},
           {".example.com", "example.com", true},
           {"example.com.", "a.b.example.com", true},
           {"example.com", "notexample.com", false},
           {"www.example.com", "example.com", false},
           {"a.test, b.test ,c.test", "c.test", true},
           {"a.test,,b.test", "b.test", true},
           {"a.test", "b.test", false},
           {"*.example.com", "www.example.com", false},  // a star is only the whole list
           {"10.0.0.0/8", "10.200.3.4", true},
           {"10.0.0.0/8", "11.0.0.1", false},
           {"192.168.1.5", "192.168.1.5", true},
           {"192.168.1.5", "192.168.1.6", false},
           {"fd00::/8", "[fd12::1]", true},
           {"::1", "[::1]", true},
           {"::1", "127.0.0.1", false},
           {"127.0.0.1", "localhost", false},
           {"", "example.com", false},
       })
    EXPECT_EQ(no_proxy_covers(row.list, row.host), row.covered) << row.list << " / " << row.host;
}

TEST(ProxyEnvironment, TheSchemesVariableThenAllProxyUnlessNoProxyCoversTheHost) {
  std::map<std::string, std::string> set;
  // Holds the map by reference, so each new assignment to it below changes what the next lookup
  // sees.
  const Environment environment = [&set](const char* name) -> const char* {
    const auto it = set.find(name);
    // Null stands for an unset variable, which differs from one set to an empty string. The
    // pointer is good only until the map entry changes.
    return it == set.end() ? nullptr : it->second.c_str();
  };
  const auto proxy = [&](const char* scheme, const char* host) {
    return environment_proxy(scheme, host, environment).value_or("direct");
  };
  EXPECT_EQ(proxy("https", "example.com"), "direct");
  set = {{"HTTP_PROXY", "http://upper:1"}, {"HTTPS_PROXY", "http://secure:2"}};
  EXPECT_EQ(proxy("http", "example.com"), "direct");  // HTTP_PROXY in capitals is never read
  EXPECT_EQ(proxy("https", "example.com"), "http://secure:2");
  set = {{"http_proxy", "http://plain:1"}, {"https_proxy", ""}, {"ALL_PROXY", "socks5://all:3"}};
  EXPECT_EQ(proxy("http", "example.com"), "http://plain:1");
  EXPECT_EQ(proxy("https", "example.com"), "socks5://all:3");  // empty counts as unset
  set["no_proxy"] = "example.com";
  set["NO_PROXY"] = "*";
  EXPECT_EQ(proxy("http", "www.example.com"), "direct");
  EXPECT_EQ(proxy("http", "other.example"), "http://plain:1");  // no_proxy wins over NO_PROXY
}

}  // namespace
}  // namespace zqv::http
