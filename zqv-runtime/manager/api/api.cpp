/*
 * Looks up a runtime method by its name, runs its handler and turns the answer into JSON. Both
 * entry points end in run(), which ties the parameters, the person's confirmer and the thread pool
 * into one MethodCall; they differ in which table lookup they use. A handler that changes settings
 * reads its parameters before the call that saves them, so a parameter that can't be read ends the
 * method with nothing saved. Handlers that take a model address from the call go through
 * confirm_new_endpoint, which keeps the person's yes in the shared ModelSettings, where later
 * calls find it.
 */
#include "zqv-runtime/manager/api/api.hpp"

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-runtime/home/conversation_file.hpp"
#include "zqv-runtime/manager/api/detail/api_table.hpp"
#include "zqv-runtime/manager/detail/endpoints.hpp"
#include "zqv-runtime/manager/detail/offered_models.hpp"

namespace zqv::runtime {

// An empty confirmer isn't called at all: it counts as unavailable, so a caller without anyone to
// ask gets an error, not a silent yes. Only an explicit yes succeeds. "declined" is kept for an
// explicit no, and whatever else comes back ends as "confirmUnavailable".
Result<void> ask_person(const Confirmer& confirmer, Confirmation question) {
  const ConfirmAnswer answer = confirmer ? confirmer(question) : ConfirmAnswer::unavailable;
  if (answer == ConfirmAnswer::yes) return {};
  return fail(Problem(answer == ConfirmAnswer::no ? "declined" : "confirmUnavailable").into_error());
}

namespace {

// Asks once per run about an address the person hasn't used before.
Result<void> confirm_new_endpoint(const MethodCall& c, ModelSettings& settings, std::string_view address) {
  // No origin here means there is nothing to ask, and the method goes on at once. With an origin,
  // the question shows that origin and not the whole address, and the same origin is what gets
  // remembered.
  ZQV_TRY(std::optional<std::string> origin, settings.check_endpoint_address(address));
  if (!origin) return {};
  ZQV_CHECK(c.confirm(ConfirmEndpoint{*origin}));
  // Reached only after a yes, since ZQV_CHECK returns on a refusal. A declined address is
  // therefore not recorded, and the next call that uses it asks again.
  settings.confirm_endpoint_address(*origin);
  return {};
}

Result<RuntimeStatus> status(const MethodCall&, Manager& m) { return m.snapshot(); }

Result<std::vector<ProviderEntry>> providers(const MethodCall&) {
  std::vector<ProviderEntry> list;
  for (const ModelService& service : model_services()) list.push_back(provider_entry(service));
  return list;
}

// Where to ask for the models on offer, and with which key.
struct OfferRequest {
  // Null when the call names no provider; the address in base then stands by itself.
  const ModelService* service = nullptr;
  // The address after resolve_endpoint_base, the same text the person was asked about and a stored
  // key was checked against.
  std::string base;
  // None when the call brings neither "apiKey" nor "keyFrom".
  std::optional<std::string> key;
  Purpose purpose = Purpose::chat;
};

// Gathers what offered_models needs, in an order that matters: the address is resolved first, then
// agreed to by the person, and only then is a stored key looked up for it. A refusal so ends the
// method before any stored key is read. It blocks on the person, so it has to run on the pool.
Result<OfferRequest> offer_request(const MethodCall& c, ModelSettings& settings) {
  const dispatch::Params& p = c.params;
  ZQV_TRY(std::optional<std::string> provider, p.optional<std::string>("provider"));
  ZQV_TRY(std::optional<std::string> base_url, p.optional<std::string>("baseUrl"));
  ZQV_TRY(std::string base, resolve_endpoint_base(provider, base_url));
  // A known service's own address needs no question; another one is asked
  // about before anything goes there, once per run: "addModel" for the same
  // address later asks nothing again.
  if (!provider) ZQV_CHECK(confirm_new_endpoint(c, settings, base));
  ZQV_TRY(std::optional<std::string> api_key, p.optional<std::string>("apiKey"));
  ZQV_TRY(std::optional<std::string> key_from, p.optional<std::string>("keyFrom"));
  ZQV_TRY(std::optional<Purpose> purpose, p.optional<Purpose>("purpose"));
  // A key given in the call wins: with both "apiKey" and "keyFrom" present, the stored key isn't
  // looked up.
  std::optional<std::string> key = api_key;
  if (!key && key_from) {
    // A stored key goes only to the address it was stored for.
    ZQV_TRY(key, settings.reuse_model_key(*key_from, base));
  }
  const ModelService* service = provider ? provider_by_id(*provider) : nullptr;
  // A call without "purpose" asks for chat models.
  return OfferRequest{service, std::move(base), std::move(key), purpose.value_or(Purpose::chat)};
}

// Runs in two stages: offer_request on the blocking pool, then the network request as an awaited
// task, so that no pool thread is held while the service answers.
MethodTask<std::vector<OfferedModel>> offered_models_method(const MethodCall& c, ModelSettings& settings) {
  // The question and a stored key wait on the person and the keychain.
  auto prepare = [&c, &settings] { return offer_request(c, settings); };
  // The lambda holds references to the call and the settings. That works because this coroutine
  // stays suspended, with its caller's frame intact, until the pool has finished the work.
  Result<OfferRequest> request = co_await c.blocking(std::move(prepare));
  if (!request) co_return fail(std::move(request).error());
  // The request stays in this coroutine's frame until offered_models is done, so its address and
  // key remain valid for the whole wait.
  co_return co_await offered_models(request->service, request->base, request->key, request->purpose);
}

// Saving comes last, so a declined question leaves no model behind. If the person has already
// agreed to the same origin through "offeredModels" in this run, the model is added without a
// second question. The answer carries the id that add_remote_model gave the new entry.
Result<AddedModel> add_model(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(NewModel model, c.params.required<NewModel>("model"));
  // The resolved base serves the question only; add_remote_model gets the model as the call
  // described it.
  ZQV_TRY(std::string base, resolve_endpoint_base(model.provider, model.base_url));
  ZQV_CHECK(confirm_new_endpoint(c, settings, base));
  ZQV_TRY(std::optional<std::string> api_key, c.params.optional<std::string>("apiKey"));
  ZQV_TRY(std::string id, settings.add_remote_model(model, api_key));
  return AddedModel{std::move(id)};
}

// "name" may be missing: it then goes on as none, and it is for ModelSettings to decide what a
// model without a given name is called.
Result<void> rename_model(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::string id, c.params.required<std::string>("id"));
  ZQV_TRY(std::optional<std::string> name, c.params.optional<std::string>("name"));
  return settings.rename_model(id, name);
}

Result<void> remove_added_model(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::string id, c.params.required<std::string>("id"));
  return settings.remove_remote_model(id);
}

