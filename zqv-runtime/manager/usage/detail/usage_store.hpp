#pragma once
// The usage counters: per local day and model key ("local" or a remote
// model's id), the tokens and replies counted in memory and merged into
// "usage.json" by each save, and the report over the last days.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-records/state/usage.hpp"

namespace zqv::runtime {

// Days are "%Y-%m-%d" keys.
std::string local_day_key();
// Whether the text reads as a "%Y-%m-%d" date.
bool is_day_key(std::string_view text);
// Now in local time as RFC 3339, with the UTC offset ("+02:00", never "Z").
std::string local_time_rfc3339();
// The day `days` before `day` (after it, when negative); `day` itself when
// it doesn't read as a date.
std::string day_key_minus(std::string_view day, std::int64_t days);

struct ReplyCounts {
  std::uint64_t input = 0;
  std::uint64_t cached = 0;
  std::uint64_t output = 0;
  std::uint64_t thinking = 0;
};

class UsageStore {
 public:
  // Reads "usage.json" in `folder`; a missing or unreadable file (set aside)
  // starts counting afresh from `today`.
  UsageStore(const std::filesystem::path& folder, std::string_view today);

  void record(std::string_view today, const std::string& key, const std::optional<usage::ModelInfo>& info,
              const ReplyCounts& counts, bool from_chat);
  // Merges what was counted into the file on disk; false when nothing changed.
  // A failure keeps everything pending for the next save.
  Result<bool> save(std::string_view today);
  // Starts counting afresh from `today` and writes that at once.
  Result<void> clear(std::string_view today, std::string cleared_at);
  std::optional<std::string> cleared_at() const;
  // The saved and pending counts of the `days` days up to `today` (0 counts as 1).
  usage::UsageReport report(std::uint32_t days, std::string_view today) const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  mutable std::mutex mutex_;
  usage::File file_;
  std::map<std::string, usage::DayCounts> new_days_;
  std::map<std::string, usage::ModelInfo> new_models_;
  bool dirty_ = false;
  bool replace_file_ = false;
};

}  // namespace zqv::runtime
