// Runtime methods for add-ons: the page, the catalog refresh, installing,
// switching, removing, and preparing a remote server's sign-in.
#include <chrono>

#include "zqv-core/async/select.hpp"
#include "zqv-core/async/semaphore.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addon_fetch/addon_fetch.hpp"
#include "zqv-runtime/addon_fetch/signin.hpp"
#include "zqv-runtime/addon_state/addon_state.hpp"
#include "zqv-runtime/addon_state/addons_page.hpp"
#include "zqv-runtime/addons/service.hpp"
#include "zqv-runtime/addons/views.hpp"
#include "zqv-runtime/home/mcp_table.hpp"
#include "zqv-runtime/manager/api/detail/api_table.hpp"
#include "zqv-tools/addresses.hpp"

namespace zqv::runtime {
namespace {

// The catalog the person sees: the built-in one and the saved copy's new entries.
addons::Catalog current_catalog(const Addons& addons) {
  return addons::current_catalog(addons.addons_dir(), addons::process_service_endpoint());
}

// Any "lang" but a text means English.
std::string language_of(const dispatch::Params& p) {
  // The first value_or turns a failed read into none, the second turns none into English. So a
  // missing "lang" gives "en", a number gives "en" too, and "de" stays "de". A bad language never
  // fails the method.
  return p.optional<std::string>("lang").value_or(std::nullopt).value_or("en");
}

// The item id of an installed add-on named "cat:" + id; none otherwise.
std::optional<std::string> installed_addon_for_ref(const Addons& addons, std::string_view reference) {
  // The prefix is four characters long, so "cat:sweep" is looked up as "sweep". A registry that
  // can't be loaded gives none, just like an add-on that isn't in it, and the callers then treat
  // the reference as not installed.
  if (!reference.starts_with("cat:")) return std::nullopt;
  Result<addons::Registry> registry = addons::Registry::load(addons.addons_dir());
  const std::string id(reference.substr(4));
  if (!registry || !registry->items.contains(id)) return std::nullopt;
  return id;
}

// The add-on's question: what it is, whom it reaches, what it brings, its
// name in the page's language.
ConfirmAddOnItem item_question(const addons::Item& item, const std::string& lang, bool update) {
  // The summary is made in the given language, so the name in the question follows the page. The
  // update flag comes from the caller, since the item alone doesn't tell whether it is already
  // installed.
  const addons::AddonSummary summary = addons::addon_summary(item, lang);
  ConfirmAddOnItem question{.name = summary.name,
                            .publisher = summary.publisher,
                            .host = summary.remote_host,
                            .update = update,
                            .skills = summary.brings_skills};
  if (summary.allowed_addresses) {
    // The list is created before the loop, so an item that declares addresses always gets a list,
    // even an empty one; without a declaration, places stays unset. The two cases remain distinct
    // for whoever shows the question.
    std::vector<Place>& places = question.places.emplace();
    for (const std::string& address : *summary.allowed_addresses) {
      const auto host = tools::address_host(address);
      if (!host) continue;
      // A loopback address is shown as this computer with its port, any other by its host name.
      if (const auto* loopback = std::get_if<tools::Loopback>(&*host))
        places.emplace_back(ThisComputer{loopback->port});
      else places.emplace_back(std::get<std::string>(*host));
    }
  }
  return question;
}

Result<addons::AddOnsView> addons_method(const MethodCall& c, Addons& addons) {
  // Read here directly and not through current_catalog, because the page also needs the time the
  // copy was saved.
  auto saved = addons::load_cached_catalog(addons.addons_dir(), addons::process_service_endpoint());
  // Without a saved copy the pointer is null and the built-in catalog is used; the page then gets
  // no saved time either.
  const addons::Catalog catalog = addons::merge_with_builtin_catalog(saved ? &saved->catalog : nullptr);
  addons::CatalogInfo info{saved ? saved->saved_at : std::nullopt};
  return addons::read_addons_page(addons.codex_home(), catalog, addons::load_installed(addons.context()), info,
                                  language_of(c.params), addons::kPlatform);
}

// The client is kept in this coroutine's frame because connect_addons works with it until the
// await ends; it must not become a temporary of a narrower scope.
MethodTask<void> connect_addons_method(const MethodCall&, Addons& addons) {
  Result<http::Client> client = addons::addon_http_client();
  if (!client) co_return fail(std::move(client).error());
  auto connect = addons::connect_addons(*client, addons::process_service_endpoint(), addons.addons_dir());
  co_return co_await std::move(connect);
}

// What an install asks and fetches, read before the question.
struct PreparedInstall {
  addons::InstallRequest request;
  bool needed = true;  // false: installed as it is already
};

// Does everything about an install that can fail or block before the download: finds the item,
// compares it with what is installed, checks the runtime and asks the person last. The person is
// so never asked about an install that these checks already refuse.
Result<PreparedInstall> prepare_install(const MethodCall& c, Addons& addons) {
  ZQV_TRY(std::string id, c.params.required<std::string>("id"));
  const std::string lang = language_of(c.params);
  ZQV_TRY(addons::InstallRequest request,
          addons::prepare_addon_install(current_catalog(addons), id, addons::kPlatform, lang,
                                        components::builtin_components_catalog()));
  // The state picks the path: 0 means nothing to do, and the method returns without a question; 1
  // makes the question speak of an update; any other value is asked about as a first install.
  ZQV_TRY(const int state, addons::addon_install_state(addons.context(), request));
  if (state == 0) return PreparedInstall{std::move(request), false};
  // Say so before asking when the runtime it needs can't be fetched now.
  ZQV_CHECK(addons.check_runtime(request));
  ZQV_CHECK(c.confirm(item_question(request.item, lang, state == 1)));
  return PreparedInstall{std::move(request), true};
}

// The question runs on the blocking pool, the install itself is awaited. A decline arrives here as
// a failed prepare, so install() isn't started.
MethodTask<void> install_addon_method(const MethodCall& c, Addons& addons) {
  auto prepare = [&c, &addons] { return prepare_install(c, addons); };
  Result<PreparedInstall> prepared = co_await c.blocking(std::move(prepare));
  if (!prepared) co_return fail(std::move(prepared).error());
  // An add-on that is installed already counts as success, so repeating the call does no harm and
  // asks nothing.
  if (!prepared->needed) co_return ok();
  co_return co_await addons.install(std::move(prepared->request), c.pool());
}

// Serves two kinds of reference. An installed add-on is switched through Addons::set_enabled;
// anything else is resolved to a server name and left to enable_server_with_confirmation. For an
// installed add-on only switching on can bring up a question, switching off goes straight through.
Result<void> set_addon_enabled_method(const MethodCall& c, Addons& addons) {
  ZQV_TRY(std::string reference, c.params.required<std::string>("id"));
  ZQV_TRY(bool enabled, c.params.required<bool>("enabled"));
  const std::string lang = language_of(c.params);
  const std::optional<std::string> id = installed_addon_for_ref(addons, reference);
  if (!id) {
    ZQV_TRY(std::string server, addons::server_for_reference(reference));
    return enable_server_with_confirmation(c, addons, server, enabled);
  }
  if (enabled) {
    ZQV_TRY(std::optional<McpServerView> entry,
            home::find_mcp_server(addons.codex_home(), addons::addon_server_name(*id)));
    // A missing server entry counts as switched off. One that is on already skips the check and
    // the question, though set_enabled below is still called.
    if (!entry || !entry->enabled) {
      const std::vector<addons::InstalledAddon> installed = addons::load_installed(addons.context());
      // Comes before the question, so an add-on that can't be enabled is refused without troubling
      // the person.
      ZQV_CHECK(addons::check_addon_can_enable(installed, *id));
      // The question describes the item saved at install time, not the catalog's current one,
      // which may have changed since.
      for (const addons::InstalledAddon& addon : installed)
        if (addon.id == *id) ZQV_CHECK(c.confirm(item_question(addon.got.item, lang, false)));
    }
  }
  return addons.set_enabled(*id, enabled);
}

// Tries three things in turn: an add-on in the registry is removed as a whole; a "cat:" reference
// that isn't there may still have a server entry, and then only that is removed; the rest ends in
// "addonUnknown". A reference without the prefix matches neither of the first two.
Result<void> remove_addon_method(const MethodCall& c, Addons& addons) {
  ZQV_TRY(std::string reference, c.params.required<std::string>("id"));
  if (const std::optional<std::string> id = installed_addon_for_ref(addons, reference)) {
    return addons.remove(*id);
  }
  if (reference.starts_with("cat:")) {
    const std::string server = addons::addon_server_name(std::string_view(reference).substr(4));
    ZQV_TRY(std::optional<McpServerView> entry, home::find_mcp_server(addons.codex_home(), server));
    if (entry) return addons.remove_server(server);
  }
  return fail(Problem("addonUnknown").with_str_param("id", reference).into_error());
}

// The remote server entry of an add-on named by its item id or "cat:" + id:
// the installed one's saved item first, else the catalog's.
std::optional<addons::RemoteServerEntry> remote_entry_for(const Addons& addons, std::string_view reference) {
  // Both forms lead to the same id: "cat:sweep" and "sweep" are each compared as "sweep".
  const std::string_view id = reference.starts_with("cat:") ? reference.substr(4) : reference;
  // The first add-on with this id settles the answer. If its saved item has no remote server, the
  // result is none, and the catalog isn't consulted.
  for (const addons::InstalledAddon& addon : addons::load_installed(addons.context()))
    if (addon.id == id) return addons::remote_server_entry(addon.got.item, "en");
  // The loop's reference to items keeps the whole temporary catalog alive until the loop ends.
  for (const addons::Item& item : current_catalog(addons).items)
    if (item.id == id) return addons::remote_server_entry(item, "en");
  return std::nullopt;
}

// One preparation at a time, so two never register two clients for one port.
async::Semaphore& sign_in_turn() {
  // A single permit, shared by all calls in the process, whichever add-on they are for.
  static async::Semaphore turn(1);
  return turn;
}

async::Task<Result<std::optional<std::string>>> register_client(std::string server, std::uint16_t port) {
  Result<http::Client> client = addons::sign_in_web_client();
  if (!client) co_return fail(std::move(client).error());
  co_return co_await addons::discover_and_register_oauth_client(*client, std::move(server), port);
}

// The outer optional tells whether the time ran out, the Result whether registering failed, and
// the inner optional whether a client id came back. Only the first is turned into a problem here;
// the other two go to the caller as they are.
async::Task<Result<std::optional<std::string>>> register_within_limit(std::string server, std::uint16_t port,
                                                                      std::string host) {
  std::optional<Result<std::optional<std::string>>> done =
      co_await async::with_timeout(register_client(std::move(server), port), addons::kSignInLimit);
  if (!done)
    co_return fail(
        Problem("addonSignInUnreachable").with_str_param("host", host).with_detail("timed out").into_error());
  co_return std::move(*done);
}

// Where a sign-in client would be registered; none when the stored one still serves.
struct SignInPlace {
  std::string server;
  // Used to name the host in the problem when registering takes too long.
  std::string host;
  // Taken from the server's configured transport, not from the catalog entry.
  std::string address;
  // The same port is registered with the client and later stored beside its id, so the two can't
  // drift apart.
  std::uint16_t port = 0;
};

Result<std::optional<SignInPlace>> sign_in_place(const Addons& addons, const std::string& id) {
  const std::optional<addons::RemoteServerEntry> entry = remote_entry_for(addons, id);
  if (!entry) return fail(Problem("addonUnknown").with_str_param("id", id).into_error());
  ZQV_TRY(std::optional<McpServerView> server, home::find_mcp_server(addons.codex_home(), entry->server));
  // All three must hold: the server is configured, the add-on uses a sign-in, and the transport is
  // HTTP. The std::get below relies on the last one, as it throws on another transport.
  if (!server || !entry->sign_in || !std::holds_alternative<HttpTransport>(server->transport))
    return fail(Problem("addonUnknown").with_str_param("id", entry->server).into_error());
  const std::string address = std::get<HttpTransport>(server->transport).url;
  // A stored client is reused only while its callback port is free. If something else holds the
  // port, the code goes on to choose a port and register a new client.
  if (const std::optional<home::McpOAuth> stored = home::read_mcp_server_oauth(addons.codex_home(), entry->server);
      stored && addons::callback_port_is_free(stored->callback_port))
    return std::optional<SignInPlace>();
  return std::optional<SignInPlace>(
      SignInPlace{entry->server, entry->host, address, addons::choose_callback_port(address)});
}

// Answers true only when a new client was registered and stored. False isn't a failure: either the
// stored client still serves, or registering gave no client id. Real failures come back as
// problems.
MethodTask<SignInPrepared> prepare_addon_sign_in_method(const MethodCall& c, Addons& addons) {
  Result<std::string> id = c.params.required<std::string>("id");
  if (!id) co_return fail(std::move(id).error());
  // Taken before the stored client is looked up and held until the coroutine ends, after storing.
  // A second call that waited here therefore sees what the first one stored and can reuse it.
  async::Permit turn = co_await sign_in_turn().acquire();
  auto find = [&addons, &id] { return sign_in_place(addons, *id); };
  Result<std::optional<SignInPlace>> place = co_await c.blocking(std::move(find));
  if (!place) co_return fail(std::move(place).error());
  if (!*place) co_return SignInPrepared{false};
  // Refers into place, which lives in this frame. It is used across the two awaits below and
  // inside the store step, so place must not be moved from or reassigned after this line.
  const SignInPlace& at = **place;
  Result<std::optional<std::string>> client_id = co_await register_within_limit(at.address, at.port, at.host);
  if (!client_id) co_return fail(std::move(client_id).error());
  // Without an id there is nothing to store, so the configuration stays as it was.
  if (!*client_id) co_return SignInPrepared{false};
  auto store = [&addons, &at, &client_id] {
    return home::set_mcp_server_oauth(addons.codex_home(), at.server, {**client_id, at.port});
  };
  // Waits for the write before answering, so a true never reaches the page for a client that
  // wasn't saved.
  if (Result<void> stored = co_await c.blocking(std::move(store)); !stored) co_return fail(std::move(stored).error());
  co_return SignInPrepared{true};
}

}  // namespace

// The three handlers that return a MethodTask are wrapped in awaiting(), the others in blocking().
// "lang" is declared for the methods that read it, those that list add-ons or may put a question
// with an add-on's name; removing and preparing a sign-in do without it.
void add_addon_methods(MethodTable& table) {
  const auto id = param::id("id").like(R"("cat:sweep")");
  const auto lang = param::name("lang").optional().like(R"("en")");
  table.add("addons", blocking(addons_method), {.params = {lang}})
      .add("connectAddons", awaiting(connect_addons_method), {.within = std::chrono::seconds(60)})
      .add("installAddon", awaiting(install_addon_method), {.params = {id, lang}, .within = std::chrono::seconds(60)})
      .add("setAddonEnabled", blocking(set_addon_enabled_method), {.params = {id, param::boolean("enabled"), lang}})
      .add("removeAddon", blocking(remove_addon_method), {.params = {id}})
      .add("prepareAddonSignIn", awaiting(prepare_addon_sign_in_method),
           {.params = {id}, .within = std::chrono::seconds(40)});
}

}  // namespace zqv::runtime
