#pragma once
// Test helpers: reading back the Responses event text the dialect code writes.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zqv-core/json/value.hpp"

namespace zqv::shim::testing {

// Splits "event: T\ndata: {...}\n\n" blocks strictly: every block must have
// exactly that shape and its event name must equal the data's "type".
inline std::vector<json::Value> read_events(std::string_view text) {
  std::vector<json::Value> events;
  while (!text.empty()) {
    const std::size_t end = text.find("\n\n");
    EXPECT_NE(end, std::string_view::npos) << "unterminated event: " << text;
    if (end == std::string_view::npos) break;
    std::string_view block = text.substr(0, end);
    text.remove_prefix(end + 2);
    EXPECT_TRUE(block.starts_with("event: ")) << block;
    const std::size_t lf = block.find('\n');
    const std::string_view name = block.substr(7, lf - 7);
    const std::string_view data_line = block.substr(lf + 1);
    EXPECT_TRUE(data_line.starts_with("data: ")) << block;
    auto value = json::parse(data_line.substr(6));
    EXPECT_TRUE(value.ok()) << block;
    if (!value) continue;
    EXPECT_EQ(name, value->value("type", std::string())) << block;
    events.push_back(std::move(*value));
  }
  return events;
}

inline std::vector<std::string> types_of(const std::vector<json::Value>& events) {
  std::vector<std::string> types;
  for (const json::Value& event : events) types.push_back(event.value("type", std::string()));
  return types;
}

// The last event of a stream (its closing event in a finished reply).
inline const json::Value& closing(const std::vector<json::Value>& events) { return events.back(); }

// The closing response's output without the ids that differ between runs.
inline json::Value output_without_ids(const std::vector<json::Value>& events) {
  json::Value output = closing(events)["response"]["output"];
  for (json::Value& item : output) item.erase("id");
  return output;
}

// Feeds an upstream body to a translator in pieces of `piece` bytes (0: all
// at once), then ends it; returns the events it wrote.
template <class Translator>
std::vector<json::Value> feed(Translator& translator, std::string_view body, std::size_t piece) {
  std::string out;
  if (piece == 0) piece = body.size() + 1;
  for (std::size_t at = 0; at < body.size(); at += piece) out += translator.push(body.substr(at, piece));
  out += translator.finish();
  return read_events(out);
}

// The events of a reply that thinks, answers in two text pieces and calls a
// tool with its arguments in two pieces: what every dialect's translation of
// such a stream gives.
inline const std::vector<std::string>& reasoning_text_and_tool_call_types() {
  static const std::vector<std::string> types{"response.created",
                                              "response.in_progress",
                                              "response.output_item.added",
                                              "response.reasoning_summary_part.added",
                                              "response.reasoning_summary_text.delta",
                                              "response.reasoning_summary_text.delta",
                                              "response.reasoning_summary_text.done",
                                              "response.reasoning_summary_part.done",
                                              "response.output_item.done",
                                              "response.output_item.added",
                                              "response.content_part.added",
                                              "response.output_text.delta",
                                              "response.output_text.delta",
                                              "response.output_text.done",
                                              "response.content_part.done",
                                              "response.output_item.done",
                                              "response.output_item.added",
                                              "response.function_call_arguments.delta",
                                              "response.function_call_arguments.delta",
                                              "response.function_call_arguments.done",
                                              "response.output_item.done",
                                              "response.completed"};
  return types;
}

// A UTF-8 text's bytes one by one, as a JSON string holds them.
inline std::vector<std::string> bytes_of(std::string_view text) {
  std::vector<std::string> out;
  for (char c : text) out.emplace_back(1, c);
  return out;
}

// A UTF-8 text's UTF-16 code units, each that isn't ASCII as its escape.
inline std::vector<std::string> escaped_code_units(std::string_view text) {
  std::vector<std::string> out;
  auto escape = [&](std::uint32_t unit) {
    char written[12];
    std::snprintf(written, sizeof written, "\\u%04x", static_cast<unsigned>(unit));
    out.emplace_back(written);
  };
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    std::uint32_t cp = n == 1 ? lead : lead & (0x7Fu >> n);
    for (std::size_t i = 1; i < n; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3Fu);
    at += n;
    if (cp < 0x80) {
      out.emplace_back(1, static_cast<char>(cp));
    } else if (cp < 0x10000) {
      escape(cp);
    } else {
      escape(0xD800 + ((cp - 0x10000) >> 10));
      escape(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return out;
}

inline std::string joined(const std::vector<std::string>& pieces, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) out += pieces[i];
  return out;
}

inline json::Value parse_json(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << text;
  return value ? *value : json::Value();
}

// A file of tests/data, read whole.
inline std::string fixture(std::string_view name) {
  const char* root = std::getenv("ZQV_SOURCE_DIR");
  std::string path = root != nullptr ? root : ".";
  path += "/codex-responses-shim/dialect/tests/data/";
  path += name;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing fixture " << path;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace zqv::shim::testing
