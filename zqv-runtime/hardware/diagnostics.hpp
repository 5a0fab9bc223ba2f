#pragma once
// The diagnostics report: one JSON object with what the local model runtime
// knows about itself, for the person to copy into a bug report. Built from
// facts the caller gathered; every part that couldn't be had is null or
// empty. The server's key never appears in it, wherever it might hide.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/json/record.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-records/state/fit.hpp"
#include "zqv-records/state/hardware.hpp"
#include "zqv-records/state/status.hpp"
#include "zqv-runtime/server/device_list.hpp"

namespace zqv::runtime::hardware {

// What the local server side knows: its command line and output, its
// "/props" answer, the active model's fit, the shim's counters.
struct ServerDiagnostics {
  std::vector<std::string> argv;
  std::vector<std::string> log_lines;  // oldest first
  std::optional<json::Value> props;
  std::optional<ModelFit> active;
  std::optional<Problem> bench_error;
  json::Value shim_stats;
  std::vector<std::string> secrets;  // texts that must not show (the server's key)
};

struct DiagnosticsPaths {
  std::filesystem::path data;
  std::filesystem::path codex_home;
  std::filesystem::path runtime;
  std::filesystem::path workspace;
  std::filesystem::path models;
};

struct DiagnosticsFacts {
  std::optional<Hardware> hardware;
  std::optional<std::string> runtime_version;
  std::optional<std::vector<server::GpuRow>> nvidia;
  std::optional<BenchResult> bench;
  std::string shim_url;
  DiagnosticsPaths paths;
  ServerDiagnostics server;
};

inline constexpr std::size_t kDiagnosticsLogLines = 200;

// The report's folders, as their text.
struct ReportPaths {
  std::string data;
  std::string codex_home;
  std::string runtime;
  std::string workspace;
  std::string models;
};
inline json::Fields<ReportPaths> describe(json::Tag<ReportPaths>) {
  return json::Fields<ReportPaths>("ReportPaths")
      .req("data", &ReportPaths::data)
      .req("codexHome", &ReportPaths::codex_home)
      .req("runtime", &ReportPaths::runtime)
      .req("workspace", &ReportPaths::workspace)
      .req("models", &ReportPaths::models);
}

// The report as the page gets it ("diagnostics").
struct Diagnostics {
  std::optional<Hardware> hardware;
  std::optional<std::string> runtime_version;
  std::optional<ModelFit> active;
  std::vector<std::string> argv;
  json::Value props;  // what the running server says of itself, as it says it
  std::vector<std::string> log_tail;
  std::optional<std::vector<std::pair<std::uint64_t, std::uint64_t>>> nvidia;  // MiB used and total, per card
  std::string shim_url;
  json::Value shim_stats;
  std::optional<BenchResult> bench;
  std::optional<Problem> bench_error;
  ReportPaths paths;
};
inline json::Fields<Diagnostics> describe(json::Tag<Diagnostics>) {
  return json::Fields<Diagnostics>("Diagnostics")
      .opt("hardware", &Diagnostics::hardware)
      .opt("runtimeVersion", &Diagnostics::runtime_version)
      .opt("active", &Diagnostics::active)
      .req("argv", &Diagnostics::argv)
      .req("props", &Diagnostics::props)
      .req("logTail", &Diagnostics::log_tail)
      .opt("nvidia", &Diagnostics::nvidia)
      .req("shimUrl", &Diagnostics::shim_url)
      .req("shimStats", &Diagnostics::shim_stats)
      .opt("bench", &Diagnostics::bench)
      .opt("benchError", &Diagnostics::bench_error)
      .req("paths", &Diagnostics::paths);
}

json::Value diagnostics_report(const DiagnosticsFacts& facts);

}  // namespace zqv::runtime::hardware
