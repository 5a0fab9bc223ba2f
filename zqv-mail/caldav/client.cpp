/*
 * Sends signed-in CalDAV requests and turns the replies into values or an Error. A request takes
 * the same path each time: the href is made absolute, the URL is checked against the home address,
 * and only then is the request built with its Authorization header. PROPFIND and REPORT share one
 * loop that follows redirects by hand, while OPTIONS and the probe return the status and one
 * header. The base may be replaced during discovery and decides where path hrefs lead; the home
 * address stays fixed and decides where credentials may go.
 */
#include "zqv-mail/caldav/client.hpp"

#include <fmt/format.h>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-mail/caldav/detail/credential_host.hpp"
#include "zqv-mail/caldav/xml.hpp"

namespace zqv::mail::caldav {
namespace {

std::string origin_of(const url::Url& u) {
  std::string out = u.scheme + "://" + url::host_text(u.host);
  if (u.port) out += fmt::format(":{}", *u.port);
  return out;
}

}  // namespace

std::string path_of(std::string_view href) {
  if (href.starts_with("/")) return std::string(href);
  auto parsed = url::parse(href);
  if (!parsed) return std::string(href);
  std::string_view rest = parsed->rest;
  const auto end = rest.find_first_of("?#");
  rest = rest.substr(0, end);
  return rest.empty() ? std::string("/") : std::string(rest);
}

Client::Client(url::Url home, std::string base, Credentials credentials, std::shared_ptr<http::Client> http)
    : home_(std::move(home)), base_(std::move(base)), credentials_(std::move(credentials)), http_(std::move(http)) {}

std::optional<std::string> Client::absolute(std::string_view href) const {
  if (href.empty()) return std::nullopt;
  if (href.starts_with("/")) {
    auto base = url::parse(base_);
    if (!base) return std::nullopt;
    return origin_of(*base) + std::string(href);
  }
  auto parsed = url::parse(href);
  if (!parsed) return std::nullopt;
  return std::string(href);
}

bool Client::may_send_to(std::string_view absolute_url) const { return credentials_may_go_to(home_, absolute_url); }

// The credentials are added without a check here, so a caller must have asked may_send_to about
// the target first.
http::Request Client::request(std::string method, std::string target) const {
  http::Request r;
  r.method = std::move(method);
  r.url = std::move(target);
  // The HTTP client must not follow redirects by itself, or the next address would be asked
  // without passing may_send_to.
  r.redirects = http::RedirectPolicy::none();
  if (const auto* password = std::get_if<std::string>(&credentials_.secret)) {
    r.headers.add("Authorization", "Basic " + crypto::base64_encode(credentials_.user + ":" + *password), true);
  } else {
    // The token is read from the cell for each request, so one set in the meantime is used from
    // the next request or redirect hop on.
    r.headers.add("Authorization", "Bearer " + std::get<std::shared_ptr<TokenCell>>(credentials_.secret)->get(), true);
  }
  return r;
}

namespace {

bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

async::Task<Outcome<std::vector<Response>>> Client::multistatus(std::string method, std::string_view href, int depth,
                                                                std::string body) {
  // The href is used only up to the first co_await; later hops work on the owned target.
  auto target = absolute(href);
  if (!target) co_return Error{"InvalidInput", fmt::format("not an address: {}", href)};
  for (int hop = 0;; ++hop) {
    if (!may_send_to(*target)) co_return Error{"Request", "the server pointed outside the calendar address's domain"};
    http::Request r = request(method, *target);
    r.headers.set("Depth", std::to_string(depth));
    r.headers.set("Content-Type", "application/xml; charset=utf-8");
    // The body is copied, since a redirect sends the same method and body again.
    r.body = http::Body(body);
    auto opened = co_await http_->open(std::move(r));
    if (!opened) co_return Error{"Request", opened.error().full_text()};
    http::ResponseStream stream = std::move(*opened);
    const int status = stream.status();
    // Hops 0 to 4 follow a redirect. A sixth one in a row, at hop 5, falls through to the status
    // test and ends as BadStatusCode.
    if (is_redirect(status) && hop < kMaxRedirects) {
      const auto location = stream.headers().find("Location");
      if (!location) co_return Error{"BadStatusCode", std::to_string(status)};
      auto next = url::parse(*location);
      target = next ? std::optional<std::string>(std::string(*location)) : absolute(*location);
      if (!target) co_return Error{"InvalidResponse", "a redirect without a usable address"};
      continue;
    }
    if (status < 200 || status > 299) co_return Error{"BadStatusCode", std::to_string(status)};
    xml::Reader reader;
    std::size_t read = 0;
    while (true) {
      auto piece = co_await stream.next();
      if (!piece) co_return Error{"Request", piece.error().full_text()};
      // An empty piece marks the end of the body.
      if (!*piece) break;
      read += (*piece)->size();
      // The total is checked before feeding, so the piece that crosses the limit never reaches the
      // parser.
      if (read > kMaxBodyBytes) co_return Error{"InvalidResponse", "the answer is larger than 32 MiB"};
      if (auto fed = reader.feed(**piece); !fed) co_return Error{"Xml", fed.error().message()};
    }
    auto root = reader.finish();
    if (!root) co_return Error{"Xml", root.error().message()};
    auto responses = read_multistatus(*root);
    if (!responses) co_return Error{"InvalidResponse", responses.error().message()};
    co_return std::move(*responses);
  }
}

async::Task<Outcome<std::vector<Response>>> Client::propfind(std::string_view href, int depth, std::string body) {
  return multistatus("PROPFIND", href, depth, std::move(body));
}

async::Task<Outcome<std::vector<Response>>> Client::report(std::string_view href, int depth, std::string body) {
  return multistatus("REPORT", href, depth, std::move(body));
}

async::Task<Outcome<std::pair<int, std::string>>> Client::options(std::string_view href) {
  auto target = absolute(href);
  if (!target || !may_send_to(*target)) co_return Error{"InvalidInput", "not an address on the calendar's domain"};
  auto reply = co_await http_->fetch(request("OPTIONS", *target));
  if (!reply) co_return Error{"Request", reply.error().full_text()};
  // A reply with any status is a success here, 401 included, and a missing DAV header becomes
  // empty text. The caller judges both.
  co_return std::pair<int, std::string>(reply->status, std::string(reply->headers.find("DAV").value_or("")));
}

async::Task<Outcome<std::pair<int, std::string>>> Client::probe(std::string_view href) {
  auto target = absolute(href);
  if (!target || !may_send_to(*target)) co_return Error{"InvalidInput", "not an address on the calendar's domain"};
  // Opening the stream is enough, as only the status and headers are wanted; the body is not read.
  auto opened = co_await http_->open(request("GET", *target));
  if (!opened) co_return Error{"Request", opened.error().full_text()};
  co_return std::pair<int, std::string>(opened->status(), std::string(opened->headers().find("Location").value_or("")));
}

}  // namespace zqv::mail::caldav
