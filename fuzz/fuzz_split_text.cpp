// A reply's text cut anywhere by the server: at the byte level (raw UTF-8
// in each piece's string) or between UTF-16 code units (every character
// that isn't ASCII escaped, a pair's halves in two pieces). Whatever the
// text and the cuts, the chat-completions and Messages translations and
// the joining of Responses deltas must give the agent the very text, live
// and in the final item, and every event they write must be JSON.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "codex-responses-shim/dialect/chat.hpp"
#include "codex-responses-shim/dialect/delta_merge.hpp"
#include "codex-responses-shim/dialect/messages.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/text/utf8.hpp"

namespace {

[[noreturn]] void fail(std::string_view what, std::string_view text, std::string_view out) {
  std::fprintf(stderr, "%.*s\ntext: %.*s\nout:\n%.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(text.size()), text.data(), static_cast<int>(out.size()), out.data());
  std::abort();
}

void escape_ascii(std::string& out, char c) {
  if (c == '"' || c == '\\') {
    out += '\\';
    out += c;
  } else if (static_cast<unsigned char>(c) < 0x20) {
    char escape[12];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
    out += escape;
  } else {
    out += c;
  }
}

// The text's units as a JSON string holds them: its bytes, or its UTF-16
// code units with each that isn't ASCII escaped.
std::vector<std::string> units_of(std::string_view text, bool code_units) {
  std::vector<std::string> out;
  auto escape = [&](std::uint32_t unit) {
    char written[12];
    std::snprintf(written, sizeof written, "\\u%04x", static_cast<unsigned>(unit));
    out.emplace_back(written);
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (lead < 0x80 || !code_units) {
      for (std::size_t i = 0; i < n; ++i) {
        out.emplace_back();
        escape_ascii(out.back(), text[at + i]);
      }
    } else {
      std::uint32_t cp = lead & (0x7Fu >> n);
      for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
      if (cp < 0x10000) {
        escape(cp);
      } else {
        escape(0xD800 + ((cp - 0x10000) >> 10));
        escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
    }
    at += n;
  }
  return out;
}

// Every event's data parsed; none when one isn't JSON.
std::vector<zqv::json::Value> events_of(std::string_view out, std::string_view text) {
  std::vector<zqv::json::Value> events;
  while (!out.empty()) {
    const std::size_t end = out.find("\n\n");
    const std::string_view event = out.substr(0, end);
    out.remove_prefix(end == std::string_view::npos ? out.size() : end + 2);
    const std::size_t data = event.find("data: ");
    if (data == std::string_view::npos) continue;
    auto value = zqv::json::parse(event.substr(data + 6));
    if (!value) fail("an event isn't JSON", text, event);
    events.push_back(std::move(*value));
  }
  return events;
}

// The texts of the deltas of `type`, joined.
std::string live_text(const std::vector<zqv::json::Value>& events, std::string_view type) {
  std::string out;
  for (const auto& event : events) {
    if (event.value("type", std::string()) == type) out += event.value("delta", std::string());
  }
  return out;
}

// The reply's message text as its final response holds it.
std::string final_text(const std::vector<zqv::json::Value>& events) {
  if (events.empty() || events.back().value("type", std::string()) != "response.completed") return "(not completed)";
  const auto& output = events.back()["response"]["output"];
  for (const auto& item : output) {
    if (item.value("type", std::string()) == "message") return item["content"][0].value("text", std::string());
  }
  return "";
}

template <class Translator>
std::string translated(Translator& translator, std::string_view body, std::size_t piece) {
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += piece) out += translator.push(body.substr(at, piece));
  out += translator.finish();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // The first byte: the form (its low bit) and the pieces of the body; the
  // second: a seed for the cuts; the rest is the text.
  const bool code_units = (data[0] & 1) != 0;
  const std::size_t body_piece = (data[0] >> 1) + 1;
  std::uint32_t seed = data[1] * 2654435761u + 1;
  const std::string text =
      zqv::text::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));
  const std::vector<std::string> units = units_of(text, code_units);

  // The pieces: runs of 0 to 3 units, cut where the seed says.
  std::vector<std::string> pieces;
  for (std::size_t at = 0; at < units.size();) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t n = (seed >> 16) % 4;
    std::string piece;
    for (std::size_t i = 0; i < n && at < units.size(); ++i) piece += units[at++];
    pieces.push_back(std::move(piece));
  }

  {
    std::string body;
    for (const std::string& piece : pieces)
      body += "data: {\"choices\":[{\"delta\":{\"content\":\"" + piece + "\"}}]}\n\n";
    body += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";
    zqv::shim::ChatTranslator chat("m");
    const std::string out = translated(chat, body, body_piece);
    const auto events = events_of(out, text);
    if (final_text(events) != text) fail("the chat reply's final text differs", text, out);
    if (live_text(events, "response.output_text.delta") != text) fail("the chat reply's live text differs", text, out);
  }
  {
    std::string body =
        "event: x\ndata: {\"type\":\"message_start\",\"message\":{}}\n\n"
        "event: x\ndata: {\"type\":\"content_block_start\",\"index\":0,\"content_block\":{\"type\":\"text\"}}\n\n";
    for (const std::string& piece : pieces) {
      body +=
          "event: x\ndata: "
          "{\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"" +
          piece + "\"}}\n\n";
    }
    body +=
        "event: x\ndata: {\"type\":\"content_block_stop\",\"index\":0}\n\nevent: x\ndata: "
        "{\"type\":\"message_stop\"}\n\n";
    zqv::shim::MessagesTranslator messages("m", 0);
    const std::string out = translated(messages, body, body_piece);
    const auto events = events_of(out, text);
    if (final_text(events) != text) fail("the Messages reply's final text differs", text, out);
    if (live_text(events, "response.output_text.delta") != text)
      fail("the Messages reply's live text differs", text, out);
  }
  {
    // The Responses road: each delta pushed alone; the seed says after
    // which ones the held run's time comes.
    zqv::shim::DeltaMerge merge(std::chrono::milliseconds(50));
    zqv::shim::DeltaMerge::Clock::time_point now{};
    std::string out;
    int sequence = 0;
    for (const std::string& piece : pieces) {
      const std::string event = "event: response.output_text.delta\ndata: {\"delta\":\"" + piece +
                                "\",\"item_id\":\"m\",\"output_index\":0,\"content_index\":0,\"sequence_number\":" +
                                std::to_string(sequence++) + ",\"type\":\"response.output_text.delta\"}\n\n";
      out += merge.push(zqv::TextParts(event), now).flat();
      seed = seed * 1103515245u + 12345u;
      now += std::chrono::milliseconds((seed >> 16) % 80);
      if (merge.holding() && now >= merge.due()) out += merge.take_due(now);
    }
    out += merge.take(now);
    if (live_text(events_of(out, text), "response.output_text.delta") != text) {
      fail("the joined deltas' text differs", text, out);
    }
  }
  return 0;
}
