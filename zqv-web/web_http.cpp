#include "zqv-web/detail/web_http.hpp"

#include <cstdlib>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-web/detail/content_kind.hpp"
#include "zqv-web/guard.hpp"

namespace zqv::web {
namespace {

IpAddress to_ip(const boost::asio::ip::address& address) {
  if (address.is_v4()) return url::Ipv4{address.to_v4().to_uint()};
  const auto bytes = address.to_v6().to_bytes();
  url::Ipv6 v6;
  for (int i = 0; i < 8; ++i) v6.pieces[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return v6;
}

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
    if (raw.size() + (*piece)->size() > limit) {
      raw.append(**piece, 0, limit - raw.size());
      cut = true;
      break;
    }
    raw += **piece;
  }
  Result<Decoded> decoded = decode_content_encoding(encoding.value_or(""), raw, limit);
  if (!decoded) co_return fail(decoded.error().message());
  co_return BodyRead{std::move(decoded->bytes), cut || decoded->truncated};
}

}  // namespace

bool proxy_configured() {
  for (const char* name : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "https_proxy", "http_proxy", "all_proxy"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

struct WebHttp::State {
  async::Runtime runtime{async::Runtime::Options{2}};
  std::optional<http::Client> client;
};

WebHttp::WebHttp(std::unique_ptr<State> state) : state_(std::move(state)) {}

WebHttp::~WebHttp() {
  if (state_ && state_->client) state_->client->shutdown();
}

Result<std::shared_ptr<WebHttp>> WebHttp::create(WebHttpOptions options) {
  http::ClientOptions client;
  client.user_agent = std::string(kBrowserUserAgent);
  client.redirects = http::RedirectPolicy::none();
  client.timeouts.overall = std::chrono::seconds(25);
  client.timeouts.connect = std::chrono::seconds(10);
  client.cookie_jar = true;
  // Behind a proxy the connection goes to the proxy, whose address says
  // nothing about the target; callers check the target's names first.
  if (!options.allow_loopback && !proxy_configured()) {
    const bool test_loopback = options.test_origin.has_value();
    client.address_check = [test_loopback](const boost::asio::ip::address& address) -> Result<void> {
      if (test_loopback && address == boost::asio::ip::make_address("127.0.0.1")) return {};
      const IpAddress ip = to_ip(address);
      if (is_refused_ip(ip)) return fail(address_text(ip) + " is on this computer or its network");
      return {};
    };
  }
  Result<http::Client> built = http::Client::create(std::move(client));
  if (!built) return fail(built.error().context("HTTP client"));
  auto state = std::make_unique<State>();
  state->client.emplace(std::move(*built));
  return std::shared_ptr<WebHttp>(new WebHttp(std::move(state)));
}

Result<SearchReply> WebHttp::post(const SearchPost& post, std::size_t cap) {
  http::Request request;
  request.method = "POST";
  request.url = post.url;
  request.headers.add("Accept", "*/*");
  for (const auto& [name, value] : post.headers) request.headers.add(name, value, name == "Authorization");
  request.body = http::Body(post.body);
  http::Client& client = *state_->client;
  auto exchange = [&client, request = std::move(request), cap]() -> async::Task<Result<SearchReply>> {
    Result<http::ResponseStream> opened = co_await client.open(request);
    if (!opened) co_return fail(describe_http_error(opened.error()));
    SearchReply reply{opened->status(), {}, std::nullopt};
    Result<BodyRead> body = co_await read_response_body(*opened, cap);
    if (body) {
      reply.body = std::move(body->bytes);
    } else {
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
  http::Client& client = *state_->client;
  auto exchange = [&client, request = std::move(request), &cap_for]() -> async::Task<Result<Page>> {
    Result<http::ResponseStream> opened = co_await client.open(request);
    if (!opened) co_return fail(describe_http_error(opened.error()));
    Page page;
    page.head.status = opened->status();
    const auto header = [&](std::string_view name) -> std::optional<std::string> {
      const std::optional<std::string_view> value = opened->headers().find(name);
      return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
    };
    page.head.content_type = header("content-type");
    page.head.location = header("location");
    page.head.content_encoding = header("content-encoding");
    const std::optional<std::size_t> cap = cap_for(page.head);
    if (!cap) co_return page;
    Result<BodyRead> body = co_await read_response_body(*opened, *cap);
    if (!body) co_return fail(std::move(body).error());
    page.body = std::move(body->bytes);
    page.truncated = body->cut;
    page.body_read = true;
    co_return page;
  };
  return async::wait_on(state_->runtime.executor(), exchange());
}

std::string describe_http_error(const Error& error) {
  const Error* innermost = &error;
  while (innermost->cause()) innermost = innermost->cause();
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
