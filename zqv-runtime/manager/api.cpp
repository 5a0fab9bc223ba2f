/*
 * Turns a method name and JSON parameters into a call on the manager, and the manager's result
 * into a JSON answer or an error. runtime_api_call finds the name in a table that is built once
 * from the handlers here and those the other add functions bring. A handler reads its parameters,
 * puts a question to the person where a new address is involved, and then calls the manager; a
 * failed step returns at once, so later steps do not run. check_ui_method is a separate gate with
 * its own list of names, which the dispatcher does not apply.
 */
#include "zqv-runtime/manager/api.hpp"

#include <algorithm>

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/manager/api_table.hpp"
#include "zqv-runtime/manager/blocking_wait.hpp"
#include "zqv-runtime/manager/endpoints.hpp"
#include "zqv-runtime/home/conversation_file.hpp"

namespace zqv::runtime {

// Gives a change with no data of its own an answer: JSON null on success, the manager's error
// unaltered otherwise.
Result<json::Value> null_after(Result<void> done) {
  if (!done) return fail(std::move(done).error());
  return json::Value();
}

// Only an explicit yes passes. A missing confirmer counts as unavailable, so a caller that cannot
// ask gets confirmUnavailable, while a no gives declined; callers stop on either error.
Result<void> confirm(const Confirmer& confirmer, Confirmation question) {
  const ConfirmAnswer answer = confirmer ? confirmer(question) : ConfirmAnswer::unavailable;
  if (answer == ConfirmAnswer::yes) return {};
  return fail(Problem(answer == ConfirmAnswer::no ? "declined" : "confirmUnavailable").into_error());
}

namespace {

// Asks once per run about an address the person hasn't used before.
Result<void> confirm_new_endpoint(Manager& manager, const Confirmer& confirmer, std::string_view address) {
  ZQV_TRY(std::optional<std::string> origin, manager.check_endpoint_address(address));
  // An empty origin means there is nothing to ask, so the call succeeds without reaching the
  // confirmer.
  if (!origin) return {};
  ZQV_CHECK(confirm(confirmer, {"endpoint", {{"origin", *origin}}}));
  // Recorded only after a yes: a refusal returns on the line above, so an address the person
  // declined is not remembered as confirmed.
  manager.confirm_endpoint_address(*origin);
  return {};
}

template <class Map>
json::Value object_of(const Map& map) {
  json::Value out = json::Value::object();
  for (const auto& [key, value] : map) {
    Result<json::Value> v = json::to_value(value);
    // A value that cannot be converted becomes null under its key, so one bad entry does not take
    // the whole answer with it.
    out[key] = v ? std::move(v).value() : json::Value();
  }
  return out;
}

Result<json::Value> status(Manager& m, const Confirmer&, const Params&) { return value_of(m.snapshot()); }

Result<json::Value> providers(Manager&, const Confirmer&, const Params&) {
  json::Value list = json::Value::array();
  for (const ModelService& service : model_services()) {
    ZQV_TRY(json::Value entry, value_of(provider_entry(service)));
    list.push_back(std::move(entry));
  }
  return list;
}

Result<json::Value> offered_models(Manager& m, const Confirmer& c, const Params& p) {
  ZQV_TRY(std::optional<std::string> provider, p.optional<std::string>("provider"));
  ZQV_TRY(std::optional<std::string> base_url, p.optional<std::string>("baseUrl"));
  ZQV_TRY(std::string base, resolve_endpoint_base(provider, base_url));
  // A request that names no provider reaches an address the person may not have used, so the
  // question comes before a stored key is looked up and before the network call.
  if (!provider) ZQV_CHECK(confirm_new_endpoint(m, c, base));
  ZQV_TRY(std::optional<std::string> api_key, p.optional<std::string>("apiKey"));
  ZQV_TRY(std::optional<std::string> key_from, p.optional<std::string>("keyFrom"));
  ZQV_TRY(std::optional<Purpose> purpose, p.optional<Purpose>("purpose"));
  // A key in the request wins. keyFrom is looked at only without one, and with neither the key
  // stays empty: apiKey "a" with keyFrom "m1" uses "a" and does not call reuse_model_key.
  std::optional<std::string> key = api_key;
  if (!key && key_from) {
    // A stored key goes only to the address it was stored for.
    ZQV_TRY(key, m.reuse_model_key(*key_from, base));
  }
  const ModelService* service = provider ? provider_by_id(*provider) : nullptr;
  // Blocks the calling thread until the coroutine has finished; a request without a purpose asks
  // for chat models.
  ZQV_TRY(std::vector<OfferedModel> models,
          wait_for(m.runtime(), m.offered_models(service, base, key, purpose.value_or(Purpose::chat))));
  json::Value list = json::Value::array();
  for (const OfferedModel& model : models) {
    ZQV_TRY(json::Value entry, value_of(model));
    list.push_back(std::move(entry));
  }
  return list;
}

Result<json::Value> add_model(Manager& m, const Confirmer& c, const Params& p) {
  ZQV_TRY(NewModel model, p.required<NewModel>("model"));
  ZQV_TRY(std::string base, resolve_endpoint_base(model.provider, model.base_url));
  // Asked before the model and its key are handed to the manager, so a refusal adds nothing. No
  // question is put when check_endpoint_address returns no origin.
  ZQV_CHECK(confirm_new_endpoint(m, c, base));
  ZQV_TRY(std::optional<std::string> api_key, p.optional<std::string>("apiKey"));
  ZQV_TRY(std::string id, m.add_remote_model(model, api_key));
  return json::Value{{"id", id}};
}

Result<json::Value> rename_model(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string id, p.required<std::string>("id"));
  // A missing name is not an error here: it reaches the manager as an empty optional, unlike the
  // id, without which the call fails.
  ZQV_TRY(std::optional<std::string> name, p.optional<std::string>("name"));
  return null_after(m.rename_model(id, name));
}

Result<json::Value> remove_added_model(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string id, p.required<std::string>("id"));
  return null_after(m.remove_remote_model(id));
}

