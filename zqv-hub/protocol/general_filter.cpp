/*
 * Decides whether a JSON-RPC line from the page may go on to the app-server, and rewrites the
 * config of lines that open threads. check_page_line parses the line once and runs check_message,
 * which matches the method against a fixed list and, for methods with a row in members_table,
 * hands the params to check_members. A line that passes is then read by confirmation_of and
 * opening_of. In the check functions a string is the refusal to show and nullopt means accepted.
 * with_thread_config checks nothing itself and is meant for a line already accepted. No state is
 * kept between calls.
 */
#include "zqv-hub/protocol/general_filter.hpp"

#include <algorithm>
#include <array>
#include <map>

#include "zqv-core/json/value.hpp"
#include "zqv-hub/protocol/detail/line_checks.hpp"
#include "zqv-hub/protocol/detail/rpc_line.hpp"

namespace zqv::hub {
namespace {

using json::Value;

// Matching is by exact, case-sensitive text. The size must equal the number of entries: a larger
// one would pad the array with empty string_views, and a request whose method is "" would then
// match.
constexpr std::array<std::string_view, 31> kGeneralModeMethods = {
    "initialize", "initialized", "thread/start", "thread/resume", "thread/fork", "thread/list", "thread/turns/list",
    "thread/read", "thread/archive", "thread/unarchive", "thread/search", "thread/name/set", "thread/unsubscribe",
    "turn/start", "turn/steer", "turn/interrupt", "thread/compact/start", "model/list", "mcpServerStatus/list",
    "config/mcpServer/reload", "mcpServer/oauth/login", "skills/list", "skills/config/write", "plugin/list",
    "plugin/installed", "plugin/read", "plugin/uninstall", "marketplace/remove", "marketplace/upgrade",
    // Allowed once the user confirms (see install_confirmation).
    "marketplace/add", "plugin/install"};

// The params members each guarded method may set.
const std::map<std::string_view, std::vector<std::string_view>>& members_table() {
  // Built on the first call and shared after that. A listed name only says the member may appear;
  // limits on its value are in check_members.
  static const std::map<std::string_view, std::vector<std::string_view>> table = {
      {"thread/start", {"sandbox", "approvalPolicy", "approvalsReviewer", "cwd", "config"}},
      {"thread/resume",
       {"threadId", "excludeTurns", "initialTurnsPage", "sandbox", "approvalPolicy", "approvalsReviewer", "cwd",
        "config"}},
      {"thread/fork", {"threadId", "lastTurnId", "sandbox", "approvalPolicy", "approvalsReviewer", "cwd", "config"}},
      {"turn/start", {"threadId", "input", "model", "sandboxPolicy", "approvalPolicy", "approvalsReviewer", "cwd"}},
      {"turn/steer", {"threadId", "expectedTurnId", "input"}},
  };
  return table;
}

// The string test comes first because get_ref throws when the value has another type. A number or
// object is thus simply not one of the allowed texts.
template <std::size_t N>
bool is_one_of(const Value& value, const std::array<std::string_view, N>& allowed) {
  return value.is_string() &&
         std::find(allowed.begin(), allowed.end(), value.get_ref<const std::string&>()) != allowed.end();
}

// "mcp_servers.<name>.enabled" = false, or
// "mcp_servers.<name>.default_tools_approval_mode" = "approve" | "prompt".
bool is_allowed_config_override(std::string_view key, const Value& value) {
  // For "mcp_servers.files.enabled" the name is "files" and only false passes, so a line can
  // switch a server off but not on. A name with a dot in it fails is_tool_server_name, which keeps
  // the key from reaching a deeper setting.
  if (auto name = config_server_name(key, kEnabledSuffix); name && is_tool_server_name(*name))
    return value.is_boolean() && !value.get<bool>();
  // Comparing a non-string value with a text gives false, so no type test is needed here.
  if (auto name = config_server_name(key, kApprovalModeSuffix); name && is_tool_server_name(*name))
    return value == "approve" || value == "prompt";
  return false;
}

// The three forms exclude each other by their "type". Only the workspace form can name a folder,
// and that must be folders.workspace; the saved folders don't count as writable roots.
bool is_sandbox_policy_allowed(const Value& policy, const AllowedFolders& folders) {
  return is_workspace_sandbox_policy(policy, folders.workspace) || is_read_only_sandbox_policy(policy) ||
         is_full_access_sandbox_policy(policy);
}

// No path is normalised: with "/work" saved, "/work/" and "/work/." are refused.
bool is_chosen_folder(const Value& cwd, const AllowedFolders& folders) {
  if (!cwd.is_string()) return false;
  const auto& text = cwd.get_ref<const std::string&>();
  return text == folders.workspace ||
         std::find(folders.saved.begin(), folders.saved.end(), text) != folders.saved.end();
}

// Works in two passes: first every member's name against the method's list, then the values of the
// members that have limits. The value checks don't know the method, so one block serves all
// methods that list the member. A newly listed member whose value matters needs a block of its own
// here.
std::optional<std::string> check_members(const Value& params, const std::vector<std::string_view>& listed,
                                         const AllowedFolders& folders) {
  for (const auto& [key, value] : params.items()) {
    // Null counts as not given, so even an unlisted member passes when it is null.
    if (value.is_null()) continue;
    if (std::find(listed.begin(), listed.end(), key) == listed.end())
      return "'" + key + "' is not allowed from the UI (general mode)";
  }
  if (const Value* input = present_member(params, "input")) {
    if (!input->is_array() || !only_text_and_images(input->get_ref<const Value::array_t&>()))
      return "a message may hold only text and images (general mode)";
  }
  // "sandbox" is a plain word, listed for the thread requests; "sandboxPolicy" below is an object,
  // listed for turn/start.
  if (const Value* sandbox = present_member(params, "sandbox")) {
    static constexpr std::array<std::string_view, 3> kSandboxes = {"read-only", "workspace-write",
                                                                   "danger-full-access"};
    if (!is_one_of(*sandbox, kSandboxes))
      return "sandbox " + json::to_compact(*sandbox) + " is not allowed (general mode)";
  }
  if (const Value* policy = present_member(params, "sandboxPolicy")) {
    if (!is_sandbox_policy_allowed(*policy, folders))
      return "'sandboxPolicy' may only turn the workspace sandbox's internet access on or off, make it read-only, "
             "or allow the command (general mode)";
  }
  if (const Value* approval = present_member(params, "approvalPolicy")) {
    static constexpr std::array<std::string_view, 3> kApprovals = {"never", "on-request", "untrusted"};
    if (!is_one_of(*approval, kApprovals))
      return "approval policy " + json::to_compact(*approval) + " is not allowed (general mode)";
  }
  if (const Value* config = present_member(params, "config")) {
    if (!config->is_object()) return std::string("'config' must be an object (general mode)");
    // Keys are the flat dotted form. A nested {"mcp_servers": {...}} is refused, since its key
    // lacks the dot the prefix ends with. An empty object passes.
    for (const auto& [key, value] : config->items()) {
      if (!is_allowed_config_override(key, value))
        return "config '" + key + "' may only switch a tool server off, or say whether its tools ask (general mode)";
    }
  }
  if (const Value* cwd = present_member(params, "cwd")) {
    if (!is_chosen_folder(*cwd, folders))
      return "folder " + json::to_compact(*cwd) + " wasn't chosen in the app (general mode)";
  }
  if (const Value* reviewer = present_member(params, "approvalsReviewer")) {
    // Anything but the exact text "user" is refused, values of other types included.
    if (*reviewer != "user")
      return "approvals reviewer " + json::to_compact(*reviewer) + " is not allowed: approvals are the user's";
  }
  return std::nullopt;
}

std::optional<std::string> check_message(const Value& message, const AllowedFolders& folders) {
  auto params = message.find("params");
  // A null "params" is treated like a missing one. The shape is tested before the method is known,
  // so it holds for replies as well, and check_members can rely on getting an object.
  const bool has_params = params != message.end() && !params->is_null();
  if (has_params && !params->is_object()) return "params must be a JSON object";

  auto method = message.find("method");
  // A "method" that isn't a string counts as none, which leaves only the reply form open to the
  // message.
  if (method == message.end() || !method->is_string()) {
    // A reply to one of the app-server's requests; its values are the user's answer.
    if (message.contains("id") && (message.contains("result") || message.contains("error"))) return std::nullopt;
    return "message is neither an allowed request nor a reply";
  }
  const auto& name = method->get_ref<const std::string&>();
  if (std::find(kGeneralModeMethods.begin(), kGeneralModeMethods.end(), name) == kGeneralModeMethods.end())
    return "method '" + name + "' is not allowed from the UI";
  auto listed = members_table().find(name);
  // A method without a row goes on with its params unread. has_params must be tested before
  // *params is used, because the iterator may be at the end.
  if (listed == members_table().end() || !has_params) return std::nullopt;
  return check_members(*params, listed->second, folders);
}

// Only the two installing methods give a confirmation. Its `name` is the text found in the line,
// to be shown as it stands.
std::optional<InstallConfirmation> confirmation_of(const Value& message) {
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return std::nullopt;
  const auto& name = method->get_ref<const std::string&>();
  const char* key = nullptr;
  const char* name_member = nullptr;
  if (name == "plugin/install") {
    key = "confirm.plugin";
    name_member = "pluginName";
  } else if (name == "marketplace/add") {
    key = "confirm.marketplace";
    name_member = "source";
  } else {
    return std::nullopt;
  }
  // Stays empty when params or the member is missing or isn't a string. The confirmation is still
  // returned, so leaving the name out doesn't skip the dialog.
  std::string shown;
  if (auto params = message.find("params"); params != message.end() && params->is_object()) {
    if (auto value = params->find(name_member); value != params->end() && value->is_string())
      shown = value->get<std::string>();
  }
  return InstallConfirmation{name, key, std::move(shown)};
}

// The outer optional says whether the line opens a thread, the inner one which conversation it
// resumes. A fork names a source thread in its params but counts as new, so that id isn't passed
// on.
std::optional<ThreadOpening> opening_of(const Value& message) {
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return std::nullopt;
  const auto& name = method->get_ref<const std::string&>();
  if (name == "thread/start" || name == "thread/fork") return ThreadOpening{};
  if (name != "thread/resume") return std::nullopt;
  auto params = message.find("params");
  const Value* thread = params != message.end() && params->is_object() ? present_member(*params, "threadId") : nullptr;
  // A resume without a usable threadId is still reported as an opening, just without a
  // conversation.
  if (!thread || !thread->is_string()) return ThreadOpening{};
  return ThreadOpening{thread->get<std::string>()};
}

}  // namespace

// Runs the full check and drops the confirmation and the opening, so both entry points refuse
// exactly the same lines.
std::optional<std::string> check_general_mode_line(std::string_view line, const AllowedFolders& folders) {
  return check_page_line(line, folders).refusal;
}

// Doesn't filter: a result here says nothing about whether check_page_line would accept the line.
std::optional<InstallConfirmation> install_confirmation(std::string_view line) {
  auto message = parse_object(line);
  if (!message) return std::nullopt;
  return confirmation_of(*message);
}

PageLineVerdict check_page_line(std::string_view line, const AllowedFolders& folders) {
  // JSON allows raw line breaks between tokens, so the parser alone would accept a message spread
  // over several lines. An escaped \n inside a string is two ordinary characters and passes.
  if (line.find_first_of("\n\r") != std::string_view::npos)
    return {"message must be a single line", std::nullopt, std::nullopt};
  auto message = parse_object(line);
  if (!message) return {"message must be a JSON object", std::nullopt, std::nullopt};
  // Returning here keeps the other two fields empty for a refused line.
  if (auto refusal = check_message(*message, folders)) return {std::move(refusal), std::nullopt, std::nullopt};
  return {std::nullopt, confirmation_of(*message), opening_of(*message)};
}

// The given config replaces the line's own as a whole; the two are not merged. With {} or a value
// that isn't an object, a "config" the page sent is removed.
std::string with_thread_config(std::string_view line, const Value& config) {
  std::optional<Value> message = parse_object(line);
  if (!message) return std::string(line);
  // operator[] adds a null "params" when there is none, and the next step turns it into an object.
  Value& params = (*message)["params"];
  if (!params.is_object()) params = Value::object();
  if (config.is_object() && !config.empty()) params["config"] = config;
  else params.erase("config");
  return json::to_compact(*message);
}

}  // namespace zqv::hub
