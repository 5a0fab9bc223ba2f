/*
 * Answers the calls that list, refresh, install, switch and remove add-ons and that prepare a
 * remote add-on's sign-in. A handler reads its parameters, finds the add-on or server concerned,
 * asks the person where a question is due, and only then changes anything; a failed ZQV_TRY or
 * ZQV_CHECK ends the call before the later steps. Switching and removing an installed add-on hold
 * the manager's add-on mutex for the change itself, while sign-in preparation has a mutex of its
 * own. Network work runs as coroutines that the handlers wait for.
 */
#include <chrono>
#include <mutex>

#include "zqv-core/problem/problem.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-runtime/addon_fetch/addon_fetch.hpp"
#include "zqv-runtime/addon_fetch/signin.hpp"
#include "zqv-runtime/addon_state/addon_state.hpp"
#include "zqv-runtime/addon_state/addons_page.hpp"
#include "zqv-runtime/addons/service.hpp"
#include "zqv-runtime/addons/views.hpp"
#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-runtime/manager/api_table.hpp"
#include "zqv-runtime/manager/blocking_wait.hpp"
#include "zqv-runtime/manager/manager.hpp"
#include "zqv-tools/addresses.hpp"

namespace zqv::runtime {
namespace {

using addons::AddonContext;

// The catalog the person sees: the built-in one and the saved copy's new entries.
addons::Catalog current_catalog(const Manager& m) {
  return addons::current_catalog(m.folders().addons_dir_path(), addons::process_service_endpoint());
}

// The optional read can fail or can succeed with no value. The first value_or turns a failure into
// no value and the second turns no value into "en", so a bad "lang" never fails a call.
std::string language_of(const Params& p) {
  return p.optional<std::string>("lang").value_or(std::nullopt).value_or("en");
}

// The item id of an installed add-on named "cat:" + id; none otherwise.
std::optional<std::string> installed_addon_for_ref(const Manager& m, std::string_view reference) {
  // A missing prefix, a registry that fails to load and an id the registry lacks all give none,
  // and the callers then try the reference another way. With "cat:notes" the registry is searched
  // for "notes".
  if (!reference.starts_with("cat:")) return std::nullopt;
  Result<addons::Registry> registry = addons::Registry::load(m.folders().addons_dir_path());
  const std::string id(reference.substr(4));
  if (!registry || !registry->items.contains(id)) return std::nullopt;
  return id;
}

// The "item" question: what the add-on is, whom it reaches, what it brings.
Confirmation item_question(const addons::Item& item, const std::string& lang, bool update) {
  const addons::AddonSummary summary = addons::addon_summary(item, lang);
  Confirmation question{"item", {{"name", summary.name}, {"publisher", summary.publisher}, {"lang", lang}}};
  if (summary.remote_host) question.values["host"] = *summary.remote_host;
  if (summary.allowed_addresses) {
    // A loopback address is shown by its port and another address by its host, so the array can
    // mix both shapes, for example [{"port":8080},"example.org"]. It travels as compact JSON text.
    json::Value places = json::Value::array();
    for (const std::string& address : *summary.allowed_addresses) {
      const auto host = tools::address_host(address);
      if (!host) continue;
      if (const auto* loopback = std::get_if<tools::Loopback>(&*host)) places.push_back(json::Value{{"port", loopback->port}});
      else places.push_back(std::get<std::string>(*host));
    }
    question.values["places"] = json::to_compact(places);
  }
  if (update) question.values["update"] = "true";
  if (summary.brings_skills) question.values["skills"] = "true";
  return question;
}

// The entries and the save time come from one load, so the time shown belongs to the entries
// shown. With no saved copy the merge gets a null pointer and the page has no save time.
Result<json::Value> addons_method(Manager& m, const Confirmer&, const Params& p) {
  auto saved = addons::load_cached_catalog(m.folders().addons_dir_path(), addons::process_service_endpoint());
  const addons::Catalog catalog = addons::merge_with_builtin_catalog(saved ? &saved->catalog : nullptr);
  addons::CatalogInfo info{saved ? saved->saved_at : std::nullopt};
  ZQV_TRY(addons::AddOnsView page, addons::read_addons_page(m.codex_home(), catalog, addons::load_installed(m.addon_context()),
                                                            info, language_of(p), addons::kPlatform));
  return value_of(page);
}

Result<json::Value> connect_addons_method(Manager& m, const Confirmer&, const Params&) {
  // The lambda captures nothing and takes its arguments by value, so the suspended coroutine
  // depends on neither the lambda object nor the caller's temporaries. The client lives in the
  // coroutine's frame because connect_addons uses it until it finishes.
  auto task = [](std::optional<addons::ServiceEndpoint> endpoint, std::filesystem::path dir) -> async::Task<Result<void>> {
    Result<http::Client> client = addons::addon_http_client();
    if (!client) co_return fail(std::move(client).error());
    co_return co_await addons::connect_addons(*client, std::move(endpoint), std::move(dir));
  };
  return null_after(wait_for(m.runtime(), task(addons::process_service_endpoint(), m.folders().addons_dir_path())));
}

Result<json::Value> install_addon_method(Manager& m, const Confirmer& confirmer, const Params& p) {
  ZQV_TRY(std::string id, p.required<std::string>("id"));
  const std::string lang = language_of(p);
  ZQV_TRY(addons::InstallRequest request,
          addons::prepare_addon_install(current_catalog(m), id, addons::kPlatform, lang,
                                        components::builtin_components_catalog()));
  const AddonContext context = m.addon_context();
  // State 0 ends the call with null and no question. State 1 makes the question carry "update";
  // another state asks the same question without it.
  ZQV_TRY(const int state, addons::addon_install_state(context, request));
  if (state == 0) return json::Value();
  // Say so before asking when the runtime it needs can't be fetched now.
  if (request.runtime && !m.component_installed(*request.runtime)) ZQV_CHECK(m.can_fetch_component(*request.runtime));
  // Asked after the checks that could refuse the install, so the person isn't asked about one that
  // fails them. A refusal returns here, before install_addon_parts runs.
  ZQV_CHECK(confirm(confirmer, item_question(request.item, lang, state == 1)));
  return null_after(m.install_addon_parts(request));
}

Result<json::Value> set_addon_enabled_method(Manager& m, const Confirmer& confirmer, const Params& p) {
  ZQV_TRY(std::string reference, p.required<std::string>("id"));
  ZQV_TRY(bool enabled, p.required<bool>("enabled"));
  const std::string lang = language_of(p);
  const std::optional<std::string> id = installed_addon_for_ref(m, reference);
  // The reference is not an installed add-on, so it is resolved to a tool server, and the shared
  // function decides whether that server needs a question.
  if (!id) {
    ZQV_TRY(std::string server, addons::server_for_reference(reference));
    return enable_server_with_confirmation(m, confirmer, server, enabled);
  }
  if (enabled) {
    ZQV_TRY(std::optional<McpServerView> entry, home::find_mcp_server(m.codex_home(), addons::addon_server_name(*id)));
    // Only a real change from off to on asks. A missing server entry counts as off, an entry
    // already on skips the question, and switching off never gets here.
    if (!entry || !entry->enabled) {
      const AddonContext context = m.addon_context();
      const std::vector<addons::InstalledAddon> installed = addons::load_installed(context);
      // Comes before the question, so an add-on that can't be switched on is refused without
      // asking.
      ZQV_CHECK(addons::check_addon_can_enable(installed, *id));
      for (const addons::InstalledAddon& addon : installed)
        if (addon.id == *id) ZQV_CHECK(confirm(confirmer, item_question(addon.got.item, lang, false)));
    }
  }
  // Taken only after the person has answered, so an open question doesn't block other add-on
  // changes. The add-on context is read again under the lock.
  std::lock_guard lock(m.addon_mutex());
  return null_after(addons::set_addon_enabled(m.addon_context(), *id, enabled));
}

Result<json::Value> remove_addon_method(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string reference, p.required<std::string>("id"));
  if (const std::optional<std::string> id = installed_addon_for_ref(m, reference)) {
    std::lock_guard lock(m.addon_mutex());
    return null_after(addons::remove_addon(m.addon_context(), *id));
  }
  // The registry doesn't list this id, but its server entry may still be in the tool server table,
  // and then that entry alone is removed. For "cat:notes" the server name is built from "notes". A
  // reference without the prefix goes straight to the addonUnknown answer.
  if (reference.starts_with("cat:")) {
    const std::string server = addons::addon_server_name(std::string_view(reference).substr(4));
    ZQV_TRY(std::optional<McpServerView> entry, home::find_mcp_server(m.codex_home(), server));
    if (entry) return null_after(home::remove_mcp_server(m.codex_home(), server));
  }
  return fail(Problem("addonUnknown").with_str_param("id", reference).into_error());
}

// The remote server entry of an add-on named by its item id or "cat:" + id:
// the installed one's saved item first, else the catalog's.
std::optional<addons::RemoteServerEntry> remote_entry_for(const Manager& m, std::string_view reference) {
  const std::string_view id = reference.starts_with("cat:") ? reference.substr(4) : reference;
  // The first id match ends the search, so the catalog is not consulted for an installed add-on,
  // whatever its saved item yields.
  for (const addons::InstalledAddon& addon : addons::load_installed(m.addon_context()))
    if (addon.id == id) return addons::remote_server_entry(addon.got.item, "en");
  for (const addons::Item& item : current_catalog(m).items)
    if (item.id == id) return addons::remote_server_entry(item, "en");
  return std::nullopt;
}

// One preparation at a time, so two never register two clients for one port.
std::mutex& sign_in_mutex() {
  // A function-local static is created once, on first use, even when threads race for it. It is
  // shared by the whole process and not tied to one manager.
  static std::mutex mutex;
  return mutex;
}

async::Task<Result<std::optional<std::string>>> register_client(std::string server, std::uint16_t port) {
  Result<http::Client> client = addons::sign_in_web_client();
  if (!client) co_return fail(std::move(client).error());
  co_return co_await addons::discover_and_register_oauth_client(*client, std::move(server), port);
}

async::Task<Result<std::optional<std::string>>> register_within_limit(std::string server, std::uint16_t port,
                                                                      std::string host) {
  // An empty outer optional means the time limit passed. Otherwise it holds the registration's own
  // result, which is handed on unchanged: a failure, a client id, or success without an id.
  std::optional<Result<std::optional<std::string>>> done =
      co_await async::with_timeout(register_client(std::move(server), port), addons::kSignInLimit);
  if (!done)
    co_return fail(Problem("addonSignInUnreachable").with_str_param("host", host).with_detail("timed out").into_error());
  co_return std::move(*done);
}

Result<json::Value> prepare_addon_sign_in_method(Manager& m, const Confirmer&, const Params& p) {
  ZQV_TRY(std::string id, p.required<std::string>("id"));
  const std::optional<addons::RemoteServerEntry> entry = remote_entry_for(m, id);
  if (!entry) return fail(Problem("addonUnknown").with_str_param("id", id).into_error());
  // Held from the lookup until the client id is saved, the network wait included. A second call
  // therefore sees what the first one stored; kSignInLimit bounds the registration it may have to
  // wait for.
  std::lock_guard lock(sign_in_mutex());
  ZQV_TRY(std::optional<McpServerView> server, home::find_mcp_server(m.codex_home(), entry->server));
  // The server must be in the tool server table, its add-on must have sign-in, and it must be
  // reached over HTTP. The last test also keeps the std::get below from throwing.
  if (!server || !entry->sign_in || !std::holds_alternative<HttpTransport>(server->transport))
    return fail(Problem("addonUnknown").with_str_param("id", entry->server).into_error());
  const std::string address = std::get<HttpTransport>(server->transport).url;
  // A stored registration is kept while its callback port is free. If the port is taken, another
  // is chosen and a new client is registered for it, because a registration belongs to one port.
  if (const std::optional<home::McpOAuth> stored = home::read_mcp_server_oauth(m.codex_home(), entry->server);
      stored && addons::callback_port_is_free(stored->callback_port))
    return json::Value{{"changed", false}};
  const std::uint16_t port = addons::choose_callback_port(address);
  ZQV_TRY(std::optional<std::string> client_id, wait_for(m.runtime(), register_within_limit(address, port, entry->host)));
  // Registration can succeed without giving a client id. Nothing is saved then, and the answer is
  // the same as for a registration that was kept.
  if (!client_id) return json::Value{{"changed", false}};
  // The id and the port are saved together, since the stored port is what the next call tests
  // before it reuses the id.
  ZQV_CHECK(home::set_mcp_server_oauth(m.codex_home(), entry->server, {*client_id, port}));
  return json::Value{{"changed", true}};
}

}  // namespace

// The map's keys are views of string literals, which live as long as the program. emplace keeps an
// existing entry, so a name already in the table would keep its earlier handler.
void add_addon_methods(HandlerTable& table) {
  table.emplace("addons", &addons_method);
  table.emplace("connectAddons", &connect_addons_method);
  table.emplace("installAddon", &install_addon_method);
  table.emplace("setAddonEnabled", &set_addon_enabled_method);
  table.emplace("removeAddon", &remove_addon_method);
  table.emplace("prepareAddonSignIn", &prepare_addon_sign_in_method);
}

}  // namespace zqv::runtime