Result<void> set_default_model(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::string id, c.params.required<std::string>("id"));
  return settings.set_default_model(id);
}

Result<void> set_default_image_model(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::string id, c.params.required<std::string>("id"));
  return settings.set_default_image_model(id);
}

// Changes the source and its key in one call to the settings, after any question about the
// address. A refusal returns before set_source, so the earlier source and key both stay.
Result<void> set_source(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::optional<std::string> api_key, c.params.optional<std::string>("apiKey"));
  ZQV_TRY(Source source, c.params.required<Source>("source"));
  // There are two filters before a question is put. new_endpoint_address gives nothing when this
  // source brings no new address, and confirm_new_endpoint still asks nothing when the person has
  // agreed to that origin earlier in the run.
  if (auto origin = settings.new_endpoint_address(source)) {
    ZQV_CHECK(confirm_new_endpoint(c, settings, *origin));
  }
  // The optional itself goes to from_param, so a call without "apiKey" can be told apart from one
  // that brings a key.
  return settings.set_source(source, KeyChange::from_param(api_key));
}

Result<void> set_runtime(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(RuntimeSettings runtime, c.params.required<RuntimeSettings>("runtime"));
  return settings.set_runtime_settings(runtime);
}

// Overrides are optional: without "sampling", none is passed on, which is a different request from
// an object with no fields set.
Result<void> set_sampling(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::optional<SamplingOverrides> sampling, c.params.optional<SamplingOverrides>("sampling"));
  return settings.set_sampling(sampling);
}

