#include "zqv-runtime/hardware/diagnostics.hpp"

#include "zqv-core/json/record.hpp"
#include "zqv-core/text/replace.hpp"

namespace zqv::runtime::hardware {
namespace {

template <class T>
json::Value value_or_null(const std::optional<T>& record) {
  if (!record) return json::Value();
  Result<json::Value> value = json::to_value(*record);
  return value ? std::move(value).value() : json::Value();
}

json::Value string_array(std::vector<std::string>::const_iterator first,
                         std::vector<std::string>::const_iterator last) {
  json::Value out = json::Value::array();
  for (; first != last; ++first) out.push_back(*first);
  return out;
}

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
    for (const auto& [key, item] : value.items()) out[hide(key, secrets)] = hide_all(item, secrets);
    return out;
  }
  return value;
}

json::Value nvidia_pairs(const std::optional<std::vector<server::GpuRow>>& rows) {
  if (!rows) return json::Value();
  json::Value out = json::Value::array();
  for (const auto& [used, total] : server::gpu_memory_pairs(*rows)) out.push_back(json::Value::array({used, total}));
  return out;
}

}  // namespace

json::Value diagnostics_report(const DiagnosticsFacts& facts) {
  const ServerDiagnostics& server = facts.server;
  const std::vector<std::string>& log = server.log_lines;
  const auto tail_from = log.size() > kDiagnosticsLogLines ? log.end() - kDiagnosticsLogLines : log.begin();

  json::Value report = json::Value::object();
  report["hardware"] = value_or_null(facts.hardware);
  report["runtimeVersion"] = facts.runtime_version ? json::Value(*facts.runtime_version) : json::Value();
  report["active"] = value_or_null(server.active);
  report["argv"] = string_array(server.argv.begin(), server.argv.end());
  report["props"] = server.props.value_or(json::Value());
  report["logTail"] = string_array(tail_from, log.end());
  report["nvidia"] = nvidia_pairs(facts.nvidia);
  report["shimUrl"] = facts.shim_url;
  report["shimStats"] = server.shim_stats;
  report["bench"] = value_or_null(facts.bench);
  report["benchError"] = value_or_null(server.bench_error);
  report["paths"] = json::Value::object({
      {"data", facts.paths.data.string()},
      {"codexHome", facts.paths.codex_home.string()},
      {"runtime", facts.paths.runtime.string()},
      {"workspace", facts.paths.workspace.string()},
      {"models", facts.paths.models.string()},
  });
  return hide_all(report, server.secrets);
}

}  // namespace zqv::runtime::hardware
