#pragma once
// What the HTTP client is asked to do and what it gives back. Plain values:
// nothing here touches the network.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/address.hpp>

#include "zqv-core/base/result.hpp"
#include "zqv-core/http/headers.hpp"
#include "zqv-core/http/upload.hpp"

namespace zqv::http {

// Request body bytes, held once and shared: copying a Request (a retry, a
// redirect hop) shares the bytes instead of copying them.
class Body {
 public:
  Body() = default;
  Body(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}
  Body(const char* text) : Body(std::string(text)) {}

  std::string_view view() const { return bytes_ ? std::string_view(*bytes_) : std::string_view(); }
  std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }

 private:
  std::shared_ptr<const std::string> bytes_;
};

// Time limits of one exchange. An unset limit takes the client's default;
// zero means no limit.
struct Timeouts {
  std::optional<std::chrono::milliseconds> connect;
  // From sending the request until the end of its response body.
  std::optional<std::chrono::milliseconds> overall;
  // The longest wait for the next bytes, in either direction. Time during
  // which the caller has not read what already arrived does not count.
  std::optional<std::chrono::milliseconds> idle;
};

// Redirects are followed by the client itself, never by the transport, so
// that every hop passes the address check and credentials stay with their
// origin.
struct RedirectPolicy {
  static RedirectPolicy none() { return {}; }
  static RedirectPolicy up_to(int max_hops) { return {true, max_hops}; }
  // Hops within the first request's origin only: a redirect elsewhere is
  // returned as it is, so nothing at all goes to another origin.
  static RedirectPolicy within_origin(int max_hops) { return {true, max_hops, true}; }

  bool follow = false;  // false: a redirect answer is returned as it is
  int max_hops = 0;     // redirects followed at most; one more fails
  bool same_origin_only = false;
};

// Vets every address the client is about to connect to, after name lookup.
// A failure refuses that address (another of the host's addresses may still
// be tried); its message is kept as the cause of the request's error. Runs on
// the thread running the transfer (the caller's own): it must be quick and
// must not block.
using AddressCheck = std::function<Result<void>(const boost::asio::ip::address&)>;

struct Request {
  std::string method = "GET";  // any token: GET, POST, PROPFIND, REPORT...
  std::string url;             // http or https
  Headers headers;
  Body body;
  // Set: the body is sent from here as it is written, in place of `body`
  // (chunked, unless the headers give its Content-Length).
  std::shared_ptr<UploadStream> upload;
  Timeouts timeouts;
  std::optional<RedirectPolicy> redirects;  // unset: the client's policy
  AddressCheck address_check;               // unset: the client's check
  // The proxy URL for this request, or "" for none; unset: the client's
  // choice (the environment's, unless the client uses no proxy).
  std::optional<std::string> proxy;
  // An IP address (IPv6 in brackets) the connection goes to in place of
  // any the host name would be looked up to, for an address the caller has
  // already vetted; the name still goes in the Host header and to TLS.
  // Through a proxy, the proxy is asked for this address, so it doesn't
  // look the name up itself: an https request as a tunnel to it, a plain
  // http one as an ordinary request for it (most proxies tunnel only to
  // port 443; they name the address in the Host they send on). A pinned
  // request's redirects are returned, never followed: the next address
  // needs vetting of its own.
  std::optional<std::string> pinned_address;
  // The most bytes taken from the connection at a time; 0 keeps the
  // transport's 16 KiB. A large download reads in bigger pieces, with fewer
  // calls and wake-ups per byte.
  std::size_t read_size = 0;
};

struct Response {
  int status = 0;
  Headers headers;
  std::string body;
  std::string url;  // where the body came from, after followed redirects
};

}  // namespace zqv::http
