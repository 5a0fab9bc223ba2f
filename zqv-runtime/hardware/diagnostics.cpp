/*
 * Gathers hardware, server and benchmark facts into one JSON report with the known secrets taken
 * out. The facts first fill a typed record, which is then turned into JSON. Hiding runs last and
 * over the whole value, so a field added to the record is covered without code of its own.
 */
#include "zqv-runtime/hardware/diagnostics.hpp"

#include "zqv-core/json/record.hpp"
#include "zqv-core/text/replace.hpp"

namespace zqv::runtime::hardware {
namespace {

std::string hide(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    text = text::replace_all(text, secret, "[hidden]");
  }
  return text;
}

// Every text in the value (keys too) with the secrets taken out.
json::Value hide_all(const json::Value& value, const std::vector<std::string>& secrets) {
  if (value.is_string()) return hide(value.get<std::string>(), secrets);
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const json::Value& item : value) out.push_back(hide_all(item, secrets));
    return out;
  }
  if (value.is_object()) {
    json::Value out = json::Value::object();
    // Keys that become equal once hidden share one entry, and the last item wins.
    for (const auto& [key, item] : value.items()) out[hide(key, secrets)] = hide_all(item, secrets);
    return out;
  }
  // Numbers, booleans and null hold no text and stay as they are.
  return value;
}

}  // namespace

json::Value diagnostics_report(const DiagnosticsFacts& facts) {
  const ServerDiagnostics& server = facts.server;
  const std::vector<std::string>& log = server.log_lines;
  // The size check keeps the subtraction from reaching before the start of a short log, which is
  // taken whole.
  const auto tail_from = log.size() > kDiagnosticsLogLines ? log.end() - kDiagnosticsLogLines : log.begin();

  Diagnostics report;
  report.hardware = facts.hardware;
  report.runtime_version = facts.runtime_version;
  report.active = server.active;
  report.argv = server.argv;
  report.props = server.props.value_or(json::Value());
  report.log_tail.assign(tail_from, log.end());
  if (facts.nvidia) {
    // An empty list means that the output held no memory pairs; an unset one means that there was
    // no output.
    report.nvidia.emplace();
    for (const auto& [used, total] : server::gpu_memory_pairs(*facts.nvidia)) report.nvidia->emplace_back(used, total);
  }
  report.shim_url = facts.shim_url;
  report.shim_stats = server.shim_stats;
  report.bench = facts.bench;
  report.bench_error = server.bench_error;
  report.paths = {facts.paths.data.string(), facts.paths.codex_home.string(), facts.paths.runtime.string(),
                  facts.paths.workspace.string(), facts.paths.models.string()};
  // The report holds its paths as text, so writing it can't fail.
  return hide_all(json::to_value(report).value_or(json::Value::object()), server.secrets);
}

}  // namespace zqv::runtime::hardware
