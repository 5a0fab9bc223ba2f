/*
 * Translates between the app's HTTP errors and texts and the component values a sandboxed tool
 * works with. error_code_of sorts an Error into an ErrorCode, and error_code_value packs such a
 * code into a Value. In the other direction, method_text and scheme_text turn variant values back
 * into text, and three predicates judge header names, tokens and field values. Nothing here keeps
 * state between calls.
 */
#include "zqv-tools/detail/http_values.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "zqv-core/http/errors.hpp"
#include "zqv-tools/component/values.hpp"

namespace zqv::tools::http_values {

using component::Value;
using namespace component::values;

// The enumerator's own number is passed as the case number, so the values of Code have to stay in
// step with the cases of the variant.
Value error_code_value(const ErrorCode& error) {
  switch (error.code) {
    case Code::dns_error: {
      Value payload;  // DNS-error-payload: rcode and info-code, both unknown
      payload.items = {none(), none()};
      return Value::of_case(static_cast<std::uint32_t>(error.code), std::move(payload));
    }
    case Code::internal_error:
      return Value::of_case(static_cast<std::uint32_t>(error.code),
                            error.detail.empty() ? none() : some(Value::of_string(error.detail)));
    default: return Value::of_case(static_cast<std::uint32_t>(error.code));
  }
}

ErrorCode error_code_of(const Error& error) {
  using http::ErrorKind;
  switch (http::error_kind(error)) {
    case ErrorKind::timeout:
      // Both timeouts share one kind, so only the exact message text tells a connect timeout from
      // a read timeout.
      if (error.message() == http::messages::connect_timeout) return {Code::connection_timeout, {}};
      return {Code::connection_read_timeout, {}};
    case ErrorKind::connect: return {Code::connection_refused, {}};
    case ErrorKind::address_refused: return {Code::destination_ip_prohibited, {}};
    case ErrorKind::resolve: return {Code::dns_error, {}};
    case ErrorKind::tls:
      return {error.full_text().find("certificate") != std::string::npos ? Code::tls_certificate_error
                                                                         : Code::tls_protocol_error,
              {}};
    case ErrorKind::invalid_request: return {Code::http_request_uri_invalid, {}};
    // Only this fallback carries text, which error_code_value passes on as the payload of
    // internal_error.
    default: return {Code::internal_error, error.full_text()};
  }
}

// The comparison is exact, so the caller must lower-case the name first: "host" matches, "Host"
// doesn't.
bool is_forbidden(std::string_view lower_name) {
  static constexpr std::string_view kForbidden[] = {"connection",          "keep-alive",       "proxy-authenticate",
                                                    "proxy-authorization", "proxy-connection", "te",
                                                    "transfer-encoding",   "upgrade",          "host",
                                                    "http2-settings"};
  return std::find(std::begin(kForbidden), std::end(kForbidden), lower_name) != std::end(kForbidden);
}

bool is_token(std::string_view text) {
  if (text.empty()) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
  });
}

// An empty value passes, and so do tabs and bytes above 0x7F.
bool is_field_value(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// Cases 0 to 8 index the table, so 3 gives "PUT"; from 9 up the method's own text is the payload,
// or empty when there is none.
std::string method_text(const Value& method) {
  static constexpr std::string_view kNames[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                                "CONNECT", "OPTIONS", "TRACE", "PATCH"};
  if (method.bits < std::size(kNames)) return std::string(kNames[method.bits]);
  return method.items.empty() ? std::string() : method.items[0].text;
}

std::optional<std::string> scheme_text(const std::optional<Value>& scheme) {
  if (!scheme) return std::nullopt;
  if (scheme->bits == 0) return "http";
  if (scheme->bits == 1) return "https";
  if (scheme->items.empty()) return std::nullopt;
  return scheme->items[0].text;
}

}  // namespace zqv::tools::http_values
