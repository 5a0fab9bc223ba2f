#pragma once
// The add-ons as the runtime changes them: what their operations need (read
// afresh each time), one change at a time under this owner's lock, and
// installing an add-on's parts with the language runtime it needs.

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-records/folders/folders.hpp"
#include "zqv-records/settings/tool_servers.hpp"
#include "zqv-runtime/addon_state/addon_state.hpp"
#include "zqv-runtime/addons/plan.hpp"
#include "zqv-runtime/home/agent_home.hpp"
#include "zqv-runtime/manager/component_setup/components.hpp"
#include "zqv-runtime/manager/model_settings/model_settings.hpp"

namespace zqv::runtime {

struct AddonsPlaces {
  RuntimeFolders folders;
  std::filesystem::path codex_home;  // the agent's home folder
  std::map<std::string, home::McpLaunch> builtin_launches;
};

// What the add-ons ask of the rest of the runtime; each runs without the lock.
struct AddonsHooks {
  // An add-on change reached the agent's configuration: the running agent
  // takes it up, and so do the conversations open in it.
  std::function<void()> refresh_agent_config;
};

class Addons {
 public:
  Addons(AddonsPlaces places, ModelSettings& settings, Components& components, AddonsHooks hooks);

  // What the add-on operations need, read afresh.
  addons::AddonContext context() const;
  const std::filesystem::path& codex_home() const { return places_.codex_home; }
  std::filesystem::path addons_dir() const { return places_.folders.addons_dir_path(); }
  // The skills index the installed packs give, which the "skills" launch is pointed at.
  std::filesystem::path skills_index_path() const { return addons::skills_index_path(addons_dir()); }

  // Once, at creation, before the agent's configuration is written: the
  // skills index from the registry (a failure is logged).
  void publish_skills_index();
  // Once, at creation: the add-ons' traces in the registry, the agent's
  // configuration and the skills index brought in line (failures are logged).
  void restore();
  // "Say so before asking": the runtime the request needs can be had, or is there.
  Result<void> check_runtime(const addons::InstallRequest& request) const;
  // Fetches and checks the request's pack and tool, installs the runtime it
  // needs unless one is there, then records the add-on and its server entry
  // (on `pool`). Each change that goes through refreshes the agent's configuration.
  async::Task<Result<void>> install(addons::InstallRequest request, boost::asio::thread_pool& pool);
  Result<void> set_enabled(std::string_view id, bool enabled);
  Result<void> remove(std::string_view id);

  // The tool servers of the agent's configuration, as the person edits them
  // (a server added by hand, or an add-on's entry without its record).
  Result<void> save_server(const McpServerInput& input);
  Result<void> remove_server(std::string_view name);
  Result<void> set_server_enabled(std::string_view name, bool enabled);
  Result<void> set_tool_mode(std::string_view server, std::string_view tool, std::string_view mode);

 private:
  // Runs a change of the add-ons or of the agent's tool servers under the
  // lock; once it went through, the agent's configuration follows (without
  // the lock). Every write here goes through it, so none can leave the
  // running agent on the old configuration.
  Result<void> followed_by_agent(const std::function<Result<void>()>& change);

  const AddonsPlaces places_;
  ModelSettings& settings_;
  Components& components_;
  const AddonsHooks hooks_;
  std::mutex mutex_;  // one add-on change at a time; taken before the settings' lock
};

}  // namespace zqv::runtime
