/*
 * Downloads the archives an add-on install names, checks them and records the result, and restores
 * add-ons from the current catalog. An install runs in a fixed order: the archives are fetched and
 * unpacked, then a runtime is installed if the request has one, and the add-on is recorded last.
 * The record and the restore both take addon_mutex_, while the downloads run outside it. Each
 * builds its context from the manager's options, its settings and the service endpoint at the
 * moment of the call.
 */
#include <chrono>

#include "zqv-core/problem/problem.hpp"
#include "zqv-runtime/addon_fetch/addon_fetch.hpp"
#include "zqv-runtime/addon_state/addon_state.hpp"
#include "zqv-runtime/addons/service.hpp"
#include "zqv-runtime/manager/blocking_wait.hpp"
#include "zqv-runtime/manager/manager.hpp"

namespace zqv::runtime {
namespace {

// A clock set before 1970 gives 0; casting a negative count such as -5 would wrap to a huge
// number.
std::uint64_t unix_now() {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  return seconds.count() < 0 ? 0 : static_cast<std::uint64_t>(seconds.count());
}

// Fetches and checks the archives the request names; writes nothing.
async::Task<Result<addons::CheckedParts>> fetch_parts(addons::InstallRequest request, std::vector<std::string> keys) {
  // The arguments are copies held in the coroutine frame, so item and the keys stay valid across
  // each co_await.
  addons::CheckedParts parts;
  // A request with neither archive needs no service, so a runtime alone can get past this step
  // with no endpoint set up.
  if (!request.skill_pack && !request.sandboxed) co_return parts;
  const auto& endpoint = addons::process_service_endpoint();
  if (!endpoint) co_return fail(Problem("addonsNoBackend").into_error());
  Result<http::Client> client = addons::addon_http_client();
  if (!client) co_return fail(std::move(client).error());
  const addons::Item& item = request.item;
  if (request.skill_pack) {
    Result<std::string> bytes = co_await addons::download_pack(
        *client, addons::pack_url(endpoint->base, item.id, item.version), request.skill_pack->package);
    if (!bytes) co_return fail(std::move(bytes).error());
    Result<addons::UnpackedPack> pack = addons::unpack_pack(*bytes, keys, item, *request.skill_pack);
    if (!pack) co_return fail(std::move(pack).error());
    parts.pack = std::move(*pack);
  }
  if (request.sandboxed) {
    Result<std::string> bytes = co_await addons::download_pack(
        *client, addons::tool_url(endpoint->base, item.id, item.version), request.sandboxed->package);
    if (!bytes) co_return fail(std::move(bytes).error());
    Result<addons::UnpackedTool> tool = addons::unpack_tool(*bytes, keys, item, *request.sandboxed);
    if (!tool) co_return fail(std::move(tool).error());
    parts.tool = std::move(*tool);
  }
  co_return parts;
}

}  // namespace

addons::AddonContext Manager::addon_context() const {
  addons::AddonContext context;
  context.addons_dir = options_.folders.addons_dir_path();
  context.codex_home = options_.codex_home;
  if (const auto& endpoint = addons::process_service_endpoint()) context.keys = endpoint->keys;
  if (auto tools = options_.builtin_launches.find("tools"); tools != options_.builtin_launches.end())
    context.tool_host = tools->second;
  if (auto skills = options_.builtin_launches.find("skills"); skills != options_.builtin_launches.end())
    context.skills_role = skills->second;
  context.approval_mode = settings().tool_approval == ToolApproval::ask ? "prompt" : "approve";
  return context;
}

void Manager::restore_addons() {
  std::lock_guard lock(addon_mutex_);
  const addons::AddonContext context = addon_context();
  addons::restore_addons(context, addons::current_catalog(context.addons_dir, addons::process_service_endpoint()),
                         unix_now());
}

Result<void> Manager::install_addon_parts(const addons::InstallRequest& request) {
  // The archives first: a refused one ends the install before anything is fetched for good.
  ZQV_TRY(addons::CheckedParts parts, wait_for(runtime(), fetch_parts(request, addon_context().keys)));
  // A runtime fetched here stays installed whatever happens next.
  if (request.runtime) {
    ZQV_TRY(parts.runtime, install_addon_runtime(*request.runtime));
  }
  // Locked after the downloads, so a slow fetch does not hold up other users of the mutex; the
  // context is built again to pick up the settings as they are now.
  std::lock_guard lock(addon_mutex_);
  return addons::record_addon_install(addon_context(), request, parts, unix_now());
}

}  // namespace zqv::runtime
