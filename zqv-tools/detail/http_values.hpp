#pragma once
// The values of wasi:http as the host reads and writes them: the error codes
// a failed exchange gives the tool, the rules for header names and values,
// and the texts of methods and schemes. Pure: nothing here touches the
// network.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/error.hpp"
#include "zqv-tools/component/abi.hpp"

namespace zqv::tools::http_values {

// Cases of wasi:http's error-code variant.
enum class Code : std::uint32_t {
  dns_error = 1,
  destination_ip_prohibited = 4,
  connection_refused = 6,
  connection_timeout = 8,
  connection_read_timeout = 9,
  tls_protocol_error = 12,
  tls_certificate_error = 13,
  http_request_denied = 15,
  http_request_uri_invalid = 19,
  http_protocol_error = 35,
  internal_error = 38,
};

struct ErrorCode {
  Code code = Code::internal_error;
  std::string detail;  // internal-error's text
};

component::Value error_code_value(const ErrorCode& error);

// The error code of a failed exchange of the HTTP client.
ErrorCode error_code_of(const Error& error);

// Cases of wasi:http's header-error.
enum HeaderError : std::uint32_t { invalid_syntax = 0, forbidden = 1, immutable = 2 };

// Headers a tool may not set: they belong to the connection, which the host
// makes, or name another host than the one granted.
bool is_forbidden(std::string_view lower_name);
bool is_token(std::string_view text);
bool is_field_value(std::string_view value);

// "GET" for the method variant's get case; the text of its other case.
std::string method_text(const component::Value& method);
// "http", "https" or the other case's text; none without a scheme.
std::optional<std::string> scheme_text(const std::optional<component::Value>& scheme);

}  // namespace zqv::tools::http_values
