/*
 * Drives the whole registration against a scripted HTTP server and checks both the outcome and the
 * requests that reached it. A test takes the table from routes, changes an entry or two, and hands
 * it to run, which writes it for the server and turns the result into text; requests then reads
 * the server's log of that run. One further test talks to a real SDK server started under node,
 * and the last covers the choice of a callback port.
 */
#include "zqv-runtime/addon_fetch/signin.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/fixture_server.hpp"
#include "zqv-core/testing/loopback.hpp"
#include "zqv-runtime/addons/signin.hpp"

namespace zqv::runtime::addons {
namespace {

namespace fsys = std::filesystem;
using zqv::test::get;
using zqv::test::put;

// run writes {origin} to the file as it stands; the fixture server puts its own address there, so
// the text can be a constant although the port changes.
const char* kAuthorization =
    R"({"authorization_endpoint": "{origin}/authorize", "registration_endpoint": "{origin}/register", "scopes_supported": ["openid"]})";

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.ready()); }

  // The routes of a server whose resource metadata sits at /meta, named by
  // the challenge, under an issuer with the path /tenant.
  json::Value routes() {
    // Keys are the method and path of a request. The challenge gives a relative address, so this
    // table also covers resolving it against the server's address.
    return json::Value{
        {"GET /mcp",
         {{"status", 401},
          {"headers",
           json::Value::array({json::Value::array(
               {"WWW-Authenticate", R"(Bearer resource_metadata="/meta", scope="files:read files:write")"})})}}},
        {"GET /meta",
         {{"body", R"({"authorization_servers": ["{origin}/tenant"], "scopes_supported": ["files:read", "extra"]})"}}},
        {"GET /.well-known/openid-configuration/tenant", {{"body", kAuthorization}}},
        {"POST /register", {{"status", 201}, {"body", R"({"client_id": "client-1"})"}}},
    };
  }
  std::string run(const json::Value& table, std::string address = "") {
    put(root / "routes.json", json::to_compact(table));
    // Clearing the log makes requests cover this run alone, and lets a test prove that nothing was
    // sent by finding no log at all.
    fsys::remove(root / "requests.log");
    if (address.empty()) address = server.origin() + "/mcp";
    Result<http::Client> client = sign_in_web_client();
    EXPECT_TRUE(client);
    Result<std::optional<std::string>> r =
        async::block_on(io, discover_and_register_oauth_client(*client, address, 28300));
    if (!r) {
      const Problem p = Problem::from_error(r.error());
      // A problem without a detail falls back to its text, which shows the code and its parameters
      // as JSON, as the local address tests expect.
      return p.detail ? p.code + ": " + *p.detail : p.text();
    }
    return *r ? "client " + **r : "no client";
  }
  std::string requests() { return get(root / "requests.log"); }

  zqv::test::TempDir dir;
  fsys::path root = dir.path() / "www";
  // The folder is created while the arguments are built, so it is there when the server starts.
  // dir and root have to be declared above for that.
  zqv::test::FixtureServer server{fsys::path(ZQV_FIXTURES_DIR) / "fake-mcp-oauth.py",
                                  dir.path(),
                                  {(fsys::create_directories(root), root.string())}};
  boost::asio::io_context io;
};

TEST_F(SignInTest, RegistersAPublicClientWithTheScopesFound) {
  ASSERT_EQ(run(routes()), "client client-1");
  const std::string address = server.origin() + "/mcp";
  // A log line is method, path and body with spaces between, so a GET ends in a space. The first
  // authorization address has no route, so the second one is asked. The scopes come from the
  // challenge (files:read, files:write), the resource (extra) and the issuer (openid), with the
  // repeated files:read dropped.
  const std::string want =
      "GET /mcp \nGET /meta \n"
      "GET /.well-known/oauth-authorization-server/tenant \n"
      "GET /.well-known/openid-configuration/tenant \n"
      "POST /register " +
      registration_body(oauth_redirect_uri(address, 28300), {"files:read", "files:write", "extra", "openid"}) + "\n";
  EXPECT_EQ(requests(), want);
}

