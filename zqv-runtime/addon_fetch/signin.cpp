/*
 * Registers this app at a remote server in one coroutine: a probe, then resource metadata,
 * authorization metadata and the registration itself, in that order. Each request goes through
 * send, which shares one SignIn by reference; the first answer fixes the reach and later hops are
 * held to it, so the probe must come first. A document that is absent or unusable travels as an
 * empty optional and the search goes on, while a transport failure ends the sign-in as a problem.
 * The port functions at the end stand apart and pick where the login's callback can listen.
 */
#include "zqv-runtime/addon_fetch/signin.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <algorithm>

// GCC 12 mistakes Asio's coroutine frame allocation for a mismatched delete.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <boost/asio/ip/address.hpp>

#include "zqv-core/http/errors.hpp"
#include "zqv-core/http/ip_address.hpp"
#include "zqv-core/http/redirect.hpp"
#include "zqv-core/http/status_text.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-core/version/app_version.hpp"
#include "zqv-runtime/addons/signin.hpp"

namespace zqv::runtime::addons {
namespace {

// One sign-in's facts. Its reach is known once the server has answered:
// the network of the address the server's own connection went to, so a
// name that looks up one way and connects another widens nothing.
struct SignIn {
  http::Client& client;
  std::string host;
  // Taken once from the server's own address. It is handed both to the address check and to the
  // redirect rule, so the two judge loopback alike.
  bool allow_loopback = false;
  // Empty until the first hop has answered. send fills it only while it is empty, so a later
  // server can't replace the first one's reach.
  std::optional<SignInReach> reach;

