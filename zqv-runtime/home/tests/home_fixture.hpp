#pragma once
// Shared pieces of the agent home tests: a refresh input with all six tool
// roles, problem codes of failed results, and Python's tomllib as an
// independent reader of the files we write.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-records/testing/support.hpp"
#include "zqv-runtime/home/agent_home.hpp"

namespace zqv::runtime::home::testing {

using runtime::testing::get;
using runtime::testing::put;
using runtime::testing::TempDir;

inline McpLaunch launch_for(std::string_view role) {
  return McpLaunch{"/opt/quorlin/quorlin", {"--" + std::string(role)}, {{"ZQV_APP_DIR", "/data/app"}}, std::nullopt};
}

inline std::map<std::string, McpLaunch> all_launches() {
  std::map<std::string, McpLaunch> launches;
  for (const char* role : {"documents", "skills", "media", "web", "schedule", "mail"})
    launches[role] = launch_for(role);
  return launches;
}

inline CodexHomeInput sample_input() {
  CodexHomeInput input;
  input.base_url = "http://127.0.0.1:41234/v1";
  input.models = {{"zqv-precise", "Qwen · Precise", "Tool-reliable sampling (Qwen's precise preset).", {}, {}},
                  {"zqv-prose", "Qwen · Prose", "Livelier sampling for drafting and brainstorming.", {}, {}}};
  input.model = "zqv-precise";
  input.memory_file = "/data/workspace/memory.md";
  input.tool_approval = "approve";
  input.builtin_servers = all_launches();
  input.context_window = 65536;
  input.max_context_window = 131072;
  return input;
}

// The problem code a failed result carries, "(ok)" on success, "(none)"
// for a failure without a problem.
template <class R>
std::string problem_code(const R& result) {
  if (result.ok()) return "(ok)";
  const Problem* problem = result.error().find_problem();
  return problem ? problem->code : "(none) " + result.error().full_text();
}

template <class R>
Problem problem_of(const R& result) {
  EXPECT_FALSE(result.ok());
  if (result.ok()) return Problem();
  return Problem::from_error(result.error());
}

// Each text read by tomllib: its value as JSON (dates as text), or none
// when tomllib refuses it.
inline std::vector<std::optional<json::Value>> read_with_tomllib(const std::vector<std::string>& texts) {
  TempDir dir;
  std::string command =
      "python3 -c '"
      "import json, sys, tomllib\n"
      "for name in sys.argv[1:]:\n"
      "    try:\n"
      "        value = tomllib.load(open(name, \"rb\"))\n"
      "        print(json.dumps(value, default=str, ensure_ascii=True))\n"
      "    except Exception:\n"
      "        print(\"null\")\n"
      "'";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto path = dir / ("doc" + std::to_string(i) + ".toml");
    put(path, texts[i]);
    command += " " + path.string();
  }
  std::vector<std::optional<json::Value>> readings;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return readings;
  std::string out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  std::size_t start = 0;
  for (std::size_t nl = out.find('\n'); nl != std::string::npos; nl = out.find('\n', start)) {
    Result<json::Value> value = json::parse(std::string_view(out).substr(start, nl - start));
    readings.push_back(value && !value->is_null() ? std::optional<json::Value>(*value) : std::nullopt);
    start = nl + 1;
  }
  return readings;
}

inline json::Value tomllib_value(const std::string& text) {
  auto readings = read_with_tomllib({text});
  EXPECT_EQ(readings.size(), 1u);
  EXPECT_TRUE(!readings.empty() && readings[0]) << "tomllib refused:\n" << text;
  return readings.empty() || !readings[0] ? json::Value() : *readings[0];
}

}  // namespace zqv::runtime::home::testing