Result<json::Value> set_default_model(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string id, p.required<std::string>("id"));
  return null_after(m.set_default_model(id));
}

Result<json::Value> set_default_image_model(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string id, p.required<std::string>("id"));
  return null_after(m.set_default_image_model(id));
}

Result<json::Value> set_source(Manager& m, const Confirmer& c, const Params& p) {
  ZQV_TRY(std::optional<std::string> api_key, p.optional<std::string>("apiKey"));
  ZQV_TRY(Source source, p.required<Source>("source"));
  // The manager decides whether the source brings in an address that needs a question; without one
  // the source is set straight away. The question comes before set_source, so a refusal leaves the
  // current source in place.
  if (auto origin = m.new_endpoint_address(source)) {
    ZQV_CHECK(confirm_new_endpoint(m, c, *origin));
  }
  return null_after(m.set_source(source, KeyChange::from_param(api_key)));
}

Result<json::Value> set_runtime(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(RuntimeSettings runtime, p.required<RuntimeSettings>("runtime"));
  return null_after(m.set_runtime_settings(runtime));
}

Result<json::Value> set_sampling(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::optional<SamplingOverrides> sampling, p.optional<SamplingOverrides>("sampling"));
  return null_after(m.set_sampling(sampling));
}

Result<json::Value> set_web_settings(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(WebProvider provider, p.required<WebProvider>("provider"));
  ZQV_TRY(bool browser, p.required<bool>("browser"));
  // Both fields are required, so a caller changing one must send the other as well; the pair is
  // set together.
  return null_after(m.set_web_settings(WebSettings{provider, browser}));
}

Result<json::Value> set_web_key(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string key, p.required<std::string>("key"));
  return null_after(m.set_web_key(key));
}

Result<json::Value> remove_web_key(Manager& m, const Confirmer&, const Params&) {
  return null_after(m.remove_web_key());
}

