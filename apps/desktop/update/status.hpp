/*
 * Defines the status as plain value types, each followed by a describe overload that ties its
 * members to JSON keys. UpdateStatus is the root and nests the progress, the outcome and the
 * details. Members that are std::optional are listed with opt, the others with req, so a new
 * member needs both a declaration and an entry in its describe. The Tag parameter carries just the
 * type, which lets the overloads share one name.
 */
#pragma once
// The update status the front end sees: one record, every key always written
// (null when unset), sent as the "zqv://update-state" event and as the reply
// of the update commands.

#include <cstdint>
#include <optional>
#include <string>

#include "zqv-core/json/record.hpp"
#include "zqv-core/problem/problem.hpp"

namespace zqv::update {

enum class UpdatePhase { idle, available, downloading, ready, installing };
// The names follow the order of the enumerators and nothing else here links the two lists, so a
// new phase needs its name at the same position.
inline json::Names<UpdatePhase> describe(json::Tag<UpdatePhase>) {
  return {"idle", "available", "downloading", "ready", "installing"};
}

enum class UpdateOutcomeKind { updated, failed };
inline json::Names<UpdateOutcomeKind> describe(json::Tag<UpdateOutcomeKind>) { return {"updated", "failed"}; }

struct UpdateProgress {
  std::uint64_t done = 0;
  std::uint64_t total = 0;  // 0 when the size isn't known
  bool verifying = false;
  bool operator==(const UpdateProgress&) const = default;
};
inline json::Fields<UpdateProgress> describe(json::Tag<UpdateProgress>) {
  return json::Fields<UpdateProgress>("UpdateProgress")
      .req("done", &UpdateProgress::done)
      .req("total", &UpdateProgress::total)
      .req("verifying", &UpdateProgress::verifying);
}

// Unset notes don't mean the version had none: the restore tests expect notes on an updated
// outcome and none on a failed one.
struct UpdateOutcome {
  UpdateOutcomeKind kind = UpdateOutcomeKind::updated;
  std::string version;
  std::optional<std::string> notes;
  bool operator==(const UpdateOutcome&) const = default;
};
inline json::Fields<UpdateOutcome> describe(json::Tag<UpdateOutcome>) {
  return json::Fields<UpdateOutcome>("UpdateOutcome")
      .req("kind", &UpdateOutcome::kind)
      .req("version", &UpdateOutcome::version)
      .opt("notes", &UpdateOutcome::notes);
}

struct UpdateDetails {
  // First the digest from the offer, then the one passed to download_done. A changed digest for
  // the same version makes check_offered drop a partial download.
  std::optional<std::string> sha256;
  std::string cache_dir;
  std::optional<std::string> feed;
  std::optional<double> rollout;
  std::optional<std::uint8_t> bucket;
  std::optional<std::string> last_checked;
  // Why the last feed check failed, in the catalogs' words.
  std::optional<Problem> last_error;
  bool operator==(const UpdateDetails&) const = default;
};
// Some keys differ from the member names: cacheDir, lastChecked and lastError are in camel case,
// so renaming a member leaves the JSON unchanged as long as the key text stays.
inline json::Fields<UpdateDetails> describe(json::Tag<UpdateDetails>) {
  return json::Fields<UpdateDetails>("UpdateDetails")
      .opt("sha256", &UpdateDetails::sha256)
      .req("cacheDir", &UpdateDetails::cache_dir)
      .opt("feed", &UpdateDetails::feed)
      .opt("rollout", &UpdateDetails::rollout)
      .opt("bucket", &UpdateDetails::bucket)
      .opt("lastChecked", &UpdateDetails::last_checked)
      .opt("lastError", &UpdateDetails::last_error);
}

struct UpdateStatus {
  bool configured = false;
  UpdatePhase phase = UpdatePhase::idle;
  // A flag beside the phase and not a phase of its own, because a check can run while a version is
  // available or ready and must not hide it.
  bool checking = false;
  std::string current;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  // The offered size, unset if the offer has none; download_done replaces it with the size it is
  // given.
  std::optional<std::uint64_t> size;
  // Set by begin_download and emptied by download_done or download_stopped.
  std::optional<UpdateProgress> progress;
  bool mandatory = false;
  // Why the last download of the offer failed, in the catalogs' words.
  std::optional<Problem> error;
  // Checks and downloads leave this alone; it stays until acknowledge clears it.
  std::optional<UpdateOutcome> outcome;
  UpdateDetails details;
  bool operator==(const UpdateStatus&) const = default;
};
inline json::Fields<UpdateStatus> describe(json::Tag<UpdateStatus>) {
  return json::Fields<UpdateStatus>("UpdateStatus")
      .req("configured", &UpdateStatus::configured)
      .req("phase", &UpdateStatus::phase)
      .req("checking", &UpdateStatus::checking)
      .req("current", &UpdateStatus::current)
      .opt("version", &UpdateStatus::version)
      .opt("notes", &UpdateStatus::notes)
      .opt("date", &UpdateStatus::date)
      .opt("size", &UpdateStatus::size)
      .opt("progress", &UpdateStatus::progress)
      .req("mandatory", &UpdateStatus::mandatory)
      .opt("error", &UpdateStatus::error)
      .opt("outcome", &UpdateStatus::outcome)
      .req("details", &UpdateStatus::details);
}

// Compact JSON, keys in the order above.
std::string update_status_to_json(const UpdateStatus& status);

}  // namespace zqv::update
