/*
 * Pins the exact text of the one-line JSON messages a page renderer and its client exchange, and
 * which lines their parsers accept. Written lines are compared byte for byte, so a change in key
 * order, escaping or left-out fields fails here. Hand-written lines then go to the parsers, which
 * return an empty optional for a line they can't use.
 */
#include "zqv-web/render_protocol.hpp"

#include <gtest/gtest.h>

namespace zqv::web {
namespace {

TEST(RenderProtocol, RequestLines) {
  EXPECT_EQ(serialize_request({7, "https://example.com/\xC3\xA9", 25000}),
            "{\"id\":7,\"url\":\"https://example.com/\xC3\xA9\",\"timeout_ms\":25000}");
  // Key order is free, unknown keys are skipped and a trailing carriage return is tolerated. A
  // second value on the line, a repeated id, a missing or null field, and a timeout that isn't a
  // plain non-negative integer make the line unreadable.
  const std::pair<const char*, bool> cases[] = {
      {R"({"id":1,"url":"u","timeout_ms":5000})", true},
      {R"({"timeout_ms":5000,"url":"u","id":1,"extra":[1,{"x":null}]})", true},
      {"{\"id\":1,\"url\":\"u\",\"timeout_ms\":5000}\r", true},
      {R"([7,"u",5000])", true},
      {R"({"id":1,"url":"u","timeout_ms":5000} {"id":2})", false},
      {R"({"id":1,"url":"u","timeout_ms":-1})", false},
      {R"({"id":1,"url":"u","timeout_ms":2.5})", false},
      {R"({"id":1,"url":"u","timeout_ms":1e3})", false},
      {R"({"url":"u","timeout_ms":5000})", false},
      {R"({"id":1,"id":2,"url":"u","timeout_ms":5000})", false},
      {R"({"id":1,"url":null,"timeout_ms":5000})", false},
      {"", false},
      {"   ", false},
  };
  for (const auto& [line, readable] : cases) EXPECT_EQ(parse_request_line(line).has_value(), readable) << line;
  // In the array form fields go by position: 7 is the id, "u" the address and 5000 the timeout.
  EXPECT_EQ(parse_request_line(R"([7,"u",5000])")->timeout_ms, 5000u);
}

TEST(RenderProtocol, HelloAndResponseLines) {
  // An empty engine is left out of the line, but an empty error is still written.
  EXPECT_EQ(serialize_hello({true, "WebKitGTK", ""}), R"({"engine":"WebKitGTK","error":"","ready":true})");
  EXPECT_EQ(serialize_hello({false, "", "no display"}), R"({"error":"no display","ready":false})");
  EXPECT_EQ(parse_hello_line(R"({"error":"x","ready":false})")->engine, "");
  // A hello must say whether it is ready; a missing engine just reads as empty.
  EXPECT_FALSE(parse_hello_line(R"({"engine":"x"})"));

  RenderResponse full{3, true, "", "https://e.com/", "T", "<p>\xC3\xA9</p>", 12, "quiet", {"http://10.0.0.1/"}};
  const std::string line = serialize_response(full);
  EXPECT_EQ(line,
            "{\"blocked\":[\"http://10.0.0.1/\"],\"error\":\"\",\"final_url\":\"https://e.com/"
            "\",\"html\":\"<p>\xC3\xA9</p>\","
            "\"id\":3,\"ok\":true,\"settle_ms\":12,\"title\":\"T\",\"why\":\"quiet\"}");
  const std::optional<RenderResponse> back = parse_response_line(line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->html, full.html);
  EXPECT_EQ(back->blocked, full.blocked);

  // Only id and ok are required. A missing title becomes empty, but a title that is present and
  // null spoils the whole line.
  const std::optional<RenderResponse> sparse = parse_response_line(R"({"id":1,"ok":true})");
  ASSERT_TRUE(sparse);
  EXPECT_EQ(sparse->title, "");
  EXPECT_TRUE(sparse->blocked.empty());
  EXPECT_FALSE(parse_response_line(R"({"id":1,"ok":true,"title":null})"));
  EXPECT_FALSE(parse_response_line(R"({"id":1})"));
}

}  // namespace
}  // namespace zqv::web
