/*
 * Sends the search and page requests and turns their failures into sentences for the model. post
 * and get first let State::route decide between a direct connection and a proxy, then open the
 * response in a coroutine on the runtime and block until it is done. Both read the body through
 * read_response_body under a byte limit. Unless loopback is allowed, addresses are checked in one
 * of two places: by the client when it connects directly, or by pinned_address before a request
 * goes to a proxy.
 */
#include "zqv-web/detail/web_http.hpp"

#include <algorithm>
#include <cstdlib>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/http/ip_address.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-web/detail/content_kind.hpp"
#include "zqv-web/guard.hpp"
#include "zqv-web/system_lookup.hpp"

namespace zqv::web {
namespace {

struct BodyRead {
  std::string bytes;
  bool cut = false;
};

// A response's body read up to `limit` bytes, the rest left unread, and its
// content encoding undone within the same limit. Failures are sentences for
// the model.
async::Task<Result<BodyRead>> read_response_body(http::ResponseStream& response, std::size_t limit) {
  const std::optional<std::string_view> encoding = response.headers().find("content-encoding");
  std::string raw;
  bool cut = false;
  for (;;) {
    Result<std::optional<std::string>> piece = co_await response.next();
    if (!piece) co_return fail(describe_http_error(piece.error()));
    if (!*piece) break;
    // `raw` never grows past `limit`, so the subtraction can't wrap. A body of exactly `limit`
    // bytes is not cut: with a limit of 10 and 8 bytes held, a piece of 2 fits, while a piece of 3
    // adds 2 and sets `cut`.
    if (raw.size() + (*piece)->size() > limit) {
      raw.append(**piece, 0, limit - raw.size());
      cut = true;
      break;
    }
    raw += **piece;
  }
  // The limit is given again because a short compressed body can unpack to far more than was
  // received.
  Result<Decoded> decoded = decode_content_encoding(encoding.value_or(""), raw, limit);
  if (!decoded) co_return fail(decoded.error().message());
  co_return BodyRead{std::move(decoded->bytes), cut || decoded->truncated};
}

}  // namespace

struct WebHttp::State {
  // Declared ahead of the client so that it is destroyed after it: members go in reverse order.
  async::Runtime runtime{async::Runtime::Options{2}};
  std::optional<http::Client> client;
  WebHttpOptions options;

