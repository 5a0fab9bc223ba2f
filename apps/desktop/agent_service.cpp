/*
 * Wires the agent's app-server to the desktop through a relay. The launcher takes its environment
 * from the runtime manager and its places from the resources folder or, for a build run in place,
 * from the source tree. The relay starts its link through that launcher and turns to a host object
 * for whatever it needs of the desktop. Host calls that read files or show dialogs go to the
 * blocking pool, and news of questions is posted to the app, because the tray and windows belong
 * to the main thread. The relay's commands and shutdown step are entered before the relay is
 * handed back.
 */
#include "apps/desktop/agent_service.hpp"

#include "apps/desktop/attention.hpp"
#include "apps/desktop/build_folders.hpp"
#include "apps/desktop/build_info.hpp"
#include "apps/desktop/confirm.hpp"
#include "apps/desktop/desktop.hpp"
#include "apps/desktop/folders/folders.hpp"
#include "apps/desktop/i18n.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/fs/paths.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-hub/codex_launcher.hpp"
#include "zqv-hub/link.hpp"
#include "zqv-hub/relay.hpp"
#include "zqv-hub/relay_commands.hpp"
#include "zqv-runtime/manager/manager.hpp"
#include "zqv-shell/app.hpp"

namespace zqv::desktop {
namespace {

// The launcher reads the agent's environment and generation from the manager.
class ManagerConfigSource final : public hub::AgentConfigSource {
 public:
  explicit ManagerConfigSource(std::shared_ptr<runtime::Manager> manager) : manager_(std::move(manager)) {}
  std::uint64_t config_generation() override { return manager_->config_generation(); }
  hub::CodexEnv codex_env() override {
    runtime::CodexLaunch launch = manager_->codex_env();
    return {std::move(launch.env), std::move(launch.workspace)};
  }

 private:
  std::shared_ptr<runtime::Manager> manager_;
};

class DesktopRelayHost final : public hub::RelayHost {
 public:
  DesktopRelayHost(Desktop& d, std::shared_ptr<runtime::Manager> manager)
      : d_(d), app_(d.app), lang_(d.ui_lang), manager_(std::move(manager)), pool_(d.runtime->blocking_pool()) {}

  void emit(std::string_view event, std::string payload_json) override {
    app_.emit_all(event, std::move(payload_json));
  }

  void emit_batch(std::string_view event, std::vector<std::string> payloads_json) override {
    app_.emit_all(event, std::move(payloads_json));
  }

  // Asks the manager afresh on each call, so nothing here has to be told when the saved workspaces
  // change.
  hub::AllowedFolders allowed_folders() override {
    hub::AllowedFolders folders;
    folders.workspace = text::path_text(manager_->folders().workspace_dir_path());
    for (const auto& saved : manager_->workspaces()) folders.saved.push_back(text::path_text(saved));
    return folders;
  }

  // The lambda holds its own reference to the manager and its own thread id, so what runs on the
  // pool doesn't lean on the caller's arguments.
  async::Task<hub::ThreadTools> thread_tools(std::optional<std::string> thread) override {
    // Reads chats.json, settings and config.toml: on the pool.
    auto read = [manager = manager_, thread = std::move(thread)] {
      // No thread is passed on as an empty id, so the manager has to accept one.
      runtime::ChatRunContext c = manager->chat_run_context(thread.value_or(""));
      return hub::ThreadTools{
          std::move(c.mcp_servers), {c.online, c.tools, c.ask_tools}, c.tool_approval == runtime::ToolApproval::ask};
    };
    co_return co_await async::run_blocking(pool_, std::move(read));
  }

