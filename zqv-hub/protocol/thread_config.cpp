/*
 * Reads the tool server settings out of a config object, writes them back, and merges the wishes
 * of several askers into one config. In what read and combined_config return, each server is
 * either off with no approval mode or has a non-empty mode. to_json relies on this to write one
 * key per server, and equal settings compare equal.
 */
#include "zqv-hub/protocol/thread_config.hpp"

#include <set>

#include "zqv-hub/protocol/detail/line_checks.hpp"

namespace zqv::hub {
namespace {

constexpr std::string_view kPrompt = "prompt";
constexpr std::string_view kApprove = "approve";

// The server a "mcp_servers.<name><suffix>" key sets, when it names one.
std::optional<std::string> server_of(std::string_view key, std::string_view suffix) {
  auto name = config_server_name(key, suffix);
  if (!name || !is_tool_server_name(*name)) return std::nullopt;
  return std::string(*name);
}

std::string server_key(const std::string& server, std::string_view suffix) {
  return "mcp_servers." + server + std::string(suffix);
}

}  // namespace

ThreadConfig ThreadConfig::read(const json::Value& config) {
  ThreadConfig read;
  if (!config.is_object()) return read;
  for (const auto& [key, value] : config.items()) {
    // Only an explicit false counts; enabled:true leaves no entry.
    if (auto server = server_of(key, kEnabledSuffix); server && value.is_boolean() && !value.get<bool>()) {
      read.servers[*server].off = true;
    } else if (auto named = server_of(key, kApprovalModeSuffix);
               named && value.is_string() && !value.get_ref<const std::string&>().empty()) {
      read.servers[*named].approval = value.get<std::string>();
    }
  }
  // Done after the loop because a server's two keys can come in either order, and off must win in
  // both.
  for (auto& [name, setting] : read.servers) {
    if (setting.off) setting.approval.clear();
  }
  return read;
}

json::Value ThreadConfig::to_json() const {
  json::Value config = json::Value::object();
  for (const auto& [name, setting] : servers) {
    if (setting.off) config[server_key(name, kEnabledSuffix)] = false;
    else config[server_key(name, kApprovalModeSuffix)] = setting.approval;
  }
  return config;
}

// The result views one of the arguments or a constant, so the arguments' text must outlive it.
std::string_view stricter_approval(std::string_view a, std::string_view b) {
  if (a == b) return a;
  if (a == kPrompt || b == kPrompt) return kPrompt;
  // "approve" is the most lenient mode, so the other side wins even when it is empty.
  if (a == kApprove) return b;
  if (b == kApprove) return a;
  // Two different modes that are neither of the known ones can't be ranked, so the answer is to
  // ask: "" with "auto" gives "prompt".
  return kPrompt;
}

ThreadConfig combined_config(std::span<const ConfigWish> wishes) {
  // Names are gathered first so that each server is put to every wish, including those that don't
  // mention it.
  std::set<std::string> named;
  for (const ConfigWish& wish : wishes) {
    for (const auto& [name, setting] : wish.config.servers) named.insert(name);
  }
  ThreadConfig combined;
  for (const std::string& name : named) {
    ServerSetting setting;
    bool asked = false;  // whether a wish gave the server an approval mode yet
    for (const ConfigWish& wish : wishes) {
      auto said = wish.config.servers.find(name);
      const bool off = said != wish.config.servers.end() && said->second.off;
      if (off && wish.current) setting.off = true;
      // An off wish has no say on approval. If it is no longer current it doesn't switch the
      // server off either, and the others decide.
      if (off) continue;
      // Both sides a view: with "" on one side the other would be copied into a
      // temporary that ends with the line, and the view would outlive it.
      const std::string_view approval =
          said == wish.config.servers.end() ? std::string_view() : std::string_view(said->second.approval);
      // The first mode is taken as it is; comparing it with the initial "" would turn a lone
      // "approve" into "". A wish that doesn't name the server does count as "", so "approve"
      // beside a silent wish ends as "".
      setting.approval = asked ? std::string(stricter_approval(setting.approval, approval)) : std::string(approval);
      asked = true;
    }
    if (setting.off) setting.approval.clear();
    // A server left with nothing to say gets no entry, and so no key with an empty mode.
    if (setting.off || !setting.approval.empty()) combined.servers.emplace(name, std::move(setting));
  }
  return combined;
}

}  // namespace zqv::hub
