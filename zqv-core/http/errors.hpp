#pragma once
// How HTTP client failures are told apart. Every failure is a zqv::Error
// whose outer message is one of the fixed sentences below; the library's or
// the server's own wording, when there is any, is its cause.

#include <string>
#include <string_view>

#include "zqv-core/base/error.hpp"

namespace zqv::http {

enum class ErrorKind {
  cancelled,           // "cancelled": the caller cancelled, or the client was shut down
  timeout,             // connect, whole-request or between-data time limit
  connect,             // the server could not be reached (refused, unreachable)
  address_refused,     // the request's address check refused every address
  resolve,             // the host name did not resolve
  too_many_redirects,  // more redirects than the request allows
  bad_redirect,        // a redirect whose Location cannot be resolved
  tls,                 // handshake or certificate check failed
  invalid_request,     // the request itself is malformed (URL, method, header)
  transfer,            // anything else that broke the exchange
};

namespace messages {
inline constexpr std::string_view cancelled = "cancelled";
inline constexpr std::string_view connect_timeout = "timed out connecting";
inline constexpr std::string_view overall_timeout = "timed out";
inline constexpr std::string_view idle_timeout = "timed out waiting for data";
inline constexpr std::string_view connect = "couldn't connect";
inline constexpr std::string_view address_refused = "the address check refused the connection";
inline constexpr std::string_view resolve = "couldn't resolve the host name";
inline constexpr std::string_view too_many_redirects = "too many redirects";
inline constexpr std::string_view bad_redirect = "bad redirect address";
inline constexpr std::string_view tls = "secure connection failed";
inline constexpr std::string_view invalid_request = "invalid request";
inline constexpr std::string_view transfer = "transfer failed";
}  // namespace messages

// An error with `outer` as its message and `detail` (when not empty) as cause.
Error make_error(std::string_view outer, std::string detail = {});

// The kind of the first layer of `error` that carries one of the sentences
// above; `transfer` when none does.
ErrorKind error_kind(const Error& error);

}  // namespace zqv::http