  // `key` is a prefix of translation keys: "x" looks up "x.title", "x.body" and "x.ok". The name
  // is put into the title and the body only.
  async::Task<bool> confirm(std::string key, std::string name) override {
    const std::string lang = lang_->get();
    ConfirmTexts texts{translate(lang, key + ".title", {{"name", name}}),
                       translate(lang, key + ".body", {{"name", name}}), translate(lang, key + ".ok")};
    // Dialogs block their thread: never a service thread.
    auto ask = [&app = app_, lang, texts = std::move(texts)] { return confirm_dialog(app, lang, texts); };
    co_return co_await async::run_blocking(pool_, std::move(ask));
  }

  // The question is captured by value because the posted call may run after the caller's reference
  // is gone; the desktop is captured by reference and has to outlive whatever is posted.
  void question_waiting(const hub::WaitingQuestion& question) override {
    app_.post([&d = d_, question] { desktop::question_waiting(d, question); });
  }

  void open_question_changed(const std::optional<hub::WaitingQuestion>& latest) override {
    app_.post([&d = d_, latest] { desktop::open_question_changed(d, latest); });
  }

 private:
  Desktop& d_;
  shell::App& app_;
  // A shared cell, read at each confirmation, so a dialog opened after a change of language
  // already uses the new one.
  UiLangCell lang_;
  std::shared_ptr<runtime::Manager> manager_;
  async::asio::thread_pool& pool_;
};

// A build run from its own build folder uses the agent the project's setup
// installed beside the sources, so it starts however it is started; a copy
// installed or updated elsewhere never looks there.
std::optional<std::filesystem::path> setup_agent() {
  const std::filesystem::path sources = build_folders::kSourceRoot;
  std::error_code ec;
  // On Linux this link names the running executable, whatever the working directory or the way it
  // was started.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  const std::filesystem::path build = build_folders::kBuildRoot;
  // An error while comparing the paths counts the same as lying outside the build folder.
  if (Result<bool> inside = fs::is_within(self, build); !inside || !*inside) return std::nullopt;
  // With the error code passed in, a missing or unreadable folder gives false instead of throwing,
  // so sources whose setup hasn't put the package there are passed over.
  if (!std::filesystem::is_directory(sources / "scripts" / "peers" / "node_modules" / "@openai" / "codex", ec))
    return std::nullopt;
  return sources / "scripts" / "codex-app-server";
}

}  // namespace

std::shared_ptr<hub::Relay> setup_agent_relay(Desktop& d, std::shared_ptr<runtime::Manager> manager,
                                              std::shared_ptr<hub::KnownThreads> threads,
                                              std::shared_ptr<const hub::ThreadSettings> settings) {
  async::Executor ex = d.runtime->executor();
  auto config = std::make_shared<ManagerConfigSource>(manager);
  // Handed over as a function, so the disk is looked at when the launcher calls it and not while
  // the relay is being wired.
  auto places = [] { return hub::agent_places(resources_dir(), setup_agent()); };
  auto launcher = std::make_shared<hub::CodexLauncher>(ex, std::move(places), config);
  // The manager is moved away here, so the config source above must take its copy first.
  auto host = std::make_shared<DesktopRelayHost>(d, std::move(manager));
  const std::string version = build_info().version;
  hub::LinkOptions options;
  options.known_threads = std::move(threads);
  options.thread_settings = std::move(settings);
  // The link factory captures copies, with shared ownership of the launcher, since it is called
  // after this function has returned.
  auto relay = std::make_shared<hub::Relay>(
      ex,
      [ex, launcher, version, options] {
        return hub::start_hub_link(ex, launcher, hub::relay_client_info(version), options);
      },
      host);
  // The group checks itself when it goes out of scope at the return: a relay command that is
  // declared but not entered by the next call ends the process.
  CommandGroup commands(d.commands, hub::relay_command_list());
  hub::register_relay_commands(commands, relay);
  // The closure owns a reference to the relay, so the relay still exists when this stage runs even
  // if the caller has dropped its own.
  d.shutdown.set(ShutdownStage::AgentHub, [relay] { relay->shutdown_link(); });
  return relay;
}

}  // namespace zqv::desktop