TEST_F(SignInTest, WithoutAChallengeTheWellKnownAddressesAndTheOrigin) {
  // The resource document is valid JSON but names no authorization servers, so it is passed over,
  // the root address is asked too, and the issuer becomes the origin.
  json::Value table{
      {"GET /mcp", {{"status", 200}}},
      {"GET /.well-known/oauth-protected-resource/mcp", {{"body", R"({"resource": "x"})"}}},
      {"GET /.well-known/oauth-authorization-server", {{"body", kAuthorization}}},
      {"POST /register",
       {{"body", R"({"client_id": "client-2", "client_secret": "s", "token_endpoint_auth_method": "none"})"}}},
  };
  // The reply carries a secret, yet its authentication method "none" makes it a public client, so
  // the id is used.
  EXPECT_EQ(run(table), "client client-2");
  EXPECT_EQ(requests(),
            "GET /mcp \nGET /.well-known/oauth-protected-resource/mcp \nGET /.well-known/oauth-protected-resource \n"
            "GET /.well-known/oauth-authorization-server \nPOST " +
                std::string("/register ") +
                registration_body(oauth_redirect_uri(server.origin() + "/mcp", 28300), {"openid"}) + "\n");
}

TEST_F(SignInTest, RegistrationAnswers) {
  struct Case {
    json::Value route;
    const char* outcome;
  };
  // The status is judged before the body, so the id sent with the 400 is ignored. A 299 goes on to
  // the body, which is empty and isn't JSON. The two sizes sit on either side of the limit: at
  // 262144 the body is read and has no id, while one byte more makes it no answer.
  const std::vector<Case> cases = {
      {{{"status", 403}}, "no client"},
      {{{"status", 400}, {"body", R"({"client_id": "x"})"}}, "no client"},
      {{{"status", 429}}, "addonSignInUnreachable: registering: HTTP 429 Too Many Requests"},
      {{{"status", 408}}, "addonSignInUnreachable: registering: HTTP 408 Request Timeout"},
      {{{"status", 500}}, "addonSignInUnreachable: registering: HTTP 500 Internal Server Error"},
      {{{"status", 599}}, "addonSignInUnreachable: registering: HTTP <unknown status code>"},
      {{{"status", 299}}, "addonSignInUnreachable: registering: not an answer"},
      {{{"body", R"({"client_id": "x", "client_secret": "s"})"}}, "no client"},
      {{{"body", R"({"client_id": "x", "token_endpoint_auth_method": "client_secret_post"})"}}, "no client"},
      {{{"body", R"({"client_id": "", "client_secret": "s"})"}}, "addonSignInUnreachable: registering: no client id"},
      {{{"body", "not json"}}, "addonSignInUnreachable: registering: not an answer"},
      {{{"size", 262144}}, "addonSignInUnreachable: registering: no client id"},
      {{{"size", 262145}}, "addonSignInUnreachable: registering: not an answer"},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh table, so a route changed for one case can't reach the next.
    json::Value table = routes();
    table["POST /register"] = c.route;
    EXPECT_EQ(run(table), c.outcome) << json::to_compact(c.route);
  }
}

TEST_F(SignInTest, DiscoveryThatFindsNoRegistration) {
  json::Value table = routes();
  // Both authorization metadata addresses of the issuer now give nothing, so no registration
  // address is ever learned.
  table.erase("GET /.well-known/openid-configuration/tenant");
  EXPECT_EQ(run(table), "no client");

  table = routes();
  // This document is chosen for its authorization endpoint, and the sign-in then stops because it
  // names no place to register.
  table["GET /.well-known/openid-configuration/tenant"]["body"] = R"({"authorization_endpoint": "{origin}/a"})";
  EXPECT_EQ(run(table), "no client");

  // A registration address outside the loopback host over plain http.
  table["GET /.well-known/openid-configuration/tenant"]["body"] =
      R"({"authorization_endpoint": "{origin}/a", "registration_endpoint": "http://example.com/register"})";
  EXPECT_EQ(run(table), "no client");
  // The address rule works before sending, so the log holds the discovery requests and no POST.
  EXPECT_EQ(requests().find("POST"), std::string::npos);

  // A plain http server that isn't on this computer is never asked.
  EXPECT_EQ(run(routes(), "http://mcp.example.com/mcp"), "no client");
  EXPECT_FALSE(fsys::exists(root / "requests.log"));
  // Only the code is compared, since the rest is the URL parser's own text.
  EXPECT_EQ(run(routes(), "not an address").rfind("badRequest", 0), 0u);
}