// Both values are required because they are stored as one WebSettings; a caller that changes one
// has to send the other as it stands.
Result<void> set_web_settings(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(WebProvider provider, c.params.required<WebProvider>("provider"));
  ZQV_TRY(bool browser, c.params.required<bool>("browser"));
  return settings.set_web_settings(WebSettings{provider, browser});
}

Result<void> set_web_key(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::string key, c.params.required<std::string>("key"));
  return settings.set_web_key(key);
}

Result<void> remove_web_key(const MethodCall&, ModelSettings& settings) { return settings.remove_web_key(); }

Result<void> set_tool_approval(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(ToolApproval value, c.params.required<ToolApproval>("toolApproval"));
  return settings.set_tool_approval(value);
}

Result<void> set_command_network(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(CommandNetwork value, c.params.required<CommandNetwork>("commandNetwork"));
  return settings.set_command_network(value);
}

Result<void> set_command_approval(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(CommandApproval value, c.params.required<CommandApproval>("commandApproval"));
  return settings.set_command_approval(value);
}

Result<void> set_codex_plugins(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(bool enabled, c.params.required<bool>("enabled"));
  return settings.set_codex_plugins(enabled);
}

// Goes to the Manager and not to ModelSettings, and can fail only on its parameter: the report
// itself returns nothing.
Result<void> report_sandbox(const MethodCall& c, Manager& m) {
  ZQV_TRY(bool held, c.params.required<bool>("held"));
  m.report_sandbox(held);
  return {};
}

// A missing "path" is passed on as none and isn't an error, unlike the ids that the model methods
// require.
Result<void> set_default_workspace(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::optional<std::filesystem::path> path, c.params.optional<std::filesystem::path>("path"));
  return settings.set_default_workspace(path);
}

// A page the agent made in a conversation's folder (the workspace or a chosen one).
Result<HtmlFile> html_file(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::string folder, c.params.required<std::string>("folder"));
  ZQV_TRY(std::string path, c.params.required<std::string>("path"));
  // The list of known folders is built from the settings alone, with the workspace folder first.
  // The folder and path from the call are handed over beside it, never added to it.
  std::vector<std::filesystem::path> known{settings.folders().workspace_dir_path()};
  for (std::filesystem::path& workspace : settings.workspaces()) known.push_back(std::move(workspace));
  ZQV_TRY(std::string html, home::read_conversation_html(known, folder, path));
  return HtmlFile{std::move(html)};
}

// This method and the next two each return one map out of the same settings.chats(). The result
// type holds its map by value, so turning the answer into JSON later doesn't depend on the
// settings staying unchanged.
Result<std::map<std::string, ChatPermissions>> chat_permissions(const MethodCall&, ModelSettings& settings) {
  return settings.chats().chats;
}
Result<std::map<std::string, std::string>> chat_models(const MethodCall&, ModelSettings& settings) {
  return settings.chats().models;
}
Result<std::map<std::string, std::string>> chat_image_models(const MethodCall&, ModelSettings& settings) {
  return settings.chats().image_models;
}

// "permissions" may be missing and then reaches the settings as none for that thread. The two
// model setters below have no such form: they require a model each time.
Result<void> set_chat_permissions(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::string thread, c.params.required<std::string>("threadId"));
  ZQV_TRY(std::optional<ChatPermissions> permissions, c.params.optional<ChatPermissions>("permissions"));
  return settings.set_chat_permissions(thread, permissions);
}

Result<void> set_chat_model(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::string thread, c.params.required<std::string>("threadId"));
  ZQV_TRY(std::string model, c.params.required<std::string>("model"));
  return settings.set_chat_model(thread, model);
}