  bool from_test_origin(const std::string& address) const {
    // The added slash marks the end of the origin, so one that ends in port 80 doesn't also match
    // port 8080.
    return options.test_origin && address.starts_with(*options.test_origin + "/");
  }
  // Sets how the request leaves: straight to the site, where the client's
  // check sees every address it connects to; or through the proxy the
  // environment names for it, pinned to the address checked here. Fails
  // with the sentence for the model when that address may not be opened.
  Result<void> route(http::Request& request) const;
};

namespace {

// The address a proxied request is pinned to: the host itself when it is an
// IP address, else the first IPv4 address its name looks up to (proxies
// that reach no IPv6 are common), or the first of all. Refused when any of
// them is on this computer or its network, and when the name can't be
// looked up here (the proxy alone would then decide where it leads).
Result<std::string> pinned_address(const url::Url& target, const Lookup& lookup) {
  const auto refused = [](std::string what) {
    return fail(GuardError{GuardError::Kind::local, std::move(what)}.display());
  };
  if (const std::optional<IpAddress> literal = url::host_address(target.host)) {
    if (url::is_local_address(*literal)) return refused(url::address_text(*literal));
    return url::host_text(target.host);
  }
  const auto* domain = std::get_if<url::Domain>(&target.host);
  if (!domain) return fail(GuardError{GuardError::Kind::unusable, "no host"}.display());
  const std::uint16_t port = target.port.value_or(url::default_port(target.scheme).value_or(0));
  const std::optional<std::vector<IpAddress>> found = lookup(domain->name, port);
  // An empty list is treated like a failed lookup, which also makes front() below valid.
  if (!found || found->empty())
    return fail("couldn't connect to the site (" + domain->name + " couldn't be looked up)");
  for (const IpAddress& address : *found)
    if (url::is_local_address(address)) return refused(domain->name);
  const auto v4 = std::find_if(found->begin(), found->end(),
                               [](const IpAddress& address) { return std::holds_alternative<url::Ipv4>(address); });
  if (v4 != found->end()) return url::address_text(*v4);
  // No IPv4 address was found, so the first one is IPv6 and takes brackets.
  return "[" + url::address_text(found->front()) + "]";
}

}  // namespace

Result<void> WebHttp::State::route(http::Request& request) const {
  if (options.allow_loopback) return ok();
  Result<url::Url> target = url::parse(request.url);
  // An address that can't be parsed is no error here: it goes to the client as a direct request,
  // under the client's own address check.
  if (!target || from_test_origin(request.url)) {
    request.proxy = "";
    return ok();
  }
  std::optional<std::string> proxy =
      http::environment_proxy(target->scheme, url::host_text(target->host), options.environment);
  if (!proxy) {
    request.proxy = "";
    return ok();
  }
  // On refusal this returns before the proxy is set, and post and get then send nothing.
  ZQV_TRY(std::string pinned, pinned_address(*target, options.lookup));
  request.proxy = std::move(*proxy);
  request.pinned_address = std::move(pinned);
  // The only connection is the one to the proxy, whatever its address.
  request.address_check = [](const boost::asio::ip::address&) -> Result<void> { return ok(); };
  return ok();
}

WebHttp::WebHttp(std::unique_ptr<State> state) : state_(std::move(state)) {}

WebHttp::~WebHttp() {
  // Shut down here, while the runtime in the same State still exists.
  if (state_ && state_->client) state_->client->shutdown();
}

Result<std::shared_ptr<WebHttp>> WebHttp::create(WebHttpOptions options) {
  http::ClientOptions client;
  client.user_agent = std::string(kBrowserUserAgent);
  // Redirects come back to the caller as a status and a location, so each next address needs its
  // own call to get and passes through route again.
  client.redirects = http::RedirectPolicy::none();
  client.timeouts.overall = std::chrono::seconds(25);
  client.timeouts.connect = std::chrono::seconds(10);
  client.cookie_jar = true;
  if (!options.allow_loopback) {
    const bool test_loopback = options.test_origin.has_value();
    client.address_check = [test_loopback](const boost::asio::ip::address& address) -> Result<void> {
      if (test_loopback && address == boost::asio::ip::make_address("127.0.0.1")) return {};
      const IpAddress ip = http::ip_address_of(address);
      if (url::is_local_address(ip)) return fail(url::address_text(ip) + " is on this computer or its network");
      return {};
    };
  }
  Result<http::Client> built = http::Client::create(std::move(client));
  if (!built) return fail(built.error().context("HTTP client"));
  // route relies on both functions being set, so they have to be filled in before the options go
  // into State.
  if (!options.lookup) options.lookup = system_lookup;
  if (!options.environment) options.environment = [](const char* name) -> const char* { return std::getenv(name); };
  auto state = std::make_unique<State>();
  state->client.emplace(std::move(*built));
  state->options = std::move(options);
  return std::shared_ptr<WebHttp>(new WebHttp(std::move(state)));
}

Result<SearchReply> WebHttp::post(const SearchPost& post, std::size_t cap) {
  http::Request request;
  request.method = "POST";
  request.url = post.url;
  request.headers.add("Accept", "*/*");
  for (const auto& [name, value] : post.headers) request.headers.add(name, value, name == "Authorization");
  request.body = http::Body(post.body);
  if (Result<void> routed = state_->route(request); !routed) return fail(std::move(routed).error());
  http::Client& client = *state_->client;
  // The coroutine reaches its captures through the lambda object, so `exchange` has to outlive it;
  // it does, because wait_on returns only when the work is finished.
  auto exchange = [&client, request = std::move(request), cap]() -> async::Task<Result<SearchReply>> {
    Result<http::ResponseStream> opened = co_await client.open(request);
    if (!opened) co_return fail(describe_http_error(opened.error()));
    SearchReply reply{opened->status(), {}, std::nullopt};
    Result<BodyRead> body = co_await read_response_body(*opened, cap);
    if (body) {
      reply.body = std::move(body->bytes);
    } else {
      // A body that fails is no failure of the call: the status has already arrived and goes back
      // with the error text beside it. In get the same failure ends the call.
      reply.body_error = body.error().message();
    }
    co_return reply;
  };
  return async::wait_on(state_->runtime.executor(), exchange());
}

Result<WebHttp::Page> WebHttp::get(const std::string& url,
                                   const std::vector<std::pair<std::string, std::string>>& headers,
                                   const CapFor& cap_for) {
  http::Request request;
  request.url = url;
  for (const auto& [name, value] : headers) request.headers.add(name, value);
  if (Result<void> routed = state_->route(request); !routed) return fail(std::move(routed).error());
  http::Client& client = *state_->client;
  auto exchange = [&client, request = std::move(request), &cap_for]() -> async::Task<Result<Page>> {
    Result<http::ResponseStream> opened = co_await client.open(request);
    if (!opened) co_return fail(describe_http_error(opened.error()));
    Page page;
    page.head.status = opened->status();
    const auto header = [&](std::string_view name) -> std::optional<std::string> {
      const std::optional<std::string_view> value = opened->headers().find(name);
      // Copied, because the page outlives the response that owns the headers.
      return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
    };
    page.head.content_type = header("content-type");
    page.head.location = header("location");
    page.head.content_encoding = header("content-encoding");
    // The caller sees the head first and picks the limit from it, or none to leave the body
    // unread. body_read is set only further down, which tells an unread body apart from an empty
    // one.
    const std::optional<std::size_t> cap = cap_for(page.head);
    if (!cap) co_return page;
    ZQV_CO_TRY(BodyRead body, co_await read_response_body(*opened, *cap));
    page.body = std::move(body.bytes);
    page.truncated = body.cut;
    page.body_read = true;
    co_return page;
  };
  return async::wait_on(state_->runtime.executor(), exchange());
}

std::string describe_http_error(const Error& error) {
  const Error* innermost = &error;
  while (innermost->cause()) innermost = innermost->cause();
  // Left unset when the error has no cause, so its own message isn't given twice. Causes in
  // between are dropped: A caused by B caused by C reads `A: C`.
  const std::optional<std::string> cause =
      innermost != &error ? std::optional<std::string>(innermost->message()) : std::nullopt;
  switch (http::error_kind(error)) {
    case http::ErrorKind::timeout: return "the site took too long to answer";
    case http::ErrorKind::connect:
    case http::ErrorKind::address_refused:
    case http::ErrorKind::resolve:
      return "couldn't connect to the site" + (cause ? " (" + *cause + ")" : std::string());
    default: break;
  }
  return error.message() + (cause ? ": " + *cause : std::string());
}

}  // namespace zqv::web