Result<json::Value> set_tool_approval(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(ToolApproval value, p.required<ToolApproval>("toolApproval"));
  return null_after(m.set_tool_approval(value));
}

Result<json::Value> set_command_network(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(CommandNetwork value, p.required<CommandNetwork>("commandNetwork"));
  return null_after(m.set_command_network(value));
}

Result<json::Value> set_command_approval(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(CommandApproval value, p.required<CommandApproval>("commandApproval"));
  return null_after(m.set_command_approval(value));
}

Result<json::Value> set_codex_plugins(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(bool enabled, p.required<bool>("enabled"));
  return null_after(m.set_codex_plugins(enabled));
}

Result<json::Value> report_sandbox(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(bool held, p.required<bool>("held"));
  // This manager call gives no result to check, so null is answered directly and not through
  // null_after.
  m.report_sandbox(held);
  return json::Value();
}

Result<json::Value> set_default_workspace(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::optional<std::filesystem::path> path, p.optional<std::filesystem::path>("path"));
  return null_after(m.set_default_workspace(path));
}

// A page the agent made in a conversation's folder (the workspace or a chosen one).
Result<json::Value> html_file(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string folder, p.required<std::string>("folder"));
  ZQV_TRY(std::string path, p.required<std::string>("path"));
  // The folder comes from the request, so it is passed with the folders the manager knows: its own
  // workspace first, then the others.
  std::vector<std::filesystem::path> known{m.folders().workspace_dir_path()};
  for (std::filesystem::path& workspace : m.workspaces()) known.push_back(std::move(workspace));
  ZQV_TRY(std::string html, home::read_conversation_html(known, folder, path));
  return json::Value{{"html", std::move(html)}};
}

Result<json::Value> chat_permissions(Manager& m, const Confirmer&, const Params&) { return object_of(m.chats().chats); }
Result<json::Value> chat_models(Manager& m, const Confirmer&, const Params&) { return object_of(m.chats().models); }
Result<json::Value> chat_image_models(Manager& m, const Confirmer&, const Params&) {
  return object_of(m.chats().image_models);
}

Result<json::Value> set_chat_permissions(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string thread, p.required<std::string>("threadId"));
  ZQV_TRY(std::optional<ChatPermissions> permissions, p.optional<ChatPermissions>("permissions"));
  return null_after(m.set_chat_permissions(thread, permissions));
}

Result<json::Value> set_chat_model(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string thread, p.required<std::string>("threadId"));
  ZQV_TRY(std::string model, p.required<std::string>("model"));
  return null_after(m.set_chat_model(thread, model));
}

Result<json::Value> set_chat_image_model(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string thread, p.required<std::string>("threadId"));
  ZQV_TRY(std::string model, p.required<std::string>("model"));
  return null_after(m.set_chat_image_model(thread, model));
}

Result<json::Value> set_chat_defaults(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(ChatDefaults defaults, p.required<ChatDefaults>("chatDefaults"));
  return null_after(m.set_chat_defaults(defaults));
}

// In the table but left out of runtime_ui_methods, so check_ui_method refuses it while the desktop
// can still call it through runtime_api_call.
Result<json::Value> codex_launch(Manager& m, const Confirmer&, const Params&) { return value_of(m.codex_env()); }

}  // namespace

void add_model_methods(HandlerTable& table) {
  // Inserting into a standard map keeps an entry that is already there, so a name must be unique
  // across all the functions that fill the table; a duplicate would be dropped silently.
  table.insert({
      {"status", status},
      {"providers", providers},
      {"offeredModels", offered_models},
      {"addModel", add_model},
      {"renameModel", rename_model},
      {"removeAddedModel", remove_added_model},
      {"setDefaultModel", set_default_model},
      {"setDefaultImageModel", set_default_image_model},
      {"setSource", set_source},
      {"setRuntime", set_runtime},
      {"setSampling", set_sampling},
      {"setWebSettings", set_web_settings},
      {"setWebKey", set_web_key},
      {"removeWebKey", remove_web_key},
      {"setToolApproval", set_tool_approval},
      {"setCommandNetwork", set_command_network},
      {"setCommandApproval", set_command_approval},
      {"setCodexPlugins", set_codex_plugins},
      {"reportSandbox", report_sandbox},
      {"setDefaultWorkspace", set_default_workspace},
      {"htmlFile", html_file},
      {"chatPermissions", chat_permissions},
      {"setChatPermissions", set_chat_permissions},
      {"chatModels", chat_models},
      {"setChatModel", set_chat_model},
      {"chatImageModels", chat_image_models},
      {"setChatImageModel", set_chat_image_model},
      {"setChatDefaults", set_chat_defaults},
      {"codexLaunch", codex_launch},
  });
}

