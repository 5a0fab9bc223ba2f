#include "codex-responses-shim/dialect/tool_names.hpp"

#include <fmt/format.h>

namespace zqv::shim {
namespace {

bool is_plain_namespace(std::string_view ns) { return ns.empty() || ns == "functions"; }

std::string base_name(std::string_view ns, std::string_view name) {
  if (is_plain_namespace(ns)) return std::string(name);
  const char last = ns.back();
  if (last == '-' || last == '.' || last == '_') return fmt::format("{}{}", ns, name);
  return fmt::format("{}__{}", ns, name);
}

}  // namespace

std::string ToolNameTable::flatten(std::string_view ns, std::string_view name) {
  Pair pair{std::string(ns), std::string(name)};
  if (auto it = flat_names_.find(pair); it != flat_names_.end()) return it->second;
  const std::string base = base_name(ns, name);
  std::string candidate = base;
  for (std::uint64_t n = 2; tools_.contains(candidate); ++n) candidate = fmt::format("{}_{}", base, n);
  tools_.emplace(candidate, pair);
  flat_names_.emplace(std::move(pair), candidate);
  return candidate;
}

AgentToolName ToolNameTable::agent_name(std::string_view flat) const {
  auto it = tools_.find(flat);
  if (it == tools_.end()) return {std::nullopt, std::string(flat)};
  const auto& [ns, name] = it->second;
  if (is_plain_namespace(ns)) return {std::nullopt, name};
  return {ns, name};
}

std::optional<std::pair<std::string, std::string>> ToolNameTable::unflatten(std::string_view flat) const {
  auto it = tools_.find(flat);
  if (it == tools_.end() || is_plain_namespace(it->second.first)) return std::nullopt;
  return it->second;
}

void ToolNameTable::add_converted_custom(std::string flat) { converted_custom_.insert(std::move(flat)); }

bool ToolNameTable::is_converted_custom(std::string_view flat) const { return converted_custom_.contains(flat); }

void ToolNameTable::add_argument_rename(std::string_view flat, std::string from, std::string to) {
  auto it = argument_renames_.find(flat);
  if (it == argument_renames_.end()) it = argument_renames_.emplace(std::string(flat), std::vector<KeyRename>{}).first;
  it->second.emplace_back(std::move(from), std::move(to));
}

std::span<const KeyRename> ToolNameTable::renames_for(std::string_view flat) const {
  auto it = argument_renames_.find(flat);
  if (it == argument_renames_.end()) return {};
  return it->second;
}

}  // namespace zqv::shim
