// The chat stream's two readings of a chunk: the tree-less one that the
// common delta chunks take, and the full parse that every other chunk gets.
// Whatever the upstream sends, and in whatever pieces, the agent must get the
// very same reply from both (the ids and times the writer makes aside).
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "codex-responses-shim/dialect/chat.hpp"
#include "codex-responses-shim/dialect/sse_events.hpp"
#include "zqv-core/json/cut_text.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/text/unicode.hpp"

namespace {

bool is_hex(char c) { return std::isdigit(static_cast<unsigned char>(c)) || (c >= 'a' && c <= 'f'); }

// The reply text with every id the writer made ("resp_", "msg_", "rs_",
// "fc_" or "call_" and hex digits) and every "created_at" number blanked.
std::string without_ids(std::string_view text) {
  static constexpr std::string_view prefixes[] = {"resp_", "msg_", "rs_", "fc_", "call_", "\"created_at\":"};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool blanked = false;
    for (std::string_view prefix : prefixes) {
      if (text.substr(i).starts_with(prefix)) {
        std::size_t end = i + prefix.size();
        while (end < text.size() && is_hex(text[end])) ++end;
        if (end == i + prefix.size()) continue;
        out += prefix;
        out += "ID";
        i = end;
        blanked = true;
        break;
      }
    }
    if (!blanked) out += text[i++];
  }
  return out;
}

// What the translator does with one event's data, every chunk parsed.
void read_in_full(zqv::shim::ChatTranslator& translator, std::string_view data) {
  if (zqv::text::trim(data) == "[DONE]") {
    translator.finish_response();
    return;
  }
  if (zqv::text::trim(data).empty()) return;
  if (auto chunk = zqv::shim::read_event_data(data, zqv::shim::chat_streamed_members)) {
    translator.on_chunk(*chunk);
  } else {
    translator.on_unread(data, chunk.error().message());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte: the size of the pieces the stream arrives in (0: whole).
  const std::size_t piece = data[0] == 0 ? size : data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);

  zqv::shim::ChatTranslator skimmed("m");
  std::string got;
  for (std::size_t at = 0; at < body.size(); at += piece) got += skimmed.push(body.substr(at, piece));
  got += skimmed.finish();

  zqv::shim::ChatTranslator full("m");
  zqv::shim::SseSplitter events;
  events.feed(body, [&](std::string_view event) {
    std::string joined;
    if (auto text = zqv::shim::sse_event_data_as_sent(event, joined)) read_in_full(full, *text);
  });
  std::string joined;
  const std::string rest = events.take_rest();
  if (auto text = zqv::shim::sse_event_data_as_sent(rest, joined)) read_in_full(full, *text);
  const std::string expected = full.finish();

  if (without_ids(got) != without_ids(expected)) {
    std::fprintf(stderr, "skimmed:\n%s\nin full:\n%s\n", got.c_str(), expected.c_str());
    std::abort();
  }
  return 0;
}
