/*
 * Runs replies of different shapes through the error text, from a full error object to no JSON
 * value at all, and then checks the cut at its byte limit.
 */
#include "zqv-core/net/service_error.hpp"

#include <gtest/gtest.h>

#include "zqv-core/json/value.hpp"

namespace zqv::net {
namespace {

json::Value js(std::string_view text) { return json::parse(text).value(); }

TEST(ServiceErrorText, MessageCodeAndMetadata) {
  EXPECT_EQ(service_error_text(js(R"({"error":{"message":"m","code":"c","metadata":{"raw":1}}})"), "", 500),
            "m c {\"raw\":1}");
  // The numeric code is left out, since text members alone are joined.
  EXPECT_EQ(service_error_text(js(R"({"error":{"message":"m","code":429}})"), "", 500), "m");
  EXPECT_EQ(service_error_text(js(R"({"error":"plain"})"), "", 500), "plain");
  // A message that is not text leaves nothing to join, and the body is empty too, so the result is
  // empty.
  EXPECT_EQ(service_error_text(js(R"({"error":{"message":5}})"), "", 500), "");
  EXPECT_EQ(service_error_text(js(R"({"message":"top"})"), "", 500), "top");
  EXPECT_EQ(service_error_text(json::Value(nullptr), "  bad gateway\n", 500), "bad gateway");
  EXPECT_EQ(service_error_text(json::Value(nullptr), "", 500), "");
}

TEST(ServiceErrorText, CutsOnACharacterBoundary) {
  const std::string long_text(600, 'a');
  // The limit counts the kept text: 500 bytes stay and the ellipsis follows them.
  EXPECT_EQ(service_error_text(json::Value(nullptr), long_text, 500), std::string(500, 'a').append("\u2026"));
  // "é" straddles byte 500: the cut falls before it.
  const std::string straddle = std::string(499, 'a').append("\u00e9").append(10, 'b');
  EXPECT_EQ(service_error_text(json::Value(nullptr), straddle, 500), std::string(499, 'a').append("\u2026"));
  EXPECT_EQ(cut_with_ellipsis("short", 500), "short");
}

}  // namespace
}  // namespace zqv::net
