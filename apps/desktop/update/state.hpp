#pragma once
// The one shared update state and the operations that change it. Each
// operation changes the state under the lock, copies the status, releases
// the lock, emits the copy (the "zqv://update-state" event) and returns it:
// every call sends exactly one event, also when it found nothing to do.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "apps/desktop/update/feed.hpp"
#include "apps/desktop/update/status.hpp"

namespace zqv::update {

using Offer = std::shared_ptr<const FeedUpdate>;
using Emit = std::function<void(const UpdateStatus&)>;
using Canceller = std::function<void()>;

// The folder of one downloaded version inside the updates folder; none for
// a version text that isn't strict semver (it could leave the folder).
std::optional<std::filesystem::path> version_folder(const std::filesystem::path& updates, std::string_view version);
// Deletes the folder of `version` with everything in it, ignoring failures.
void remove_version_folder(const std::filesystem::path& updates, std::string_view version);

class Updates {
 public:
  Updates(std::filesystem::path folder, UpdateStatus initial, Emit emit);

  const std::filesystem::path& folder() const { return folder_; }

  UpdateStatus snapshot() const;

  struct BeginCheck {
    UpdateStatus status;
    bool started = false;
  };
  BeginCheck begin_check();
  UpdateStatus check_none(std::string last_checked, std::optional<std::uint8_t> bucket);
  UpdateStatus check_failed(std::string last_checked, Problem error);
  UpdateStatus check_withheld(std::string last_checked, std::optional<double> rollout,
                              std::optional<std::uint8_t> bucket);
  struct Offered {
    std::string last_checked;
    std::optional<double> rollout;
    std::optional<std::uint8_t> bucket;
    Offer offer;
    std::string version;
    std::optional<std::string> notes, date;
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;
    bool mandatory = false;
  };
  UpdateStatus check_offered(Offered offered);

  // What a download works from.
  struct Job {
    std::optional<std::uint64_t> size;
    Offer offer;
    std::string version;
    std::optional<std::string> sha256, notes, date;
    bool mandatory = false;
  };
  struct BeginDownload {
    UpdateStatus status;
    std::optional<Job> job;
    std::optional<std::string> refusal;
  };
  BeginDownload begin_download(Canceller cancel);
  UpdateStatus set_progress(std::uint64_t done, std::uint64_t total, bool verifying);
  UpdateStatus download_done(std::uint64_t size, std::string sha256);
  // `error` is kept as the offer's download error unless it was cancelled.
  UpdateStatus download_stopped(bool cancelled, Problem error);

  struct Handoff {
    std::string version;
    std::optional<std::string> notes;
    Offer offer;  // none after a restart
  };
  std::pair<UpdateStatus, std::optional<Handoff>> begin_install();
  UpdateStatus install_failed();
  UpdateStatus clear_offer(const std::filesystem::path& folder);
  UpdateStatus acknowledge();
  UpdateStatus discard();
  // Fires the running download's cancel, if any; no event.
  void cancel();

 private:
  UpdateStatus apply(const std::function<void()>& change);
  void clear_offer_locked(const std::filesystem::path& folder);

  const std::filesystem::path folder_;
  const Emit emit_;
  mutable std::mutex mutex_;
  UpdateStatus status_;
  Offer offer_;
  Canceller cancel_;
};

// At most one progress report every 250 ms, plus forced ones. The first
// report of a download goes out at once.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ProgressThrottle(Clock::time_point start = Clock::now()) : last_(start - std::chrono::seconds(1)) {}
  bool due(bool force, Clock::time_point now = Clock::now());

 private:
  std::mutex mutex_;
  Clock::time_point last_;
};

// The progress hook of a download: forced when done reaches total.
void report_update_progress(Updates& updates, ProgressThrottle& throttle, std::uint64_t done, std::uint64_t total,
                            bool verifying);

}  // namespace zqv::update
