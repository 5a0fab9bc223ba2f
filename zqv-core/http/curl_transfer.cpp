#include "zqv-core/http/detail/curl_transfer.hpp"

#include <strings.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "zqv-core/http/errors.hpp"

namespace zqv::http::detail {
namespace {

using Clock = TransferClock;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// "HTTP/1.1 200 OK" or "HTTP/2 200": the three digits after the first space.
int parse_status(std::string_view line) {
  std::size_t space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  int status = 0;
  for (char c : line.substr(space + 1, 3)) {
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// The socket address curl is about to connect to, read through Asio's
// endpoint so no system socket header is needed here.
std::optional<boost::asio::ip::tcp::endpoint> endpoint_of(const curl_sockaddr& socket_address) {
  using boost::asio::ip::tcp;
  if (socket_address.socktype != tcp::v4().type()) return std::nullopt;
  if (socket_address.family != tcp::v4().family() && socket_address.family != tcp::v6().family()) return std::nullopt;
  tcp::endpoint endpoint;
  if (socket_address.addrlen > endpoint.capacity()) return std::nullopt;
  std::memcpy(endpoint.data(), &socket_address.addr, socket_address.addrlen);
  endpoint.resize(socket_address.addrlen);
  return endpoint;
}

bool is_tls_failure(CURLcode rc) {
  switch (rc) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_INVALIDCERTSTATUS: return true;
    default: return false;
  }
}

// Methods sent without a body when the request has none; every other method
// sends its (possibly empty) body with a Content-Length.
bool is_bodiless_method(std::string_view method) {
  return method == "GET" || method == "DELETE" || method == "OPTIONS" || method == "TRACE";
}

struct AtAddress {
  std::string url;   // the request's address with the host replaced
  std::string host;  // what the Host header names: the host, and an explicit port
};

// A plain http request pinned to `address` is sent to the address by name
// in its request line, the host in its Host header: through a proxy that is
// an ordinary request, which proxies take for any port, where a tunnel
// (CONNECT) is refused by most for anything but 443. It leads only to the
// address either way. None for an https address or one curl can't read.
std::optional<AtAddress> plain_http_at(const std::string& url, const std::string& address) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parts(curl_url(), &curl_url_cleanup);
  if (!parts || curl_url_set(parts.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(parts.get(), which, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string copy(text);
    curl_free(text);
    return copy;
  };
  const std::optional<std::string> scheme = part(CURLUPART_SCHEME);
  const std::optional<std::string> host = part(CURLUPART_HOST);
  if (!scheme || strcasecmp(scheme->c_str(), "http") != 0 || !host) return std::nullopt;
  const std::optional<std::string> port = part(CURLUPART_PORT);
  if (curl_url_set(parts.get(), CURLUPART_HOST, address.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const std::optional<std::string> pinned = part(CURLUPART_URL);
  if (!pinned) return std::nullopt;
  return AtAddress{*pinned, port ? *host + ":" + *port : *host};
}

// curl's callbacks for one transfer.

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->last_activity = Clock::now();
  if (t->head_sent) return n;  // trailers after a chunked body
  std::string_view line = trim(std::string_view(data, n));
  if (line.starts_with("HTTP/")) {
    t->status = parse_status(line);
    t->headers = Headers();
  } else if (line.empty()) {
    // The end of a head; 1xx heads are followed by the real one.
    if (t->status >= 200) t->send_head();
  } else if (std::size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->headers.add(std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
  }
  return n;
}

// A streamed request body: what the writer has brought so far, or a pause
// until it brings more (the engine resumes the transfer then).
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  bool ended = false;
  const std::size_t n = t->plan.upload->take(buffer, size * count, ended);
  if (n > 0 || ended) {
    t->last_activity = Clock::now();
    return n;
  }
  t->paused = true;
  return CURL_READFUNC_PAUSE;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  if (!t->head_sent) t->send_head();
  if (!t->yielded && t->first_piece_turn && *t->first_piece_turn == *t->loop_turn) {
    // curl keeps these bytes and hands them over again after resuming.
    t->yielded = true;
    t->paused = true;
    t->wants_resume = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  switch (t->exchange->body.offer(std::string_view(data, n))) {
    case ChunkQueue::Offer::accepted:
      t->last_activity = Clock::now();
      if (!t->first_piece_turn) t->first_piece_turn = *t->loop_turn;
      return n;
    case ChunkQueue::Offer::full:
      // curl keeps these bytes and hands them over again after resuming.
      t->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    case ChunkQueue::Offer::reader_gone: t->reader_gone = true; return 0;
  }
  return 0;
}

int on_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* t = static_cast<Transfer*>(user);
  if (down != t->seen_down || up != t->seen_up) {
    t->seen_down = down;
    t->seen_up = up;
    t->last_activity = Clock::now();
  }
  return 0;
}

}  // namespace

Transfer::~Transfer() {
  if (plan.upload) plan.upload->end_transfer();
  if (easy) curl_easy_cleanup(easy);
  curl_slist_free_all(header_lines);
  curl_slist_free_all(connect_to);
}

void Transfer::send_head() {
  head_sent = true;
  const char* peer = nullptr;
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &peer);
  exchange->set_head(Head{status, std::move(headers), peer ? std::string(peer) : std::string()});
}

void Transfer::deliver_failure(Error error) {
  if (head_sent) {
    exchange->body.fail(std::move(error));
  } else {
    head_sent = true;
    exchange->set_head(fail(std::move(error)));
  }
}

curl_socket_t open_socket(Transfer& t, const curl_sockaddr& socket_address, boost::asio::io_context& io) {
  auto endpoint = endpoint_of(socket_address);
  if (!endpoint) return CURL_SOCKET_BAD;  // only TCP over IPv4 or IPv6 is spoken here
  ++t.addresses_tried;
  if (t.plan.address_check) {
    Result<void> verdict = fail("the address check failed");
    try {
      verdict = t.plan.address_check(endpoint->address());
    } catch (const std::exception& e) {
      verdict = fail(std::string("the address check failed: ") + e.what());
    }
    if (!verdict) {
      ++t.addresses_refused;
      if (!t.refusal) t.refusal = verdict.error();
      return CURL_SOCKET_BAD;
    }
  }
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.open(endpoint->protocol(), ec);
  if (ec) return CURL_SOCKET_BAD;
  curl_socket_t handle = socket.release(ec);
  return ec ? CURL_SOCKET_BAD : handle;
}

Error describe_failure(const Transfer& t, CURLcode rc) {
  std::string detail = t.error_text[0] != '\0' ? std::string(t.error_text.data()) : curl_easy_strerror(rc);
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
      if (t.refusal && t.addresses_refused == t.addresses_tried)
        return t.refusal->context(std::string(messages::address_refused));
      return make_error(messages::connect, std::move(detail));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return make_error(messages::resolve, std::move(detail));
    case CURLE_OPERATION_TIMEDOUT: {
      curl_off_t connected_after = 0;
      curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connected_after);
      return make_error(connected_after == 0 ? messages::connect_timeout : messages::overall_timeout,
                        std::move(detail));
    }
    case CURLE_WRITE_ERROR:
      if (t.reader_gone) return make_error(messages::cancelled);
      return make_error(messages::transfer, std::move(detail));
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return make_error(messages::invalid_request, std::move(detail));
    case CURLE_OUT_OF_MEMORY:
      // curl refuses a header line past its limit with this code; before the
      // head is complete it means the server's header, not this process.
      if (!t.head_sent) return make_error(messages::transfer, "the response's header was too large");
      return make_error(messages::transfer, std::move(detail));
    default:
      if (is_tls_failure(rc)) return make_error(messages::tls, std::move(detail));
      return make_error(messages::transfer, std::move(detail));
  }
}

Result<void> prepare(Transfer& t) {
  if (!t.easy) return fail("couldn't create a transfer");
  CURL* e = t.easy;
  const TransferPlan& plan = t.plan;
  bool all_set = true;
  auto set = [&](CURLoption option, auto value) {
    all_set = all_set && curl_easy_setopt(e, option, value) == CURLE_OK;
  };

  const std::optional<AtAddress> at_address =
      plan.pinned_address ? plain_http_at(plan.url, *plan.pinned_address) : std::nullopt;
  if (at_address) t.pinned_url = at_address->url;
  set(CURLOPT_URL, at_address ? t.pinned_url.c_str() : plan.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_ERRORBUFFER, t.error_text.data());
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_NOPROGRESS, 0L);
  set(CURLOPT_XFERINFOFUNCTION, &on_progress);
  set(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  if (plan.fresh_connection) {
    set(CURLOPT_FRESH_CONNECT, 1L);
    set(CURLOPT_FORBID_REUSE, 1L);
  }
  if (plan.connect_timeout.count() > 0) set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(plan.connect_timeout.count()));
  if (plan.overall_timeout.count() > 0) set(CURLOPT_TIMEOUT_MS, static_cast<long>(plan.overall_timeout.count()));
  if (plan.proxy) set(CURLOPT_PROXY, plan.proxy->c_str());
  else if (!plan.use_system_proxy) set(CURLOPT_PROXY, "");
  if (plan.pinned_address && !at_address) {
    // Any host and port of this transfer: its one host, at the address's
    // port. Through a proxy curl asks for a tunnel to the address.
    t.connect_to = curl_slist_append(nullptr, ("::" + *plan.pinned_address + ":").c_str());
    if (!t.connect_to) all_set = false;
    set(CURLOPT_CONNECT_TO, t.connect_to);
  }
  if (!plan.ca_pem.empty()) {
    curl_blob roots{const_cast<char*>(plan.ca_pem.data()), plan.ca_pem.size(), CURL_BLOB_NOCOPY};
    set(CURLOPT_CAINFO_BLOB, &roots);
  } else if (!plan.ca_file.empty()) {
    set(CURLOPT_CAINFO, plan.ca_file.c_str());
  }
  if (plan.http1_only) set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // curl keeps the size within its own bounds.
  if (plan.read_size > 0) set(CURLOPT_BUFFERSIZE, static_cast<long>(plan.read_size));
  if (plan.cookie_share) {
    set(CURLOPT_SHARE, static_cast<CURLSH*>(plan.cookie_share.get()));
    set(CURLOPT_COOKIEFILE, "");  // the engine on, nothing read from disk
  }
  if (!plan.user_agent.empty() && !plan.headers.contains("User-Agent")) set(CURLOPT_USERAGENT, plan.user_agent.c_str());

