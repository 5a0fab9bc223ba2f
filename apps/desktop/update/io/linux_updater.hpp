#pragma once
// The shell's updater on Linux: reads the feed, fetches the artifact whole
// with its Minisign signature checked, installs it and restarts the app. The
// artifact is the package of the whole app (the program and its modules),
// installed beside the running version as install_plan.hpp describes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "apps/desktop/update/feed.hpp"
#include "apps/desktop/update/install_plan.hpp"
#include "zqv-core/async/asio.hpp"
#include "zqv-core/async/cancel.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::http {
class Client;
}

namespace zqv::update {

// What a feed check found.
struct FeedCheck {
  enum class Kind { update, none, no_platform, error };
  Kind kind = Kind::none;
  std::optional<FeedUpdate> update;
  Problem error;  // why it failed, for an error
};

// An update package checked for the running app, and the plan that installs
// it. Only `LinuxUpdater::check_package` makes one: an install runs nothing
// unchecked, and the bytes checked are the bytes unpacked.
class CheckedPackage {
 private:
  friend class LinuxUpdater;
  CheckedPackage(std::string bytes, std::vector<InstallStep> steps, AppFiles files)
      : bytes_(std::move(bytes)), steps_(std::move(steps)), files_(std::move(files)) {}
  std::string bytes_;
  std::vector<InstallStep> steps_;
  AppFiles files_;
};

// The running program: where the install finds the app, and what the
// restart runs again.
struct RunningProgram {
  std::filesystem::path executable;  // the launch path, which the restart runs
  std::filesystem::path program;     // the file that runs; its folder holds the modules
  std::vector<std::string> modules;  // the files that sit beside the program
  std::vector<std::string> args;     // program path first
};
// /proc/self/exe, the launch path that leads to it, and /proc/self/cmdline.
RunningProgram current_program(std::vector<std::string> modules);

class LinuxUpdater {
 public:
  LinuxUpdater(std::optional<UpdaterSection> section, std::string running_version, RunningProgram program);

  bool configured() const;
  std::optional<std::string> feed_url() const;
  const std::string& running_version() const { return running_version_; }

  // The first configured endpoint that answers; only secure addresses are asked.
  async::Task<FeedCheck> check(http::Client& client) const;

  // The whole artifact, its signature checked. `on_chunk` gets each piece's
  // length and the announced total (0 when none).
  using ChunkHook = std::function<void(std::uint64_t piece, std::uint64_t total)>;
  // None when cancelled.
  async::Task<Result<std::optional<std::string>>> download(http::Client& client, const FeedUpdate& update,
                                                           ChunkHook on_chunk, async::CancelToken cancel) const;

  // True when the update's signature verifies with the configured key over
  // a file whose BLAKE2b-512 is `prehash`.
  bool signature_verifies(const FeedUpdate& update, std::string_view prehash) const;
  // The same as a result: the refusal's text when it doesn't verify.
  Result<void> verify_prehash(const FeedUpdate& update, std::string_view prehash) const;
  // The same over a file on disk, read in pieces.
  Result<void> verify_file_signature(const FeedUpdate& update, const std::filesystem::path& file) const;

  // Checks the package's size, digest and signature and that the app's
  // folder can take it, and plans its install; else the problem that
  // refuses it. Changes nothing, so it runs while the app's services still do.
  Result<CheckedPackage> check_package(const FeedUpdate& update, std::string artifact, std::uint64_t size,
                                       std::string_view sha256) const;
  // Unpacks the package as its version beside the running one and makes the
  // launch path start it. The running process keeps its own files.
  Result<void> install(const CheckedPackage& package) const;
  // execv of the launch path with the same arguments; returns only on failure.
  Result<void> restart() const;

 private:
  std::optional<UpdaterSection> section_;
  std::string running_version_;
  RunningProgram program_;
};

}  // namespace zqv::update
