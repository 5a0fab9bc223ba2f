#pragma once
// "followups.json" in the schedule folder, shared by the desktop app and the
// "--schedule" role. Readers load it without a lock; every change is a short
// transaction under an exclusive lock on the folder's "lock" file: load
// fresh, change, trim, save through "followups.json.tmp", release.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-schedule/records.hpp"

namespace zqv::schedule {

// The schedule folder; nothing else is kept between operations.
struct ScheduleStore {
  std::filesystem::path folder;
  std::filesystem::path file() const { return folder / "followups.json"; }
};

// Last-write time and size of "followups.json"; none when there is no file.
struct FileStamp {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
  std::uint64_t size = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The document as it is on disk. A missing or unreadable file gives the
// empty document; a file that doesn't parse is set aside (an earlier
// set-aside file is kept) with a log line. Never fails.
Doc load_followups(const ScheduleStore& store);
// The document's text: indented by two spaces, every key written.
std::string followups_text(const Doc& doc);
// Writes the whole document through the temporary file, flushed to disk.
Result<void> save_followups(const ScheduleStore& store, const Doc& doc);
std::optional<FileStamp> followups_stamp(const ScheduleStore& store);
// "t_", "r_", "f_" or "n_" style ids: the prefix, "_", ten random hex digits.
std::string new_id(char prefix);

// Keeps the lists to their caps: the oldest settled follow-ups (beyond
// 1000) and runs (beyond 200) go, and notices beyond the newest 100.
void prune_doc(Doc& doc);

// Runs `change` on the freshly loaded document under the lock; when it
// returns true the document is pruned and saved. A file that exists but
// can't be read fails the transaction rather than being replaced.
Result<void> transact(const ScheduleStore& store, const std::function<bool(Doc&)>& change);

}  // namespace zqv::schedule