Result<void> set_chat_image_model(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(std::string thread, c.params.required<std::string>("threadId"));
  ZQV_TRY(std::string model, c.params.required<std::string>("model"));
  return settings.set_chat_image_model(thread, model);
}

Result<void> set_chat_defaults(const MethodCall& c, ModelSettings& settings) {
  ZQV_TRY(ChatDefaults defaults, c.params.required<ChatDefaults>("chatDefaults"));
  return settings.set_chat_defaults(defaults);
}

// Takes no parameters and asks nothing. What keeps it from the page is the app_only mark on its
// table entry, so that mark has to stay if the entry is ever moved or rewritten.
Result<CodexLaunch> codex_launch(const MethodCall&, Manager& m) { return m.codex_env(); }

}  // namespace

// Ties each method name to its handler and declares its parameters. The names and the optional
// marks have to agree with what the handler reads from c.params, because run() gives the
// declarations to the MethodCall together with the JSON. A plain handler is wrapped in blocking(),
// a coroutine in awaiting(); a handler may take the Manager, the ModelSettings or the call alone.
void add_model_methods(MethodTable& table) {
  // Shared by several entries. Being const, it isn't altered by id.like(...) further down: the
  // sample value given for "setDefaultModel" belongs to that entry only.
  const auto id = param::id("id");
  const auto thread = param::id("threadId");
  table.add("status", blocking(status))
      .add("providers", blocking(providers))
      .add("offeredModels", awaiting(offered_models_method),
           {.params = {param::id("provider").optional().like(R"("openai")"),
                       param::line("baseUrl").optional().like(R"("http://127.0.0.1:9/v1")"),
                       param::line("apiKey").optional(), param::id("keyFrom").optional(),
                       param::choice<Purpose>("purpose", R"("chat")").optional()},
            .within = std::chrono::seconds(40)})
      .add(
          "addModel", blocking(add_model),
          {.params = {param::object<NewModel>(
                          "model", R"({"name":"Sweep","kind":"server","baseUrl":"http://127.0.0.1:9/v1","model":"m"})"),
                      param::line("apiKey").optional()}})
      .add("renameModel", blocking(rename_model), {.params = {id, param::name("name").optional()}})
      .add("removeAddedModel", blocking(remove_added_model), {.params = {id}})
      .add("setDefaultModel", blocking(set_default_model), {.params = {id.like(R"("local")")}})
      .add("setDefaultImageModel", blocking(set_default_image_model), {.params = {id}})
      .add("setSource", blocking(set_source),
           {.params = {param::line("apiKey").optional(), param::object<Source>("source", R"({"kind":"none"})")}})
      .add("setRuntime", blocking(set_runtime), {.params = {param::object<RuntimeSettings>("runtime", "{}")}})
      .add("setSampling", blocking(set_sampling),
           {.params = {param::object<SamplingOverrides>("sampling", "null").optional()}})
      .add("setWebSettings", blocking(set_web_settings),
           {.params = {param::choice<WebProvider>("provider", R"("auto")"), param::boolean("browser")}})
      .add("setWebKey", blocking(set_web_key), {.params = {param::line("key")}})
      .add("removeWebKey", blocking(remove_web_key))
      .add("setToolApproval", blocking(set_tool_approval),
           {.params = {param::choice<ToolApproval>("toolApproval", R"("ask")")}})
      .add("setCommandNetwork", blocking(set_command_network),
           {.params = {param::choice<CommandNetwork>("commandNetwork", R"("ask")")}})
      .add("setCommandApproval", blocking(set_command_approval),
           {.params = {param::choice<CommandApproval>("commandApproval", R"("ask")")}})
      .add("setCodexPlugins", blocking(set_codex_plugins),
           {.params = {param::boolean("enabled")},
            .kept = "no screen offers the agent's own plugins: they stay as settings.json has them (off unless set "
                    "there)"})
      .add("reportSandbox", blocking(report_sandbox),
           {.params = {param::boolean("held")},
            .kept = "would tell whether the agent's command sandbox holds, but nothing the agent sends the page says "
                    "so on Linux, where the sandbox needs no set-up: the status shows it ready until a call reports "
                    "it missing"})
      .add("setDefaultWorkspace", blocking(set_default_workspace),
           {.params = {param::path("path").optional().like("null")}})
      .add("htmlFile", blocking(html_file),
           {.params = {param::path("folder"), param::path("path").like(R"("page.html")")}})
      .add("chatPermissions", blocking(chat_permissions))
      .add("setChatPermissions", blocking(set_chat_permissions),
           {.params = {thread,
                       param::object<ChatPermissions>(
                           "permissions", R"({"changeFiles":false,"online":false,"tools":false,"askTools":false})")
                           .optional()}})
      .add("chatModels", blocking(chat_models))
      .add("setChatModel", blocking(set_chat_model), {.params = {thread, param::id("model").like(R"("local")")}})
      .add("chatImageModels", blocking(chat_image_models))
      .add("setChatImageModel", blocking(set_chat_image_model), {.params = {thread, param::id("model")}})
      .add("setChatDefaults", blocking(set_chat_defaults),
           {.params = {param::object<ChatDefaults>("chatDefaults", "{}")}})
      .add("codexLaunch", blocking(codex_launch), {.app_only = "carries the shim's key in the agent's environment"});
}

// Built on the first call and kept for the rest of the run. C++ guarantees that a local static is
// initialised once even when threads arrive together, and since the table is const afterwards,
// entries found in it can be held by pointer across a co_await.
const MethodTable& runtime_methods() {
  static const MethodTable table = [] {
    // The two phrases are the fixed parts of the page's refusal: with a method named "x" it reads
    // "runtime method 'x' is not available to the UI".
    MethodTable all("runtime_call", {"runtime method", " to the UI"});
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

namespace {

// Takes the confirmer and the parameters by value on purpose of lifetime: MethodCall keeps a
// reference to the confirmer, so both must live in this coroutine's frame until the handler has
// finished. The entry and the manager are references and have to outlast the task; the entry does,
// as it sits in the static table.
async::Task<Result<json::Value>> run(const MethodTable::Entry& entry, Manager& manager, Confirmer confirmer,
                                     boost::asio::thread_pool& pool, json::Value params) {
  const MethodCall call(params, entry.about().params, confirmer, pool);
  // Handlers receive the call by const reference and may suspend while using it, so it must not be
  // destroyed or replaced before this await returns.
  dispatch::Reply reply = co_await entry.run(manager, call);
  co_return dispatch::value_of(std::move(reply));
}

}  // namespace

// Uses find(), which doesn't look at who may call a method, so this way in also reaches
// "codexLaunch". The name in the error goes through quoted_input, as it is whatever text the
// caller sent.
async::Task<Result<json::Value>> runtime_api_call(Manager& manager, Confirmer confirmer, boost::asio::thread_pool& pool,
                                                  std::string method, json::Value params) {
  const MethodTable::Entry* entry = runtime_methods().find(method);
  if (!entry)
    co_return fail(
        Problem::bad_request_owned("unknown runtime method '" + text::quoted_input(method) + "'").into_error());
  co_return co_await run(*entry, manager, std::move(confirmer), pool, std::move(params));
}

// The same as runtime_api_call but for the lookup: page_entry() refuses both unknown and app-only
// methods. The refusal returns before run(), so no handler starts and the person is asked nothing.
async::Task<Result<json::Value>> runtime_page_call(Manager& manager, Confirmer confirmer,
                                                   boost::asio::thread_pool& pool, std::string method,
                                                   json::Value params) {
  ZQV_CO_TRY(const MethodTable::Entry* entry, runtime_methods().page_entry(method));
  co_return co_await run(*entry, manager, std::move(confirmer), pool, std::move(params));
}

}  // namespace zqv::runtime
