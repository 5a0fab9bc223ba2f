// The diagnostics report: its members, the log tail, the card pairs, and
// the server's key, which must never show.

#include "zqv-runtime/hardware/diagnostics.hpp"

#include <gtest/gtest.h>

#include "zqv-core/json/value.hpp"

namespace zqv::runtime::hardware {
namespace {

const std::string kKey = "sk-local-0123456789abcdef";

std::vector<std::string> numbered(std::size_t count) {
  std::vector<std::string> lines;
  // Each line carries its index, so the first and last line of a tail show exactly which part was
  // kept.
  for (std::size_t i = 0; i < count; ++i) lines.push_back("line " + std::to_string(i));
  return lines;
}

// The key sits in every kind of place the report has to cover: an argument of its own, the middle
// of a log line, a props value and a props member name. Hardware, cards, benchmark and active
// model stay unset, which the tests below rely on.
DiagnosticsFacts running_server() {
  DiagnosticsFacts facts;
  facts.runtime_version = "b11073";
  facts.shim_url = "http://127.0.0.1:4000";
  facts.paths = {"/data", "/data/codex", "/data/runtime", "/data/workspace", "/models"};
  facts.server.argv = {"llama-server", "-m", "/models/m.gguf", "--api-key", kKey};
  facts.server.log_lines = {"starting", "key is " + kKey, "listening"};
  facts.server.props = json::Value{{"api_key", kKey}, {"n_ctx", 4096}, {kKey, true}};
  facts.server.shim_stats = json::Value{{"requests", 3}};
  facts.server.secrets = {kKey};
  return facts;
}

TEST(Diagnostics, TheServerKeyNeverAppears) {
  const json::Value report = diagnostics_report(running_server());
  const std::string text = json::to_compact(report);
  // Searching the whole text also catches the key as a member name, which checks on single values
  // would miss.
  EXPECT_EQ(text.find(kKey), std::string::npos) << text;
  // Index 4 is the argument after "--api-key". It is replaced as a whole, while the log line below
  // keeps the words around the key.
  EXPECT_EQ(report["argv"][4], "[hidden]");
  EXPECT_EQ(report["props"]["n_ctx"], 4096);
  EXPECT_EQ(report["logTail"][1], "key is [hidden]");
}

TEST(Diagnostics, EveryMemberWithWhatCouldBeHad) {
  DiagnosticsFacts facts = running_server();
  // Card "b" has a total but no used figure, so it can't form a pair and only [1000, 24564] is
  // expected.
  facts.nvidia = std::vector<server::GpuRow>{{"a", "560", 1000, 24564}, {"b", "560", std::nullopt, 8192}};
  const json::Value report = diagnostics_report(facts);
  std::vector<std::string> members;
  for (const auto& [name, value] : report.items()) members.push_back(name);
  // The names come in alphabetical order, not in the order describe lists them. Members without a
  // value, such as "active", must be present as null.
  EXPECT_EQ(members, (std::vector<std::string>{"active", "argv", "bench", "benchError", "hardware", "logTail", "nvidia",
                                               "paths", "props", "runtimeVersion", "shimStats", "shimUrl"}));
  EXPECT_TRUE(report["hardware"].is_null()) << "a failed hardware report leaves the rest";
  EXPECT_EQ(report["runtimeVersion"], "b11073");
  EXPECT_EQ(report["nvidia"], json::Value::array({json::Value::array({1000, 24564})}));
  EXPECT_TRUE(report["bench"].is_null());
  EXPECT_EQ(report["paths"]["models"], "/models");
  EXPECT_EQ(report["paths"]["codexHome"], "/data/codex");
  EXPECT_EQ(report["shimUrl"], "http://127.0.0.1:4000");
}

TEST(Diagnostics, NothingRunning) {
  const json::Value report = diagnostics_report(DiagnosticsFacts{});
  for (const char* member : {"props", "nvidia", "active", "benchError", "runtimeVersion"})
    EXPECT_TRUE(report[member].is_null()) << member;
  // Lists with nothing in them are empty arrays, not null, so a reader can go through them without
  // a check.
  EXPECT_EQ(report["logTail"], json::Value::array());
  EXPECT_EQ(report["argv"], json::Value::array());
}

TEST(Diagnostics, LogTailKeepsTheLastTwoHundredLines) {
  for (std::size_t count : {150u, 200u, 1000u}) {
    DiagnosticsFacts facts;
    facts.server.log_lines = numbered(count);
    const json::Value tail = diagnostics_report(facts)["logTail"];
    // Stops the test on a wrong size, before back() and front() are called on a tail that may be
    // empty.
    ASSERT_EQ(tail.size(), std::min<std::size_t>(count, 200)) << count;
    EXPECT_EQ(tail.back(), "line " + std::to_string(count - 1));
    EXPECT_EQ(tail.front(), "line " + std::to_string(count > 200 ? count - 200 : 0));
  }
}

}  // namespace
}  // namespace zqv::runtime::hardware
