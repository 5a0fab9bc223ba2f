// Add-on sign-in against a tool server whose name rebinds, in a network of
// the test's own (scripts/in_private_network) where 203.0.113.8, an address
// of the public internet to the sign-in, is served on this machine. The
// server there points the sign-in at an https service on this computer; the
// name's other answer (127.0.0.1) must not make that service reachable.
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstring>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/testing/fixture_server.hpp"
#include "zqv-core/version/app_version.hpp"
#include "zqv-runtime/addon_fetch/signin.hpp"

namespace {

constexpr const char* kPublic = "203.0.113.8";

// How "rebind.test" looks up: alternately 127.0.0.1 and the public address,
// or both at once with 127.0.0.1 first.
enum class Rebinding { alternately, both };
std::atomic<Rebinding> g_rebinding{Rebinding::alternately};
std::atomic<int> g_lookups{0};

using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
Lookup system_lookup() {
  static const auto system = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return system;
}

}  // namespace

// This program's own name lookups, which Asio's and the HTTP library's
// resolvers call too.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** found) noexcept {
  if (!node || std::string_view(node) != "rebind.test") return system_lookup()(node, service, hints, found);
  if (g_rebinding == Rebinding::alternately)
    return system_lookup()(g_lookups++ % 2 == 0 ? "127.0.0.1" : kPublic, service, hints, found);
  addrinfo* here = nullptr;
  if (const int rc = system_lookup()("127.0.0.1", service, hints, &here); rc != 0) return rc;
  addrinfo* last = here;
  while (last->ai_next) last = last->ai_next;
  if (const int rc = system_lookup()(kPublic, service, hints, &last->ai_next); rc != 0) {
    freeaddrinfo(here);
    return rc;
  }
  *found = here;
  return 0;
}

namespace zqv::runtime::addons {
namespace {

namespace fsys = std::filesystem;
using zqv::test::get;
using zqv::test::put;

bool public_address_is_here() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, kPublic, &address.sin_addr);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

std::string port_of(const zqv::test::FixtureServer& server) {
  return server.origin().substr(server.origin().rfind(':') + 1);
}

TEST(SignInRebinding, TheServiceOnThisComputerIsNeverAskedOnThePublicServersWord) {
  if (!public_address_is_here()) GTEST_SKIP() << "runs in a network of its own: scripts/in_private_network";
  zqv::test::TempDir dir;
  const fsys::path tls = dir.path() / "tls";
  const fsys::path outside = dir.path() / "outside";
  const fsys::path inside = dir.path() / "inside";
  fsys::create_directories(outside);
  fsys::create_directories(inside);
  const fsys::path script = fsys::path(ZQV_FIXTURES_DIR) / "fake-mcp-oauth.py";
  put(outside / "routes.json", "{}");
  zqv::test::FixtureServer server(script, outside, {outside.string(), kPublic, tls.string(), "rebind.test"});
  ASSERT_TRUE(server.ready());
  // An https service on this computer, with metadata of its own.
  put(inside / "routes.json",
      R"({"GET /.well-known/oauth-authorization-server/tenant": {"body": "{\"authorization_endpoint\": \"{origin}/a\", \"registration_endpoint\": \"{origin}/r\"}"}})");
  zqv::test::FixtureServer service(script, inside, {inside.string(), "127.0.0.1", tls.string()});
  ASSERT_TRUE(service.ready());

  // The server's challenge names its metadata at its public address, which
  // names the service on this computer as its authorization server.
  const std::string port = port_of(server);
  const std::string challenge = "Bearer resource_metadata=\"https://" + std::string(kPublic) + ":" + port + "/meta\"";
  put(outside / "routes.json",
      json::to_compact(json::Value{
          {"GET /mcp",
           {{"status", 401}, {"headers", json::Value::array({json::Value::array({"WWW-Authenticate", challenge})})}}},
          {"GET /meta",
           {{"body", R"({"authorization_servers": ["https://127.0.0.1:)" + port_of(service) + R"(/tenant"]})"}}}}));

  struct Case {
    Rebinding rebinding;
    const char* outcome;
  };
  const Case cases[] = {
      // The probe's own lookup finds 127.0.0.1, where the server's port is closed.
      {Rebinding::alternately, "addonSignInUnreachable"},
      // The probe reaches the server at the public address after 127.0.0.1 refused it.
      {Rebinding::both, R"(addonSignInLocalAddress {"address":"127.0.0.1","host":"rebind.test"})"},
  };
  for (const Case& c : cases) {
    g_rebinding = c.rebinding;
    g_lookups = 0;
    http::ClientOptions options;
    options.user_agent = app_user_agent();
    options.ca_file = (tls / "ca.pem").string();
    options.use_system_proxy = false;
    Result<http::Client> client = http::Client::create(std::move(options));
    ASSERT_TRUE(client);
    boost::asio::io_context io;
    const Result<std::optional<std::string>> outcome =
        async::block_on(io, discover_and_register_oauth_client(*client, "https://rebind.test:" + port + "/mcp", 28300));
    std::string text = outcome ? (*outcome ? "client " + **outcome : "no client") : "";
    if (!outcome) {
      const Problem problem = Problem::from_error(outcome.error());
      text = problem.code == "addonSignInUnreachable" ? problem.code : problem.text();
    }
    EXPECT_EQ(text, c.outcome);
    EXPECT_EQ(get(inside / "requests.log"), "") << static_cast<int>(c.rebinding);
    fsys::remove(inside / "requests.log");
  }
  EXPECT_NE(get(outside / "requests.log").find("GET /meta"), std::string::npos) << get(outside / "requests.log");
}

}  // namespace
}  // namespace zqv::runtime::addons
