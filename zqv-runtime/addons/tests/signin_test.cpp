/*
 * Checks the sign-in rules: the callback port and redirect derived from the server text, the
 * addresses and hosts that may be reached, the places where metadata is looked up, and the reading
 * of challenges and registration replies. The callback test compares its digests with those of a
 * python3 child process, so that interpreter must be on the PATH. Several other tests run a table
 * of cases through the function under test and print the case on failure. The tests share no state
 * and can run in any order.
 */
#include "zqv-runtime/addons/signin.hpp"

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#include "zqv-core/json/value.hpp"

namespace zqv::runtime::addons {
namespace {

// Python's answer for the same server text, as the reference of the digests.
std::string python(const std::string& program, const std::string& argument) {
  std::string out;
  // The shell sees both texts between single quotes, so neither may contain one; this is why the
  // Python program quotes its strings with double quotes.
  const std::string command = "python3 -c '" + program + "' '" + argument + "'";
  // The deleter closes the pipe and waits for the child when the function returns.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  char buffer[256];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

TEST(SignIn, CallbackFollowsTheServerText) {
  // The last two digest bytes, read as one number modulo 700, give the offset from port 28200.
  // Bytes 3 and 10 make 3 * 256 + 10 = 778, so the offset is 78 and the port 28278. The first 12
  // characters of the URL-safe base64 digest form the last segment of the redirect.
  const std::string program =
      "import hashlib, base64, sys; d = hashlib.sha256(sys.argv[1].encode()).digest(); o = (d[30] * 256 + d[31]) % "
      "700; "
      "print(28200 + o, base64.urlsafe_b64encode(d).decode().rstrip(\"=\")[:12])";
  for (std::string server : {"https://mcp.example.com/mcp", "https://mcp.example.com/mcp/", "http://localhost:8931",
                             "https://files.example.org/v1/sse?tenant=7"}) {
    const std::uint16_t port = callback_port_for(server);
    const std::string redirect = oauth_redirect_uri(server, port);
    // Python's print puts a blank between its two values and a newline after them, so the expected
    // text is joined the same way.
    EXPECT_EQ(std::to_string(port) + " " + redirect.substr(redirect.rfind('/') + 1) + "\n", python(program, server))
        << server;
    EXPECT_EQ(redirect.rfind("http://127.0.0.1:" + std::to_string(port) + "/callback/", 0), 0u);
    EXPECT_EQ(callback_port_candidate(server, 0), port);
    // Further candidates wrap around within 700 ports: with an offset of 78, candidate 622 reaches
    // 78 + 622 = 700 and lands on 28200 again.
    EXPECT_EQ(callback_port_candidate(server, 700 - callback_port_offset(server)), 28200);
  }
  // The server text is hashed as it stands. A trailing slash therefore changes the redirect's path
  // even when the port is the same.
  EXPECT_NE(oauth_redirect_uri("https://a.example/mcp", 28200), oauth_redirect_uri("https://a.example/mcp/", 28200));
}

TEST(SignIn, AddressesAndRedirects) {
  struct Case {
    const char* address;
    bool loopback_allowed;
    bool allowed;
  };
  // The flag opens plain http to this machine and nothing else; http to other hosts and other
  // schemes stay refused with it. The localhost address appears twice to show that the flag
  // decides.
  for (const Case& c : std::initializer_list<Case>{
           {"https://mcp.example.com/x", false, true},
           {"http://localhost:8931/mcp", true, true},
           {"http://127.0.0.1:9/", true, true},
           {"http://[::1]:9/", true, true},
           {"http://localhost:8931/mcp", false, false},
           {"http://mcp.example.com/", true, false},
           {"ftp://mcp.example.com/", true, false},
           {"not an address", true, false},
       })
    EXPECT_EQ(sign_in_address_allowed(c.address, c.loopback_allowed), c.allowed) << c.address;
  EXPECT_TRUE(is_loopback_url("http://localhost:1/a"));
  // The whole host counts, so a name that merely begins with "localhost" isn't loopback.
  EXPECT_FALSE(is_loopback_url("https://localhost.example/"));

  // The second argument limits the chain: 4 is still followed, 5 fails. An address that isn't
  // allowed gives stop instead of fail, and the first argument admits http on loopback.
  EXPECT_EQ(signin_redirect_rule(false, 4, "https://b.example/"), RedirectStep::follow);
  EXPECT_EQ(signin_redirect_rule(false, 5, "https://b.example/"), RedirectStep::fail);
  EXPECT_EQ(signin_redirect_rule(false, 1, "http://b.example/"), RedirectStep::stop);
  EXPECT_EQ(signin_redirect_rule(true, 1, "http://localhost:4/"), RedirectStep::follow);
  EXPECT_EQ(signin_redirect_rule(false, 1, "http://localhost:4/"), RedirectStep::stop);
}

TEST(SignIn, ReachIsThePublicInternetAndTheNetworksOfTheServerItself) {
  const SignInReach internet({url::Ipv4{0x5db8d822}});  // 93.184.216.34
  // An IPv4 literal holds the first byte highest: 0x7f000001 is 7f.00.00.01, or 127.0.0.1.
  const SignInReach here({url::Ipv4{0x7f000001}, *url::host_address(*url::parse_host("[::1]", true))});
  const SignInReach home({url::Ipv4{0xc0a80105}});  // 192.168.1.5
  struct Case {
    const char* host;
    bool from_internet, from_here, from_home;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"login.example.com", true, true, true},
           {"printer.local", false, true, true},
           {"intranet", false, true, true},
           {"localhost", false, true, true},
           {"8.8.8.8", true, true, true},
           {"127.0.0.1", false, true, false},
           {"[::1]", false, true, false},
           {"[::ffff:127.0.0.1]", false, true, false},
           {"192.168.3.3", false, false, true},
           {"10.0.0.1", false, false, false},
           {"[fe80::1]", false, false, false},
       }) {
    const url::Host host = *url::parse_host(c.host, true);
    const auto allows = [&](const SignInReach& reach) {
      const std::optional<url::IpAddress> address = url::host_address(host);
      // A host without an address is a name, so std::get finds a Domain here and doesn't throw.
      return address ? reach.allows_address(*address) : reach.allows_name(std::get<url::Domain>(host).name);
    };
    EXPECT_EQ(allows(internet), c.from_internet) << c.host;
    EXPECT_EQ(allows(here), c.from_here) << c.host;
    EXPECT_EQ(allows(home), c.from_home) << c.host;
  }
}

TEST(SignIn, MetadataAddresses) {
  // An address given by the server comes first, then the well-known address with the resource's
  // path added, then the one at the root. Query, fragment and trailing slash are dropped, so
  // "/v1/mcp/?x=1#f" counts as "/v1/mcp".
  EXPECT_EQ(resource_metadata_urls("https://mcp.example.com/v1/mcp/?x=1#f", std::string("https://meta.example/r")),
            (std::vector<std::string>{"https://meta.example/r",
                                      "https://mcp.example.com/.well-known/oauth-protected-resource/v1/mcp",
                                      "https://mcp.example.com/.well-known/oauth-protected-resource"}));
  // With an empty path both fallbacks are the same address, and it is listed twice.
  EXPECT_EQ(resource_metadata_urls("http://localhost:8931/", std::nullopt),
            (std::vector<std::string>{"http://localhost:8931/.well-known/oauth-protected-resource",
                                      "http://localhost:8931/.well-known/oauth-protected-resource"}));
  // The issuer's path is tried after the well-known name first, then before it. Without a path the
  // two forms coincide, and the next case expects two addresses instead of four.
  EXPECT_EQ(authorization_metadata_urls("https://login.example.com/tenant/"),
            (std::vector<std::string>{"https://login.example.com/.well-known/oauth-authorization-server/tenant",
                                      "https://login.example.com/.well-known/openid-configuration/tenant",
                                      "https://login.example.com/tenant/.well-known/oauth-authorization-server",
                                      "https://login.example.com/tenant/.well-known/openid-configuration"}));
  EXPECT_EQ(authorization_metadata_urls("https://login.example.com"),
            (std::vector<std::string>{"https://login.example.com/.well-known/oauth-authorization-server",
                                      "https://login.example.com/.well-known/openid-configuration"}));
}

TEST(SignIn, Challenges) {
  struct Case {
    const char* value;
    std::optional<std::string> metadata;
    std::vector<std::string> scopes;
  };
  // Parameter names ignore case and allow blanks around the equals sign, but must match whole, so
  // my_resource_metadata doesn't count. A quoted value keeps its blanks; an unquoted one ends at a
  // comma, blank or tab. Scopes are taken only from a quoted value and split at runs of blanks.
  for (const Case& c : std::initializer_list<Case>{
           {R"(Bearer resource_metadata="https://m.example/r", scope="files:read  files:write")",
            "https://m.example/r",
            {"files:read", "files:write"}},
           {"Bearer Resource_Metadata = /meta, scope=files:read", "/meta", {}},
           {"Bearer resource_metadata=/meta\tx", "/meta", {}},
           {R"(Bearer my_resource_metadata="x", scope="")", std::nullopt, {}},
           {R"(Bearer resource_metadata="/a b", scope="x")", "/a b", {"x"}},
           {R"(Bearer error="invalid_token")", std::nullopt, {}},
           {R"(Bearer SCOPE = "a b")", std::nullopt, {"a", "b"}},
       }) {
    EXPECT_EQ(challenge_resource_metadata(c.value), c.metadata) << c.value;
    EXPECT_EQ(challenge_scopes(c.value), c.scopes) << c.value;
  }
  // An entry that isn't a string is skipped alone; a list or document of the wrong type gives no
  // scopes instead of an error.
  EXPECT_EQ(supported_scopes(*json::parse(R"({"scopes_supported": ["a", 3, "b"]})")),
            (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(supported_scopes(*json::parse(R"({"scopes_supported": "a"})")).empty());
  EXPECT_TRUE(supported_scopes(*json::parse(R"([1])")).empty());
}

TEST(SignIn, RegistrationBodyAndReply) {
  // Comparing the body as text depends on its members being written in alphabetical order. The
  // auth method "none" registers a public client, one that holds no secret.
  EXPECT_EQ(
      registration_body("http://127.0.0.1:28201/callback/abc", {"a", "b"}),
      R"({"application_type":"native","client_name":"Marrowby","grant_types":["authorization_code","refresh_token"],)"
      R"("redirect_uris":["http://127.0.0.1:28201/callback/abc"],"response_types":["code"],"scope":"a b",)"
      R"("token_endpoint_auth_method":"none"})");
  // Without scopes the member is left out, not sent as an empty string.
  EXPECT_EQ(registration_body("r", {}).find("scope"), std::string::npos);

  const auto read = [](const char* text) {
    const Registration r = read_registration(*json::parse(text));
    if (const auto* id = std::get_if<std::string>(&r)) return *id;
    return std::string(std::holds_alternative<NoClientId>(r) ? "(no id)" : "(confidential)");
  };
  EXPECT_EQ(read(R"({"client_id": "abc"})"), "abc");
  // A non-empty secret makes the client confidential unless the method is given as "none"; another
  // method does so even without a secret. The id is checked first: an empty or non-string one
  // gives "(no id)" even beside a secret.
  EXPECT_EQ(read(R"({"client_id": "abc", "client_secret": "s"})"), "(confidential)");
  EXPECT_EQ(read(R"({"client_id": "abc", "client_secret": "s", "token_endpoint_auth_method": "none"})"), "abc");
  EXPECT_EQ(read(R"({"client_id": "abc", "token_endpoint_auth_method": "client_secret_basic"})"), "(confidential)");
  EXPECT_EQ(read(R"({"client_id": "abc", "client_secret": ""})"), "abc");
  EXPECT_EQ(read(R"({"client_id": "", "client_secret": "s"})"), "(no id)");
  EXPECT_EQ(read(R"({"client_id": 7})"), "(no id)");
  EXPECT_EQ(read(R"([])"), "(no id)");
}

}  // namespace
}  // namespace zqv::runtime::addons