TEST_F(SignInTest, RedirectsAreFollowedHopByHop) {
  json::Value table = routes();
  // Builds hop0 to hop4, each pointing to the next. hop4 is then replaced by the metadata, which
  // leaves the four redirects from hop0 to hop4.
  for (int i = 0; i < 5; ++i)
    table["GET /hop" + std::to_string(i)] = {
        {"status", 302},
        {"headers", json::Value::array({json::Value::array({"Location", "/hop" + std::to_string(i + 1)})})}};
  table["GET /hop4"] = table["GET /meta"];
  // Index 0 is the first header pair and 1 its value, so this changes the challenge to start at
  // hop0.
  table["GET /mcp"]["headers"][0][1] = R"(Bearer resource_metadata="/hop0")";
  EXPECT_EQ(run(table), "client client-1");  // four redirects

  // hop4 now redirects as well, which makes a fifth redirect and ends the sign-in although /meta
  // would answer.
  table["GET /hop4"] = {{"status", 302}, {"headers", json::Value::array({json::Value::array({"Location", "/meta"})})}};
  EXPECT_EQ(run(table), "addonSignInUnreachable: too many redirects");

  // A redirect to plain http elsewhere is not followed: the metadata candidate gives nothing.
  table["GET /hop0"]["headers"][0][1] = "http://example.com/meta";
  // With no resource document the issuer falls back to the origin, for which this table has no
  // metadata either.
  EXPECT_EQ(run(table), "no client");
}

TEST_F(SignInTest, NothingIsSentToANetworkTheServerIsntOn) {
  // The server is on this computer, so this computer is within reach, but
  // the person's network is not.
  json::Value table = routes();
  // https is needed here: plain http to another host would be dropped by the address rule with "no
  // client" before the reach is asked.
  table["GET /meta"]["body"] = R"({"authorization_servers": ["https://10.1.2.3/tenant"]})";
  // host is the server the person named, and address is where it tried to send the sign-in.
  EXPECT_EQ(run(table), R"(addonSignInLocalAddress {"address":"10.1.2.3","host":"127.0.0.1"})");

  table = routes();
  // The same refusal has to hold when the address comes from a redirect and not from a document.
  table["GET /meta"] = {{"status", 302},
                        {"headers", json::Value::array({json::Value::array({"Location", "https://192.168.1.1/m"})})}};
  EXPECT_EQ(run(table), R"(addonSignInLocalAddress {"address":"192.168.1.1","host":"127.0.0.1"})");

  table = routes();
  // The registration address is checked against the reach too, here with an IPv6 address, which
  // the problem shows in brackets.
  table["GET /.well-known/openid-configuration/tenant"]["body"] =
      R"({"authorization_endpoint": "{origin}/a", "registration_endpoint": "https://[fd00::7]/register"})";
  EXPECT_EQ(run(table), R"(addonSignInLocalAddress {"address":"[fd00::7]","host":"127.0.0.1"})");
  EXPECT_EQ(requests().find("POST"), std::string::npos);
}

TEST_F(SignInTest, AMetadataDocumentOverTheLimitIsPassedOver) {
  json::Value table = routes();
  table["GET /meta"] = {{"size", 262145}};
  // The issuer is then the server's origin, which has no metadata.
  EXPECT_EQ(run(table), "no client");
  // The space and line break after the path tell the origin's own address from one that goes on
  // with /tenant.
  EXPECT_NE(requests().find("GET /.well-known/oauth-authorization-server \n"), std::string::npos);
}

