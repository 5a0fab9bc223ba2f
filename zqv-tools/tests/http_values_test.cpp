// The values of wasi:http the host gives tools: error codes for the HTTP
// client's failures, and the rules for headers a tool sets.

#include "zqv-tools/detail/http_values.hpp"

#include <gtest/gtest.h>

#include "zqv-core/http/errors.hpp"

namespace zqv::tools::http_values {
namespace {

// The two m::tls rows share a message and differ only in their detail, so the mapping has to read
// the detail text to tell a certificate failure from a protocol one.
TEST(ToolHttpValues, ErrorCodesOfFailedExchanges) {
  namespace m = http::messages;
  struct Row {
    Error error;
    Code code;
  };
  const Row rows[] = {
      {http::make_error(m::connect_timeout), Code::connection_timeout},
      {http::make_error(m::idle_timeout), Code::connection_read_timeout},
      {http::make_error(m::connect, "Connection refused"), Code::connection_refused},
      {http::make_error(m::address_refused, "127.0.0.1 is on this computer"), Code::destination_ip_prohibited},
      {http::make_error(m::resolve), Code::dns_error},
      {http::make_error(m::tls, "SSL certificate problem: unable to get local issuer certificate"),
       Code::tls_certificate_error},
      {http::make_error(m::tls, "wrong version number"), Code::tls_protocol_error},
      {http::make_error(m::invalid_request), Code::http_request_uri_invalid},
  };
  for (const Row& row : rows) EXPECT_EQ(error_code_of(row.error).code, row.code) << row.error.full_text();

  // m::transfer stands for failures without a code of their own here. The detail joins message and
  // cause, so "broken pipe" comes out as "transfer failed: broken pipe".
  const ErrorCode other = error_code_of(http::make_error(m::transfer, "broken pipe"));
  EXPECT_EQ(other.code, Code::internal_error);
  EXPECT_EQ(other.detail, "transfer failed: broken pipe");
  // internal-error carries its text; DNS-error an empty payload record.
  EXPECT_EQ(error_code_value(other).items.at(0).items.at(0).text, "transfer failed: broken pipe");
  // Even with no detail to carry, the DNS payload keeps both of its fields; dropping them would
  // change the shape of the value.
  EXPECT_EQ(error_code_value({Code::dns_error, {}}).items.at(0).items.size(), 2u);
}

TEST(ToolHttpValues, HeaderRules) {
  EXPECT_TRUE(is_token("x-api-key"));
  // The empty string is among the bad names: a token needs at least one character.
  for (const char* bad : {"", "two words", "colon:", "new\nline"}) EXPECT_FALSE(is_token(bad)) << bad;
  EXPECT_TRUE(is_field_value("text/plain; charset=utf-8"));
  for (const char* bad : {"a\r\nInjected: 1", "a\nb"}) EXPECT_FALSE(is_field_value(bad)) << bad;
  // The length is given because a string made from the literal alone would end at the NUL and test
  // just "a".
  EXPECT_FALSE(is_field_value(std::string("a\0b", 3)));
  for (const char* name : {"host", "connection", "transfer-encoding", "proxy-authorization", "upgrade"})
    EXPECT_TRUE(is_forbidden(name)) << name;
  EXPECT_FALSE(is_forbidden("authorization"));
}

}  // namespace
}  // namespace zqv::tools::http_values