  std::optional<curl_off_t> upload_length;
  if (plan.method == "HEAD") {
    set(CURLOPT_NOBODY, 1L);
  } else if (plan.upload) {
    if (auto given = plan.headers.find("Content-Length")) {
      curl_off_t length = 0;
      const auto [end, error] = std::from_chars(given->data(), given->data() + given->size(), length);
      if (error != std::errc() || end != given->data() + given->size() || length < 0)
        return fail("a bad Content-Length");
      upload_length = length;
    }
    set(CURLOPT_POST, 1L);
    set(CURLOPT_READFUNCTION, &on_read);
    set(CURLOPT_READDATA, static_cast<void*>(&t));
    set(CURLOPT_POSTFIELDSIZE_LARGE, upload_length.value_or(-1));
    if (plan.method != "POST") set(CURLOPT_CUSTOMREQUEST, plan.method.c_str());
  } else if (plan.body.empty() && is_bodiless_method(plan.method)) {
    set(CURLOPT_HTTPGET, 1L);
    if (plan.method != "GET") set(CURLOPT_CUSTOMREQUEST, plan.method.c_str());
  } else {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(plan.body.size()));
    set(CURLOPT_POSTFIELDS, plan.body.view().data() ? plan.body.view().data() : "");
    if (plan.method != "POST") set(CURLOPT_CUSTOMREQUEST, plan.method.c_str());
  }

  auto add_line = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(t.header_lines, line.c_str());
    if (!grown) all_set = false;
    else t.header_lines = grown;
  };
  for (const Header& h : plan.headers) {
    // curl writes the length of a streamed body itself.
    if (upload_length && strcasecmp(h.name.c_str(), "Content-Length") == 0) continue;
    add_line(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);
  }
  // curl would add these on its own: a 100-continue wait before large bodies
  // and a form content type for every body.
  if (at_address && !plan.headers.contains("Host")) add_line("Host: " + at_address->host);
  if (!plan.headers.contains("Expect")) add_line("Expect:");
  if (!plan.headers.contains("Content-Type")) add_line("Content-Type:");
  set(CURLOPT_HTTPHEADER, t.header_lines);

  if (!all_set) return fail("couldn't set up the transfer");
  return ok();
}

}  // namespace zqv::http::detail