  Failure unreachable(std::string detail) const {
    return fail(Problem("addonSignInUnreachable").with_str_param("host", host).with_detail(detail).into_error());
  }
  // The sign-in was sent to `where`, on this computer or a network the
  // server isn't on.
  Failure sent_inside(std::string where) const {
    return fail(Problem("addonSignInLocalAddress")
                    .with_str_param("host", host)
                    .with_str_param("address", std::move(where))
                    .into_error());
  }
};

// The reach of a server that answered from `peer`; only the public internet
// when the address is unknown.
SignInReach reach_of_peer(const std::string& peer) {
  // The error_code overload keeps text that isn't an address from throwing inside the coroutine;
  // the error leads to a reach built from no addresses.
  boost::system::error_code error;
  const boost::asio::ip::address address = boost::asio::ip::make_address(peer, error);
  if (error) return SignInReach({});
  return SignInReach({http::ip_address_of(address)});
}

// The answer of `request`, its redirects followed one hop at a time while
// the sign-in's rule lets them; a redirect it stops is the answer. Once the
// reach is known, every hop's host and the address it connects to must be
// within it; the first hop of all (the server itself, as the person named
// it) sets it. Failures are the sign-in's problems.
async::Task<Result<http::ResponseStream>> send(SignIn& s, http::Request request) {
  // Counts the requests sent, this one included, for the redirect rule. In the redirect test four
  // redirects pass, and the fifth, seen with visited at 5, ends the sign-in.
  for (std::size_t visited = 1;; ++visited) {
    // Set again on every hop, so each one gets its own 15 seconds instead of a share of one limit
    // for the chain.
    request.timeouts.overall = kSignInRequestLimit;
    // A redirect has to come back here as an answer; if the client followed it, the next host
    // would miss the checks of this loop.
    request.redirects = http::RedirectPolicy::none();
    const Result<url::Url> address = url::parse(request.url);
    const std::string where = address ? url::host_text(address->host) : request.url;
    // Judges a name before anything is looked up or sent. A host written as an IP address isn't a
    // Domain and is left to address_check below.
    if (const auto* domain = address ? std::get_if<url::Domain>(&address->host) : nullptr;
        s.reach && domain && !s.reach->allows_name(domain->name))
      co_return s.sent_inside(where);
    // A copy, because open takes the hop by move while request is still needed to resolve Location
    // and to build the next request.
    http::Request hop = request;
    // The name check alone isn't enough, since an allowed name can still lead to an inside
    // address. The reach is captured by value, so the check doesn't depend on s. Before the reach
    // is known, the branch below accepts whatever address the server has.
    if (s.reach)
      hop.address_check = [reach = *s.reach](const boost::asio::ip::address& address) -> Result<void> {
        const url::IpAddress ip = http::ip_address_of(address);
        if (!reach.allows_address(ip)) return fail(url::address_text(ip) + " is on this computer or its network");
        return ok();
      };
    else hop.address_check = [](const boost::asio::ip::address&) -> Result<void> { return ok(); };
    Result<http::ResponseStream> answer = co_await s.client.open(std::move(hop));
    // Has to come before the general failure test, or a refusal by address_check would be reported
    // as an unreachable server.
    if (!answer && http::error_kind(answer.error()) == http::ErrorKind::address_refused) co_return s.sent_inside(where);
    if (!answer) co_return s.unreachable(answer.error().full_text());
    // A redirect counts as an answer too: the reach comes from the host that sent it, before its
    // target is looked at.
    if (!s.reach) s.reach = reach_of_peer(answer->peer_address());
    const int status = answer->status();
    const std::optional<std::string_view> location = answer->headers().find("Location");
    // A redirect status without a Location can't be followed, so it is handed to the caller like
    // any other answer.
    if (!http::is_followed_redirect(status) || !location) co_return answer;
    const Result<std::string> target = http::resolve_url(request.url, *location);
    if (!target) co_return answer;
    // The rule sees the absolute target, so a relative Location such as "/hop1" is judged by the
    // full address it leads to.
    const RedirectStep step = signin_redirect_rule(s.allow_loopback, visited, *target);
    if (step == RedirectStep::fail) co_return s.unreachable("too many redirects");
    if (step == RedirectStep::stop) co_return answer;
    Result<http::Request> next = http::redirected_request(request, status, *location);
    if (!next) co_return s.unreachable(next.error().full_text());
    request = std::move(*next);
  }
}

// The body as JSON; none when it is over the limit or isn't JSON.
async::Task<Result<std::optional<json::Value>>> read_json_body(const SignIn& s, http::ResponseStream& answer) {
  std::string body;
  for (;;) {
    Result<std::optional<std::string>> piece = co_await answer.next();
    if (!piece) co_return s.unreachable(piece.error().full_text());
    if (!*piece) break;
    // Checked before appending, so body never grows past the limit. A body of exactly the limit
    // passes: the tests accept 262144 bytes and refuse 262145.
    if (body.size() + (*piece)->size() > kSignInBodyLimit) co_return std::optional<json::Value>();
    body += **piece;
  }
  Result<json::Value> value = json::parse(body);
  if (!value) co_return std::optional<json::Value>();
  co_return std::optional<json::Value>(std::move(*value));
}

// Has three outcomes: a failure ends the whole sign-in, none sends the caller on to its next
// candidate, and a value is any JSON, so the caller still has to check its shape.
async::Task<Result<std::optional<json::Value>>> fetch_metadata_document(SignIn& s, std::string address) {
  // send applies the address rule to redirect targets only, so the first address of a request has
  // to be checked by whoever starts it.
  if (!sign_in_address_allowed(address, s.allow_loopback)) co_return std::optional<json::Value>();
  http::Request request;
  request.url = std::move(address);
  request.headers.add("Accept", "application/json");
  ZQV_CO_TRY(http::ResponseStream answer, co_await send(s, std::move(request)));
  // This also catches a redirect that send stopped at, whose 3xx status makes the candidate count
  // as absent.
  if (answer.status() < 200 || answer.status() > 299) co_return std::optional<json::Value>();
  co_return co_await read_json_body(s, answer);
}

// The pointer leads into object and holds only while object is alive and unmoved. A null or any
// other value that isn't an object gives nullptr, so callers needn't test for that first.
const json::Value* member(const json::Value& object, const char* name) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

// Accepts tab and the bytes 0x20 to 0x7e. The casts make bytes from 0x80 up compare as large
// numbers whether or not char is signed.
bool visible_text(std::string_view value) {
  for (char c : value)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
    else if (static_cast<unsigned char>(c) >= 0x7f) return false;
  return true;
}

// Keeps the order of first sight, which is the order sent to the server: {files:read, files:write}
// plus {files:read, extra} gives files:read, files:write, extra.
void add_scopes(std::vector<std::string>& scopes, const std::vector<std::string>& more) {
  for (const std::string& scope : more)
    if (std::find(scopes.begin(), scopes.end(), scope) == scopes.end()) scopes.push_back(scope);
}

}  // namespace

Result<http::Client> sign_in_web_client() {
  http::ClientOptions options;
  options.user_agent = app_user_agent();
  options.redirects = http::RedirectPolicy::none();
  return http::Client::create(std::move(options));
}

async::Task<Result<std::optional<std::string>>> discover_and_register_oauth_client(http::Client& client,
                                                                                   std::string server,
                                                                                   std::uint16_t port) {
  using NoClient = std::optional<std::string>;
  Result<url::Url> parsed = url::parse(server);
  if (!parsed) co_return fail(Problem::bad_request_owned(parsed.error().full_text()).into_error());
  // Plain http passes only for a loopback server, so another http address ends here with no client
  // and no request.
  if (!sign_in_address_allowed(server, is_loopback_url(server))) co_return NoClient();
  SignIn s{client, url::host_text(parsed->host), is_loopback_url(server), std::nullopt};

  // The probe: only its challenges matter; its body is dropped unread.
  std::vector<std::string> challenges;
  {
    // The inner block ends the probe's response before the next request starts, which is why the
    // challenges are copied out as strings. The status isn't looked at; a 200 without a challenge
    // simply leaves the list empty.
    http::Request probe;
    probe.url = server;
    probe.headers.add("Accept", "application/json, text/event-stream");
    ZQV_CO_TRY(http::ResponseStream probed, co_await send(s, std::move(probe)));
    for (const http::Header& header : probed.headers())
      if (http::iequals(header.name, "WWW-Authenticate") && visible_text(header.value))
        challenges.push_back(header.value);
  }

  std::optional<std::string> challenge_address;
  // The first challenge that names a metadata address decides. The loop ends there even when that
  // address doesn't resolve, and challenge_address then stays empty.
  for (const std::string& challenge : challenges) {
    const std::optional<std::string> found = challenge_resource_metadata(challenge);
    if (!found) continue;
    if (Result<std::string> resolved = http::resolve_url(server, *found)) challenge_address = *resolved;
    break;
  }

  json::Value resource;  // null until a document names its authorization servers
  for (std::string address : resource_metadata_urls(server, challenge_address)) {
    ZQV_CO_TRY(std::optional<json::Value> document, co_await fetch_metadata_document(s, std::move(address)));
    const json::Value* servers = document ? member(*document, "authorization_servers") : nullptr;
    // An empty array is enough to end the search; the issuer then falls back to the server's
    // origin.
    if (servers == nullptr || !servers->is_array()) continue;
    // servers points into the document being moved, so it isn't used after this line and is looked
    // up again in resource below.
    resource = std::move(*document);
    break;
  }

  // Takes the first listed authorization server if it is a string that parses, without trying the
  // others. Otherwise the origin serves: a server at /mcp gives the address of "/" on the same
  // host.
  std::string issuer = server;
  const json::Value* servers = member(resource, "authorization_servers");
  if (servers != nullptr && servers->is_array() && !servers->empty() && (*servers)[0].is_string() &&
      url::parse((*servers)[0].get<std::string>())) {
    issuer = (*servers)[0].get<std::string>();
  } else if (Result<std::string> origin = http::resolve_url(server, "/")) {
    issuer = *origin;
  }

  std::optional<json::Value> authorization;
  for (std::string address : authorization_metadata_urls(issuer)) {
    ZQV_CO_TRY(std::optional<json::Value> document, co_await fetch_metadata_document(s, std::move(address)));
    const json::Value* endpoint = document ? member(*document, "authorization_endpoint") : nullptr;
    // An authorization endpoint is all a document needs to be chosen. If it then lacks a
    // registration endpoint, the result is no client, and later candidates aren't asked.
    if (endpoint == nullptr || !endpoint->is_string()) continue;
    authorization = std::move(*document);
    break;
  }
  if (!authorization) co_return NoClient();

  const json::Value* registration = member(*authorization, "registration_endpoint");
  if (registration == nullptr || !registration->is_string()) co_return NoClient();
  const std::string registration_url = registration->get<std::string>();
  if (!url::parse(registration_url) || !sign_in_address_allowed(registration_url, s.allow_loopback))
    co_return NoClient();

  std::vector<std::string> scopes;
  // The server's own challenge comes first, then the resource's scopes, then the authorization
  // server's, which sets the order in the registration.
  for (const std::string& challenge : challenges) add_scopes(scopes, challenge_scopes(challenge));
  add_scopes(scopes, supported_scopes(resource));
  add_scopes(scopes, supported_scopes(*authorization));

  http::Request request;
  request.method = "POST";
  request.url = registration_url;
  request.headers.add("Accept", "application/json");
  request.headers.add("Content-Type", "application/json");
  request.body = registration_body(oauth_redirect_uri(server, port), scopes);
  ZQV_CO_TRY(http::ResponseStream answer, co_await send(s, std::move(request)));
  const int status = answer.status();
  if (status < 200 || status > 299) {
    // A 4xx is the server's refusal and means no client. 408 and 429 may pass with time, so they
    // are reported as problems, as are 5xx and redirects that weren't followed.
    if (status >= 400 && status <= 499 && status != 408 && status != 429) co_return NoClient();
    co_return s.unreachable("registering: HTTP " + http::status_text(status));
  }
  ZQV_CO_TRY(std::optional<json::Value> reply, co_await read_json_body(s, answer));
  if (!reply) co_return s.unreachable("registering: not an answer");
  const Registration registered = read_registration(*reply);
  if (std::holds_alternative<NoClientId>(registered)) co_return s.unreachable("registering: no client id");
  // A client that has to keep a secret is of no use here, because this app registers as a public
  // one.
  if (std::holds_alternative<Confidential>(registered)) co_return NoClient();
  // NoClient is just the optional's alias, here holding the id. std::get can't throw, as the other
  // two alternatives were ruled out above.
  co_return NoClient(std::get<std::string>(registered));
}

bool callback_port_is_free(std::uint16_t port) {
  // Close-on-exec keeps a process started meanwhile from inheriting the socket and holding the
  // port after the close below.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Listening is tried as well as binding, since the login needs both. The socket is closed at
  // once, so the port isn't reserved and can be taken before the agent listens.
  const bool bound =
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0;
  ::close(fd);
  return bound;
}

std::uint16_t choose_callback_port(std::string_view server) {
  // Candidates depend on the server and the index alone, so a server gets the same port again as
  // long as it and those before it are in the same state.
  for (std::uint16_t i = 0; i < kCallbackPorts; ++i)
    if (const std::uint16_t port = callback_port_candidate(server, i); callback_port_is_free(port)) return port;
  return callback_port_for(server);
}

}  // namespace zqv::runtime::addons