namespace {

const HandlerTable& handlers() {
  // Built on the first call, once even if threads race for it, and constant afterwards, so lookups
  // need no lock.
  static const HandlerTable table = [] {
    HandlerTable all;
    add_model_methods(all);
    add_catalog_methods(all);
    add_local_server_methods(all);
    add_component_methods(all);
    add_media_methods(all);
    add_file_methods(all);
    add_addon_methods(all);
    add_tool_methods(all);
    return all;
  }();
  return table;
}

}  // namespace

// Answers for the whole table, codexLaunch included, so a true here does not mean the UI may call
// the method.
bool is_runtime_method(std::string_view method) { return handlers().contains(method); }

std::span<const std::string_view> runtime_ui_methods() {
  // Static, so the returned span stays valid after the function ends. A handler added to the table
  // stays closed to the UI until its name is added here too.
  static constexpr std::string_view kMethods[] = {
      "status", "hardware", "catalog", "assess", "diagnostics", "download", "cancelDownload", "deleteModel",
      "setSource", "setRuntime", "setModelsDir", "start", "stop", "smoke", "refit", "setSampling", "benchmark",
      "addHubModel", "removeModel", "components", "graphicsCardHelp", "installComponent", "removeComponent",
      "mcpServers", "saveMcpServer", "removeMcpServer", "setMcpServerEnabled", "setMcpToolApproval", "addons",
      "setAddonEnabled", "connectAddons", "installAddon", "prepareAddonSignIn", "removeAddon", "setToolApproval",
      "setCommandNetwork", "setCodexPlugins", "setCommandApproval", "reportSandbox", "setDefaultWorkspace",
      "providers", "offeredModels", "addModel", "renameModel", "removeAddedModel", "setDefaultModel",
      "setDefaultImageModel", "setWebSettings", "setWebKey", "removeWebKey", "testModel", "chatPermissions",
      "setChatPermissions", "chatModels", "setChatModel", "chatImageModels", "setChatImageModel", "setChatDefaults",
      "instructions", "saveInstructions", "skill", "saveSkill", "deleteSkill", "saveAttachment",
      "saveImageAttachment", "mediaFile", "mediaThumb", "mediaLibrary", "htmlFile", "pictureFile", "usage",
      "clearUsage",
  };
  return kMethods;
}

Result<void> check_ui_method(std::string_view method) {
  const auto methods = runtime_ui_methods();
  // The match is exact: "status" passes and "Status" is refused.
  if (std::find(methods.begin(), methods.end(), method) != methods.end()) return {};
  return fail(
      Problem::bad_request_owned("runtime method '" + std::string(method) + "' is not available to the UI").into_error());
}

Result<json::Value> runtime_api_call(Manager& manager, const Confirmer& confirmer, std::string_view method,
                                     const json::Value& params) {
  // The UI list is not consulted here, so a caller acting for the UI has to run check_ui_method
  // first. An unknown name ends in a bad request that quotes it, and a handler's own error is
  // returned as it is.
  auto it = handlers().find(method);
  if (it == handlers().end()) {
    return fail(Problem::bad_request_owned("unknown runtime method '" + std::string(method) + "'").into_error());
  }
  return it->second(manager, confirmer, Params(params));
}

}  // namespace zqv::runtime
