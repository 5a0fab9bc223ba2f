/*
 * Keeps one update status behind a mutex and moves it through idle, available, downloading, ready
 * and installing. The changes are lambdas handed to apply, which runs them under the lock and
 * publishes the result. A check opens with begin_check and closes with one of the check_ calls,
 * which lower the checking flag again. An offer feeds begin_download, whose end arrives through
 * download_done or download_stopped, and begin_install takes over from ready. The offer and the
 * cancel function sit beside the status under the same mutex.
 */
#include "apps/desktop/update/state.hpp"

#include <system_error>

#include "apps/desktop/update/problems.hpp"
#include "apps/desktop/update/version.hpp"

namespace zqv::update {

std::optional<std::filesystem::path> version_folder(const std::filesystem::path& updates, std::string_view version) {
  if (!is_safe_version_text(version)) return std::nullopt;
  return updates / std::filesystem::path(std::string(version));
}

void remove_version_folder(const std::filesystem::path& updates, std::string_view version) {
  if (const std::optional<std::filesystem::path> dir = version_folder(updates, version)) {
    // With the error_code overload a file system failure doesn't throw. Callers run this inside
    // apply, where a throw would skip the emit. A folder that doesn't exist is no error either.
    std::error_code ec;
    std::filesystem::remove_all(*dir, ec);
  }
}

Updates::Updates(std::filesystem::path folder, UpdateStatus initial, Emit emit)
    : folder_(std::move(folder)), emit_(std::move(emit)), status_(std::move(initial)) {}

UpdateStatus Updates::snapshot() const {
  std::lock_guard lock(mutex_);
  return status_;
}

// `change` runs with mutex_ held, so it must not call snapshot, cancel or another operation:
// std::mutex isn't recursive and the thread would block on itself. Capturing locals by reference
// works because `change` has finished before apply returns.
UpdateStatus Updates::apply(const std::function<void()>& change) {
  UpdateStatus copy;
  {
    std::lock_guard lock(mutex_);
    change();
    copy = status_;
  }
  // Emitting after the lock is released lets the receiver call back into this object. The copy was
  // taken under the same lock as the change, so it shows what this change left, even if another
  // thread has moved on.
  if (emit_) emit_(copy);
  return copy;
}

// Expects mutex_ to be held; it is called from inside apply's lambdas and must not lock again.
void Updates::clear_offer_locked(const std::filesystem::path& folder) {
  // A running download or install keeps its version and offer, and idle has nothing to withdraw.
  if (status_.phase != UpdatePhase::available && status_.phase != UpdatePhase::ready) return;
  if (std::optional<std::string> version = std::exchange(status_.version, std::nullopt))
    remove_version_folder(folder, *version);
  status_.phase = UpdatePhase::idle;
  status_.notes = status_.date = std::nullopt;
  status_.size = std::nullopt;
  status_.progress = std::nullopt;
  status_.details.sha256 = std::nullopt;
  status_.mandatory = false;
  offer_.reset();
}

Updates::BeginCheck Updates::begin_check() {
  bool started = false;
  UpdateStatus s = apply([&] {
    // A download can still start while a check runs, but not the other way round. The caller tells
    // a refused check from a started one by `started`, since the status comes back in both cases.
    if (status_.checking || status_.phase == UpdatePhase::downloading || status_.phase == UpdatePhase::installing)
      return;
    status_.checking = true;
    started = true;
  });
  return {std::move(s), started};
}

UpdateStatus Updates::check_none(std::string last_checked, std::optional<std::uint8_t> bucket) {
  return apply([&] {
    status_.checking = false;
    status_.details.last_checked = std::move(last_checked);
    status_.details.last_error = std::nullopt;
    status_.details.bucket = bucket;
    clear_offer_locked(folder_);
  });
}

// Phase, version and offer stay as they are, so a version found by an earlier check can still be
// downloaded after a failed one.
UpdateStatus Updates::check_failed(std::string last_checked, Problem error) {
  return apply([&] {
    status_.checking = false;
    status_.details.last_checked = std::move(last_checked);
    status_.details.last_error = std::move(error);
  });
}

// Withdraws an earlier offer just as check_none does, but records the rollout and bucket in the
// details.
UpdateStatus Updates::check_withheld(std::string last_checked, std::optional<double> rollout,
                                     std::optional<std::uint8_t> bucket) {
  return apply([&] {
    status_.checking = false;
    status_.details.last_checked = std::move(last_checked);
    status_.details.rollout = rollout;
    status_.details.bucket = bucket;
    clear_offer_locked(folder_);
  });
}

UpdateStatus Updates::check_offered(Offered o) {
  return apply([&] {
    status_.checking = false;
    status_.details.last_checked = std::move(o.last_checked);
    status_.details.last_error = std::nullopt;
    status_.details.rollout = o.rollout;
    status_.details.bucket = o.bucket;
    // begin_download doesn't look at `checking`, so the answer can arrive during a download. Then
    // only the details above change and the new offer is dropped. With 0.2.0 ready, an offer of
    // 0.2.0 keeps the file, while one of 0.3.0 deletes the folder of 0.2.0 and goes on to
    // available.
    switch (status_.phase) {
      case UpdatePhase::downloading:
      case UpdatePhase::installing: return;
      case UpdatePhase::ready:
        if (status_.version == o.version) {
          // The received file stays; only what the feed says about it changes.
          status_.notes = std::move(o.notes);
          status_.date = std::move(o.date);
          status_.mandatory = o.mandatory;
          offer_ = std::move(o.offer);
          return;
        }
        if (status_.version) remove_version_folder(folder_, *status_.version);
        break;
      case UpdatePhase::available: {
        // A version partly downloaded but no longer offered goes; so does a
        // re-offer of the same version with another digest.
        const bool superseded = status_.version && *status_.version != o.version;
        // Optionals are compared here, so going from no digest to some digest counts as a change
        // too. Available 0.2.0 with "aa" offered again with "aa" keeps its folder; with "bb" it
        // loses it.
        const bool redigested = status_.version == o.version && status_.details.sha256 != o.sha256;
        if (status_.version && (superseded || redigested)) remove_version_folder(folder_, *status_.version);
        break;
      }
      case UpdatePhase::idle: break;
    }
    status_.phase = UpdatePhase::available;
    status_.progress = std::nullopt;
    status_.size = o.size;
    status_.details.sha256 = std::move(o.sha256);
    status_.version = std::move(o.version);
    status_.notes = std::move(o.notes);
    status_.date = std::move(o.date);
    status_.mandatory = o.mandatory;
    offer_ = std::move(o.offer);
  });
}

// Has three results: a job to run, a refusal text, or neither when the phase isn't available. A
// caller must check `job` before it starts anything.
Updates::BeginDownload Updates::begin_download(Canceller cancel) {
  BeginDownload out;
  out.status = apply([&] {
    if (status_.phase != UpdatePhase::available) return;
    if (!offer_) {
      out.refusal = "no update";
      return;
    }
    // Checked before the phase moves, so a refused address leaves the version available, with the
    // reason in the status.
    if (!url_is_secure(offer_->download_url)) {
      status_.error = download_insecure_problem();
      out.refusal = status_.error->detail;
      return;
    }
    // The job is a copy, so the download needn't read the shared status. Its shared pointer keeps
    // the feed entry alive even if offer_ is replaced or reset.
    out.job = Job{status_.size, offer_,           status_.version.value_or(""), status_.details.sha256, status_.notes,
                  status_.date, status_.mandatory};
    status_.phase = UpdatePhase::downloading;
    status_.error = std::nullopt;
    status_.progress = UpdateProgress{0, status_.size.value_or(0), false};
    // Stored on the success path only; a refused call can't overwrite the cancel function of a
    // running download.
    cancel_ = std::move(cancel);
  });
  return out;
}

UpdateStatus Updates::set_progress(std::uint64_t done, std::uint64_t total, bool verifying) {
  return apply([&] { status_.progress = UpdateProgress{done, total, verifying}; });
}

UpdateStatus Updates::download_done(std::uint64_t size, std::string sha256) {
  return apply([&] {
    status_.phase = UpdatePhase::ready;
    status_.progress = std::nullopt;
    status_.size = size;
    status_.details.sha256 = std::move(sha256);
    cancel_ = nullptr;
  });
}

UpdateStatus Updates::download_stopped(bool cancelled, Problem error) {
  return apply([&] {
    // With an offer the download can be tried again. Without one the phase falls to idle and the
    // error is dropped as well, as it would belong to nothing.
    status_.phase = offer_ ? UpdatePhase::available : UpdatePhase::idle;
    status_.progress = std::nullopt;
    status_.error = offer_ && !cancelled ? std::optional<Problem>(std::move(error)) : std::nullopt;
    cancel_ = nullptr;
  });
}

std::pair<UpdateStatus, std::optional<Updates::Handoff>> Updates::begin_install() {
  std::optional<Handoff> handoff;
  UpdateStatus s = apply([&] {
    if (status_.phase != UpdatePhase::ready) return;
    // Filled only when the phase is ready. A second call finds installing and gets no handoff, so
    // one ready version isn't handed out twice.
    handoff = Handoff{status_.version.value_or(""), status_.notes, offer_};
    status_.phase = UpdatePhase::installing;
    status_.error = std::nullopt;
  });
  return {std::move(s), std::move(handoff)};
}

UpdateStatus Updates::install_failed() {
  return apply([&] {
    // begin_install left version, size and digest in place, so restoring the phase is enough to
    // allow another try.
    if (status_.phase == UpdatePhase::installing) status_.phase = UpdatePhase::ready;
  });
}

UpdateStatus Updates::clear_offer(const std::filesystem::path& folder) {
  return apply([&] { clear_offer_locked(folder); });
}

UpdateStatus Updates::acknowledge() {
  return apply([&] { status_.outcome = std::nullopt; });
}

UpdateStatus Updates::discard() {
  const UpdateStatus now = snapshot();
  if (now.phase == UpdatePhase::downloading || now.phase == UpdatePhase::installing) {
    // Nothing is deleted while work is running. The status is read afresh because the cancel may
    // already have changed it; it may also still say downloading until download_stopped is called.
    cancel();
    return snapshot();
  }
  std::error_code ec;
  // Removes the whole updates folder, so records and partial downloads of other versions go too.
  std::filesystem::remove_all(folder_, ec);
  return apply([&] {
    status_.phase = UpdatePhase::idle;
    status_.version = status_.notes = status_.date = std::nullopt;
    status_.error = std::nullopt;
    status_.size = std::nullopt;
    status_.progress = std::nullopt;
    status_.details.sha256 = std::nullopt;
    status_.details.rollout = std::nullopt;
    status_.mandatory = false;
    offer_.reset();
  });
}

void Updates::cancel() {
  Canceller cancel;
  {
    std::lock_guard lock(mutex_);
    // Copied because download_done or download_stopped may clear cancel_ meanwhile; the copy stays
    // callable.
    cancel = cancel_;
  }
  // Fired outside the lock: a cancel may run the download's callbacks inline.
  if (cancel) cancel();
}

bool ProgressThrottle::due(bool force, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // last_ moves only when a report is let through, so refused ones don't extend the wait. After a
  // report at 0 ms, one at 100 ms is refused and one at 260 ms passes. A forced report restarts
  // the interval.
  if (!force && now - last_ < std::chrono::milliseconds(250)) return false;
  last_ = now;
  return true;
}

void report_update_progress(Updates& updates, ProgressThrottle& throttle, std::uint64_t done, std::uint64_t total,
                            bool verifying) {
  if (throttle.due(done >= total)) updates.set_progress(done, total, verifying);
}

}  // namespace zqv::update
