#pragma once
// The updater's work: one feed check, the artifact download (ranged with
// resume when the feed gives size and digest, else whole), the install, the
// self-update pass and the daily background check. All state changes go
// through `Updates`; the desktop supplies the hooks to its own services.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/thread_pool.hpp>

#include "apps/desktop/update/io/linux_updater.hpp"
#include "apps/desktop/update/state.hpp"
#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::update {

struct UpdaterPrefs {
  std::string install_id;
  bool auto_update = true;
};

struct UpdaterContext {
  std::shared_ptr<Updates> updates;
  std::shared_ptr<LinuxUpdater> shell;
  std::shared_ptr<http::Client> client;  // feed checks and the whole-file download
  boost::asio::thread_pool* blocking = nullptr;
  async::Executor executor;  // where background tasks of the updater run
  // None when the app's preferences aren't there: no bucket, no automatic checks.
  std::function<std::optional<UpdaterPrefs>()> prefs;
  std::function<void(const std::string& version)> notify_ready;
  // Stops the app's services, at most once per process (shared with the exit path).
  std::function<async::Task<void>()> shutdown;
  // Ends the process by starting the program again.
  std::function<void()> restart;
  std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
  std::function<async::Task<void>(std::chrono::seconds)> sleep;  // the startup task's waits
};

async::Task<Result<UpdateStatus>> check_for_update(std::shared_ptr<UpdaterContext> ctx, bool asked);
async::Task<Result<UpdateStatus>> download_update(std::shared_ptr<UpdaterContext> ctx);
async::Task<Result<UpdateStatus>> check_then_download(std::shared_ptr<UpdaterContext> ctx, bool asked);
// Why nothing was installed; on success the process restarts and this
// never returns.
async::Task<Problem> install_update(std::shared_ptr<UpdaterContext> ctx);

// "ZQV_SELF_UPDATE" given: check, download and install without asking;
// `force` makes the check an asked one. Lines go to standard error.
async::Task<void> run_self_update(std::shared_ptr<UpdaterContext> ctx, bool force);
// The start-up task: the self-update pass when asked for, then a check 30 s
// after start and about daily after that (plus the installation's offset).
// `self_update` is the variable's value when it is set.
async::Task<void> update_startup_task(std::shared_ptr<UpdaterContext> ctx, std::optional<std::string> self_update);

}  // namespace zqv::update