// The MCP SDK's own auth router (scripts/peers/mcp-auth-server.mjs) run by node.
class SdkServer {
 public:
  explicit SdkServer(const fsys::path& work) {
    const fsys::path script = fsys::path(ZQV_FIXTURES_DIR).parent_path() / "peers" / "mcp-auth-server.mjs";
    const std::string port_file = (work / "sdk.origin").string();
    // argv points into these strings, so the vector has to be complete before the pointers are
    // taken and must outlive the spawn call.
    std::vector<std::string> all = {"node", script.string(), port_file};
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // posix_spawnp returns an error number and doesn't promise a usable pid on failure, so pid_ is
    // set back to -1 for the loop and the destructor.
    if (::posix_spawnp(&pid_, "node", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Waits up to 1200 times 25 ms, or 30 seconds, for the script to write its address. After that
    // origin_ stays empty and the test fails on it.
    for (int i = 0; i < 1200 && pid_ > 0 && origin_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
      origin_ = get(port_file);
    }
  }
  ~SdkServer() {
    // The guard matters: kill with a pid of -1 would signal every process this user may signal.
    // waitpid then reaps the child, so no zombie is left behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& origin() const { return origin_; }

 private:
  pid_t pid_ = -1;
  std::string origin_;
};

TEST(SignInWithTheSdk, RegistersAndTheSdkAuthorizesTheClient) {
  if (!fsys::exists(fsys::path(ZQV_FIXTURES_DIR).parent_path() / "peers/node_modules/@modelcontextprotocol/sdk"))
    GTEST_SKIP() << "the MCP SDK of scripts/peers is not installed";
  zqv::test::TempDir dir;
  SdkServer sdk(dir.path());
  ASSERT_FALSE(sdk.origin().empty()) << "node didn't start the SDK's server";
  const std::string server = sdk.origin() + "/mcp";
  boost::asio::io_context io;
  Result<http::Client> client = sign_in_web_client();
  ASSERT_TRUE(client);
  Result<std::optional<std::string>> id =
      async::block_on(io, discover_and_register_oauth_client(*client, server, 28311));
  ASSERT_TRUE(id) << id.error().full_text();
  ASSERT_TRUE(*id);

  // The agent's later login: the SDK accepts our client with the registered redirect address.
  const std::string redirect = oauth_redirect_uri(server, 28311);
  http::Request authorize;
  // The redirect address must be the one registered, port included, or the SDK would refuse the
  // client. The test ends at the code and never trades it for a token, so no verifier for the
  // challenge is needed.
  authorize.url = sdk.origin() + "/authorize?response_type=code&client_id=" + **id + "&redirect_uri=" + redirect +
                  "&code_challenge=E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM&code_challenge_method=S256&state=s1";
  // The client follows no redirects, so the 302 to the callback can be read here although nothing
  // listens on that port.
  Result<http::Response> answer = async::block_on(io, client->fetch(authorize));
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_EQ(answer->status, 302) << answer->body;
  EXPECT_EQ(answer->headers.find("Location").value_or(""), redirect + "?code=test-code&state=s1");
}

TEST(CallbackPorts, ATakenPortIsNotFree) {
  const std::uint16_t port = choose_callback_port("https://mcp.example.com/ports");
  ASSERT_TRUE(callback_port_is_free(port));
  const int taken = zqv::test::loopback_listener(port);
  // Without a listener holding the port, the two checks below would prove nothing.
  ASSERT_GE(taken, 0);
  EXPECT_FALSE(callback_port_is_free(port));
  // The same server gives the same candidates in the same order, so the search has to step past
  // the port now taken.
  EXPECT_NE(choose_callback_port("https://mcp.example.com/ports"), port);
  ::close(taken);
}

}  // namespace
}  // namespace zqv::runtime::addons
