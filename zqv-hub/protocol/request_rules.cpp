#include "zqv-hub/protocol/request_rules.hpp"

#include <algorithm>
#include <array>
#include <filesystem>
#include <map>

#include "zqv-core/fs/paths.hpp"
#include "zqv-hub/protocol/detail/line_checks.hpp"
#include "zqv-hub/protocol/turn_policy.hpp"

namespace zqv::hub {
namespace {

using json::Value;

constexpr std::array<std::string_view, 15> kHubRequestMethods = {
    "initialize",       "initialized",         "model/list",      "thread/start",       "thread/resume",
    "thread/read",      "thread/list",         "thread/name/set", "thread/unsubscribe", "thread/turns/list",
    "thread/queue/add", "thread/queue/delete", "turn/start",      "turn/steer",         "turn/interrupt"};

const std::map<std::string_view, std::vector<std::string_view>>& keys_table() {
  static const std::map<std::string_view, std::vector<std::string_view>> table = {
      {"turn/start",
       {"threadId", "input", "model", "sandboxPolicy", "approvalPolicy", "approvalsReviewer", "clientUserMessageId",
        "additionalContext", "responsesapiClientMetadata"}},
      {"turn/steer", {"threadId", "expectedTurnId", "input", "clientUserMessageId", "additionalContext"}},
      {"thread/start",
       {"sandbox", "approvalPolicy", "approvalsReviewer", "threadSource", "developerInstructions", "config"}},
      {"thread/resume",
       {"threadId", "excludeTurns", "initialTurnsPage", "sandbox", "approvalPolicy", "approvalsReviewer", "config"}},
      {"thread/queue/add", {"threadId", "input", "clientUserMessageId"}},
      {"thread/queue/delete", {"threadId", "queuedSubmissionId"}},
  };
  return table;
}

bool is_text(const Value* value, std::string_view text) {
  return value && value->is_string() && value->get_ref<const std::string&>() == text;
}

bool is_writable_folder(const Value& cwd, const RequestLimits& limits) {
  if (!cwd.is_string()) return false;
  const auto& text = cwd.get_ref<const std::string&>();
  return std::any_of(limits.writable.begin(), limits.writable.end(),
                     [&](const std::string& folder) { return fs::same_path(text, folder); });
}

std::optional<std::string> check_input(const Value& input) {
  if (!input.is_array()) return "input must be a list";
  for (const Value& item : input) {
    const Value* type = item.is_object() ? present_member(item, "type") : nullptr;
    if (is_text(type, "text")) continue;
    if (is_text(type, "image")) {
      const Value* url = present_member(item, "url");
      if (!url || !url->is_string() || url->get_ref<const std::string&>().size() < 11 ||
          !url->get_ref<const std::string&>().starts_with("data:image/"))
        return "an image must be a data URL the hub encoded";
      continue;
    }
    return "a message may hold only text and images";
  }
  return std::nullopt;
}

// A server switched off only takes a tool away, so every client may do it.
std::optional<std::string> check_config(const Value& config, bool from_task) {
  if (!config.is_object()) return "config must be an object";
  for (const auto& [key, value] : config.items()) {
    bool allowed = false;
    if (auto name = config_server_name(key, kApprovalModeSuffix); name && is_tool_server_name(*name))
      allowed = value == "prompt" || (from_task && value == "approve");
    else if (auto name = config_server_name(key, kEnabledSuffix); name && is_tool_server_name(*name))
      allowed = value.is_boolean() && !value.get<bool>();
    if (!allowed) return "config '" + key + "' may only make an MCP server ask before its tools run, or switch it off";
  }
  return std::nullopt;
}

std::optional<std::string> check_context(const Value& context) {
  if (!context.is_object()) return "additionalContext must be an object";
  for (const auto& [key, value] : context.items()) {
    const bool untrusted = value.is_object() && is_text(present_member(value, "kind"), "untrusted") &&
                           present_member(value, "value") && present_member(value, "value")->is_string();
    if (!untrusted) return "additional context must be an untrusted string";
  }
  return std::nullopt;
}

bool is_surface_metadata(const Value& metadata) {
  if (!metadata.is_object() || metadata.size() != 1) return false;
  auto surface = metadata.find("zqv_surface");
  return surface != metadata.end() && surface->is_string();
}

bool is_approval_policy_allowed(const Value& params, const RequestLimits& limits) {
  const Value* policy = present_member(params, "approvalPolicy");
  return is_text(policy, "on-request") || is_text(policy, "untrusted") ||
         (limits.unattended && is_text(policy, "never"));
}

std::string approval_refusal(std::string_view method) {
  return std::string(method) + " must state the approval policy: on-request or untrusted";
}

std::optional<std::string> check_keys(std::string_view method, const Value& params,
                                      const std::vector<std::string_view>& listed, const RequestLimits& limits) {
  const bool names_cwd = method == "thread/start" || method == "thread/resume";
  for (const auto& [key, value] : params.items()) {
    if (std::find(listed.begin(), listed.end(), key) != listed.end()) continue;
    if (names_cwd && key == "cwd" && is_writable_folder(value, limits)) continue;
    if (value.is_null()) continue;
    return "'" + key + "' is not allowed on " + std::string(method);
  }
  return std::nullopt;
}

std::optional<std::string> check_listed(std::string_view method, const Value& params,
                                        const std::vector<std::string_view>& listed, const RequestLimits& limits) {
  if (auto refusal = check_keys(method, params, listed, limits)) return refusal;
  if (const Value* input = present_member(params, "input"))
    if (auto refusal = check_input(*input)) return refusal;
  if (const Value* config = present_member(params, "config"))
    if (auto refusal = check_config(*config, limits.from_task)) return refusal;
  if (const Value* context = present_member(params, "additionalContext"))
    if (auto refusal = check_context(*context)) return refusal;
  if (const Value* metadata = present_member(params, "responsesapiClientMetadata");
      metadata && !is_surface_metadata(*metadata))
    return "turn metadata may only name the surface";
  if (const Value* reviewer = present_member(params, "approvalsReviewer"); reviewer && !is_text(reviewer, "user"))
    return "approvals are the user's";

  if (method == "turn/start") {
    const Value* policy = present_member(params, "sandboxPolicy");
    const bool allowed = policy && (is_workspace_sandbox_policy(*policy, std::nullopt) ||
                                    (limits.unattended && is_read_only_sandbox_policy(*policy)) ||
                                    (limits.full_access && is_full_access_sandbox_policy(*policy)));
    if (!allowed) return "turn/start must state the workspace sandbox, with internet on or off";
    if (!is_approval_policy_allowed(params, limits)) return approval_refusal(method);
  } else if (method == "thread/start" || method == "thread/resume") {
    const Value* sandbox = present_member(params, "sandbox");
    const bool allowed = is_text(sandbox, "workspace-write") || is_text(sandbox, "read-only") ||
                         (limits.full_access && is_text(sandbox, "danger-full-access"));
    if (!allowed) return std::string(method) + " must state the sandbox: workspace-write or read-only";
    if (!is_approval_policy_allowed(params, limits)) return approval_refusal(method);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_hub_request(std::string_view method, const Value& params,
                                             const RequestLimits& limits) {
  if (std::find(kHubRequestMethods.begin(), kHubRequestMethods.end(), method) == kHubRequestMethods.end())
    return "method '" + std::string(method) + "' is not one the hub sends";
  if (!params.is_null() && !params.is_object()) return "params must be a JSON object";
  auto listed = keys_table().find(method);
  if (listed == keys_table().end()) return std::nullopt;
  static const Value kEmpty = Value::object();
  return check_listed(method, params.is_null() ? kEmpty : params, listed->second, limits);
}

}  // namespace zqv::hub
