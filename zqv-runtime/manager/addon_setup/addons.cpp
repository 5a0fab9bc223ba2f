/*
 * Carries out changes to add-ons and tool servers and makes the running agent follow them. An
 * install downloads and unpacks its archives, then gets the language runtime if one is needed, and
 * records the result last. The edits and that last step go through followed_by_agent, which holds
 * the mutex during the change and calls the refresh hook after releasing it. The two start-up
 * methods take the same mutex themselves and call no hook. The context is built anew for each
 * operation, so a changed approval setting counts from the next one.
 */
#include "zqv-runtime/manager/addon_setup/addons.hpp"

#include <chrono>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/base/log.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addon_fetch/addon_fetch.hpp"
#include "zqv-runtime/addons/service.hpp"
#include "zqv-runtime/home/mcp_table.hpp"

// GCC 12 pairs asio's aligned coroutine-frame allocation with the wrong
// delete when it inlines the frame's operator new (a known false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace zqv::runtime {
namespace {

std::uint64_t unix_now() {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0; the cast alone would turn the negative count into a huge
  // number.
  return seconds.count() < 0 ? 0 : static_cast<std::uint64_t>(seconds.count());
}

// Fetches and checks the archives the request names; writes nothing.
async::Task<Result<addons::CheckedParts>> fetch_parts(addons::InstallRequest request, std::vector<std::string> keys) {
  addons::CheckedParts parts;
  // An add-on with neither a pack nor a tool needs no download, so it gets past this point even
  // where no add-on service is configured.
  if (!request.skill_pack && !request.sandboxed) co_return parts;
  const auto& endpoint = addons::process_service_endpoint();
  if (!endpoint) co_return fail(Problem("addonsNoBackend").into_error());
  ZQV_CO_TRY(http::Client client, addons::addon_http_client());
  // Refers into the coroutine's own copy of the request, which stays alive across the downloads
  // below.
  const addons::Item& item = request.item;
  if (request.skill_pack) {
    ZQV_CO_TRY(std::string bytes,
               co_await addons::download_pack(client, addons::pack_url(endpoint->base, item.id, item.version),
                                              request.skill_pack->package));
    ZQV_CO_TRY(addons::UnpackedPack pack, addons::unpack_pack(bytes, keys, item, *request.skill_pack));
    parts.pack = std::move(pack);
  }
  if (request.sandboxed) {
    ZQV_CO_TRY(std::string bytes,
               co_await addons::download_pack(client, addons::tool_url(endpoint->base, item.id, item.version),
                                              request.sandboxed->package));
    ZQV_CO_TRY(addons::UnpackedTool tool, addons::unpack_tool(bytes, keys, item, *request.sandboxed));
    parts.tool = std::move(tool);
  }
  co_return parts;
}

}  // namespace

// The settings and components are kept as references, so both must outlive this object.
Addons::Addons(AddonsPlaces places, ModelSettings& settings, Components& components, AddonsHooks hooks)
    : places_(std::move(places)), settings_(settings), components_(components), hooks_(std::move(hooks)) {}

// Takes no lock on mutex_ itself: the changes call it while followed_by_agent already holds that
// mutex, which isn't recursive, so locking here would deadlock. Launches that aren't in the map,
// and keys without an endpoint, leave their fields at the defaults.
addons::AddonContext Addons::context() const {
  addons::AddonContext context;
  context.addons_dir = places_.folders.addons_dir_path();
  context.codex_home = places_.codex_home;
  if (const auto& endpoint = addons::process_service_endpoint()) context.keys = endpoint->keys;
  const auto& launches = places_.builtin_launches;
  if (auto tools = launches.find("tools"); tools != launches.end()) context.tool_host = tools->second;
  if (auto skills = launches.find("skills"); skills != launches.end()) context.skills_role = skills->second;
  context.approval_mode = settings_.settings().tool_approval == ToolApproval::ask ? "prompt" : "approve";
  return context;
}

void Addons::publish_skills_index() {
  // Held over both the loading and the writing, so no change can slip in between and leave an
  // index made from an older registry.
  std::lock_guard lock(mutex_);
  const addons::AddonContext context = this->context();
  if (Result<void> written = addons::write_skills_index(context, addons::load_installed(context)); !written)
    log::write("[addons] ", "couldn't write the skills index: {}", written.error().full_text());
}

void Addons::restore() {
  std::lock_guard lock(mutex_);
  const addons::AddonContext context = this->context();
  addons::restore_addons(context, addons::current_catalog(context.addons_dir, addons::process_service_endpoint()),
                         unix_now());
}

Result<void> Addons::check_runtime(const addons::InstallRequest& request) const {
  // A request without a runtime, or with one already installed, passes without asking whether it
  // could be fetched.
  if (!request.runtime || components_.component_installed(*request.runtime)) return {};
  return components_.can_fetch_component(*request.runtime);
}

async::Task<Result<void>> Addons::install(addons::InstallRequest request, boost::asio::thread_pool& pool) {
  // The archives first: a refused one ends the install before anything is fetched for good.
  ZQV_CO_TRY(addons::CheckedParts parts, co_await fetch_parts(request, context().keys));
  // A runtime fetched here stays installed whatever happens next.
  if (request.runtime) {
    ZQV_CO_TRY(std::string runtime, co_await components_.install_addon_runtime(*request.runtime));
    parts.runtime = std::move(runtime);
  }
  // The references stay valid because this coroutine's frame, which owns both the request and the
  // parts, lives on while it waits for the pool below.
  auto record = [this, &request, &parts] {
    // The mutex is taken here, on the pool's thread, so the downloads before it don't hold up
    // other changes. The context is read again because settings may have changed meanwhile.
    return followed_by_agent([&] { return addons::record_addon_install(context(), request, parts, unix_now()); });
  };
  co_return co_await async::run_blocking(pool, std::move(record));
}

Result<void> Addons::set_enabled(std::string_view id, bool enabled) {
  return followed_by_agent([&] { return addons::set_addon_enabled(context(), id, enabled); });
}

Result<void> Addons::remove(std::string_view id) {
  return followed_by_agent([&] { return addons::remove_addon(context(), id); });
}

Result<void> Addons::save_server(const McpServerInput& input) {
  // The context is read inside the lambda, under the lock, so the server is saved with the
  // approval mode in force at that moment.
  return followed_by_agent([&] { return home::save_user_mcp_server(codex_home(), input, context().approval_mode); });
}

Result<void> Addons::remove_server(std::string_view name) {
  return followed_by_agent([&] { return home::remove_mcp_server(codex_home(), name); });
}

Result<void> Addons::set_server_enabled(std::string_view name, bool enabled) {
  return followed_by_agent([&] { return home::set_mcp_server_enabled(codex_home(), name, enabled); });
}

Result<void> Addons::set_tool_mode(std::string_view server, std::string_view tool, std::string_view mode) {
  return followed_by_agent([&] { return home::set_mcp_tool_mode(codex_home(), server, tool, mode); });
}

Result<void> Addons::followed_by_agent(const std::function<Result<void>()>& change) {
  {
    // The inner block releases the mutex before the hook runs; a hook that came back into one of
    // the locking methods would otherwise deadlock. A failed change returns from inside the block,
    // so the agent isn't refreshed for it.
    std::lock_guard lock(mutex_);
    ZQV_CHECK(change());
  }
  // Calling an empty std::function would throw, so an unset hook is skipped and the change still
  // counts as done.
  if (hooks_.refresh_agent_config) hooks_.refresh_agent_config();
  return {};
}

}  // namespace zqv::runtime
