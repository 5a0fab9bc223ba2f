#pragma once
// The diagnostics report: one JSON object with what the local model runtime
// knows about itself, for the person to copy into a bug report. Built from
// facts the caller gathered; every part that couldn't be had is null or
// empty. The server's key never appears in it, wherever it might hide.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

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

json::Value diagnostics_report(const DiagnosticsFacts& facts);

}  // namespace zqv::runtime::hardware
