#pragma once
// The page renderer's line protocol: one compact JSON record per line. The
// renderer says Hello once, then answers each Request with one Response.
// Readers accept an object (any key order, unknown keys skipped) or an array
// of the values in field order; a repeated key, a wrong type or anything
// after the value makes a line unreadable.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::web {

struct RenderHello {
  bool ready = false;
  std::string engine;
  std::string error;
};

struct RenderRequest {
  std::uint64_t id = 0;
  std::string url;
  std::uint64_t timeout_ms = 0;
};

struct RenderResponse {
  std::uint64_t id = 0;
  bool ok = false;
  std::string error;
  std::string final_url;
  std::string title;
  std::string html;
  std::uint64_t settle_ms = 0;
  std::string why;
  std::vector<std::string> blocked;
};

// Lines without their line feed; keys in byte order, requests excepted
// ("id", "url", "timeout_ms").
std::string serialize_request(const RenderRequest& request);
std::string serialize_hello(const RenderHello& hello);  // not ready: no "engine"
std::string serialize_response(const RenderResponse& response);

// A line may end in "\r" (of "\r\n").
std::optional<RenderHello> parse_hello_line(std::string_view line);
std::optional<RenderRequest> parse_request_line(std::string_view line);
std::optional<RenderResponse> parse_response_line(std::string_view line);

}  // namespace zqv::web
