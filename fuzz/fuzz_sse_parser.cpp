// Cutting upstream event streams: the events and the unfinished rest don't
// depend on how the bytes were split into pieces.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codex-responses-shim/dialect/sse_events.hpp"

namespace {

std::vector<std::string> cut(std::string_view bytes, std::size_t piece, std::string& rest) {
  zqv::shim::SseSplitter splitter;
  std::vector<std::string> events;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    splitter.feed(bytes.substr(at, piece), [&](std::string_view event) {
      events.emplace_back(event);
      (void)zqv::shim::sse_event_data(event);
    });
  }
  rest = splitter.take_rest();
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the piece size; the rest is the stream.
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string whole_rest, piece_rest;
  const std::vector<std::string> whole = cut(bytes, bytes.size() + 1, whole_rest);
  const std::vector<std::string> pieces = cut(bytes, piece, piece_rest);
  if (whole != pieces || whole_rest != piece_rest) std::abort();

  std::string buffer(bytes);
  (void)zqv::shim::split_sse_events(buffer);
  return 0;
}
