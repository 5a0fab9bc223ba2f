/*
 * Keeps the usage counters in two layers: the file as last loaded or saved, and what was counted
 * since. Recording touches only the pending layer. A save reads the file afresh, adds the pending
 * counts, trims old days and, once written, makes the result the new first layer. A report sums
 * both layers and so needs no save before it, while clearing empties both and has the next save
 * replace the file instead of merging. One mutex guards all of this state.
 */
#include "zqv-runtime/manager/usage/detail/usage_store.hpp"

#include <chrono>
#include <ctime>
#include <system_error>

#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/fs/state_file.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::runtime {
namespace {

namespace chrono = std::chrono;

// Days kept in the file before today.
constexpr std::uint32_t kRetentionDays = 400;

// Takes exactly ten characters that form a real date. "2026-02-30" fails the calendar check, and
// "2026-1-1xx" has the right length but fills `tail`, so sscanf returns 4 instead of 3.
std::optional<chrono::sys_days> parse_day(std::string_view key) {
  unsigned y = 0, m = 0, d = 0;
  char tail = 0;
  if (key.size() != 10 || std::sscanf(std::string(key).c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail) != 3) {
    return std::nullopt;
  }
  const chrono::year_month_day date{chrono::year(static_cast<int>(y)), chrono::month(m), chrono::day(d)};
  if (!date.ok()) return std::nullopt;
  return chrono::sys_days(date);
}

// The zero padding makes text order the same as date order, which the range checks and the sorted
// maps rely on.
std::string day_text(chrono::sys_days day) {
  const chrono::year_month_day date(day);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

// A counter missing from this list would be lost in every save and report, as both merge through
// here.
void add(usage::Counts& into, const usage::Counts& more) {
  into.input += more.input;
  into.cached += more.cached;
  into.output += more.output;
  into.thinking += more.thinking;
  into.replies += more.replies;
  into.chat_apps += more.chat_apps;
  into.images.value += more.images.value;
}

// Adds the counts of the days from `first` to `last` (keys sort as dates).
void merge_days(std::map<std::string, usage::DayCounts>& into, const std::map<std::string, usage::DayCounts>& days,
                std::string_view first = {}, std::optional<std::string_view> last = std::nullopt) {
  for (const auto& [day, models] : days) {
    // Both ends are included, and with the defaults no day is skipped.
    if (day < first || (last && day > *last)) continue;
    for (const auto& [key, counts] : models) add(into[day][key], counts);
  }
}

// A file that doesn't parse is set aside and counting starts again; one that
// exists but can't be read (no access, a folder) stays where it is: the
// counts in it aren't lost, and a save waits until it reads again.
fs::StateFileOptions usage_file_options() {
  fs::StateFileOptions options;
  options.log_prefix = "[usage] ";
  options.set_aside_read_errors = false;
  options.log_line = [](const fs::SetAside& s) {
    if (s.kept_as)
      return s.file.string() + " is unreadable (" + s.reason + "); kept as " + s.kept_as->string() +
             " and counting starts again";
    return s.file.string() + " is unreadable (" + s.reason +
           ") and couldn't be set aside: " + (s.move_error ? s.move_error->full_text() : "");
  };
  return options;
}

// The file on disk; a missing one, or one that doesn't parse (set aside), is empty.
Result<usage::File> read_file_on_disk(const std::filesystem::path& path) {
  // Tries the read first so that a file that exists but can't be read ends in an error. Going on
  // with an empty file instead would let a save write over its counts. A missing file passes.
  if (auto bytes = fs::read_file_if_exists(path); !bytes) return fail(bytes.error());
  auto loaded = fs::load_state<usage::File>(path, usage::read_usage_file, usage_file_options());
  return loaded.value.value_or(usage::File{});
}

}  // namespace

std::string local_time_rfc3339() {
  const auto now = chrono::system_clock::now();
  const std::time_t seconds = chrono::system_clock::to_time_t(now);
  const auto nanos = chrono::duration_cast<chrono::nanoseconds>(now.time_since_epoch()).count() % 1000000000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  std::string out = text;
  char fraction[16] = "";
  // Takes the shortest of 3, 6 or 9 digits that loses nothing: 120000000 ns gives ".120",
  // 123456000 ns gives ".123456", and a whole second gives no fraction.
  if (nanos % 1000000 == 0 && nanos != 0)
    std::snprintf(fraction, sizeof fraction, ".%03lld", static_cast<long long>(nanos / 1000000));
  else if (nanos % 1000 == 0 && nanos != 0)
    std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1000));
  else if (nanos != 0) std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
  out += fraction;
  // Turned from seconds into minutes: -12600 becomes -210 and prints as "-03:30". The sign is
  // written separately, so the hours and minutes come from the absolute value.
  const long offset = local.tm_gmtoff / 60;
  std::snprintf(text, sizeof text, "%c%02ld:%02ld", offset < 0 ? '-' : '+', std::labs(offset) / 60,
                std::labs(offset) % 60);
  return out + text;
}

std::string local_day_key() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

bool is_day_key(std::string_view text) { return parse_day(text).has_value(); }

// Counts in real days, so months and years roll over: 2026-03-01 minus 1 is 2026-02-28. A negative
// count goes forward, and a key that isn't a date comes back unchanged.
std::string day_key_minus(std::string_view day, std::int64_t days) {
  const std::optional<chrono::sys_days> parsed = parse_day(day);
  if (!parsed) return std::string(day);
  return day_text(*parsed - chrono::days(days));
}

UsageStore::UsageStore(const std::filesystem::path& folder, std::string_view today) : path_(folder / "usage.json") {
  file_ =
      fs::load_state<usage::File>(path_, usage::read_usage_file, usage_file_options()).value.value_or(usage::File{});
  // Also the case for a missing or damaged file. The dirty mark makes the first save write the
  // start day even if no reply has come in.
  if (!file_.since) {
    file_.since = std::string(today);
    dirty_ = true;
  }
}

void UsageStore::record(std::string_view today, const std::string& key, const std::optional<usage::ModelInfo>& info,
                        const ReplyCounts& counts, bool from_chat) {
  std::lock_guard lock(mutex_);
  usage::Counts& into = new_days_[std::string(today)][key];
  into.input += counts.input;
  into.cached += counts.cached;
  into.output += counts.output;
  into.thinking += counts.thinking;
  into.replies += 1;
  // Counts tokens, unlike the line above; cached and thinking tokens aren't added on top.
  if (from_chat) into.chat_apps += counts.input + counts.output;
  // Without details the entry already known for this model stays.
  if (info) new_models_[key] = *info;
  dirty_ = true;
}

Result<bool> UsageStore::save(std::string_view today) {
  std::lock_guard lock(mutex_);
  // False means there was nothing to write; a failure comes back as an error.
  if (!dirty_) return false;
  usage::File base;
  // After clearing, the file on disk still holds the old counts, so the emptied copy in memory is
  // the base. Otherwise the disk is, as another writer may have added to it.
  if (replace_file_) {
    base = file_;
  } else {
    ZQV_TRY(base, read_file_on_disk(path_));
  }
  // The start day on disk wins unless it's missing or the counters were cleared.
  if (!base.since || replace_file_) base.since = file_.since;
  merge_days(base.days, new_days_);
  for (const auto& [key, info] : new_models_) base.models[key] = info;
  base.version = 1;

  // For 2026-12-15 the cut is 2025-11-10. That day itself stays, so together with today up to 401
  // days remain.
  const std::string cut = day_key_minus(today, kRetentionDays);
  std::erase_if(base.days, [&](const auto& day) { return day.first < cut; });
  // Has to follow the trimming of the days, since a model stays only while a remaining day has
  // counts for it.
  std::erase_if(base.models, [&](const auto& model) {
    for (const auto& [day, models] : base.days) {
      if (models.contains(model.first)) return false;
    }
    return true;
  });

  std::error_code ec;
  std::filesystem::create_directories(path_.parent_path(), ec);
  if (ec) return fail(fs::os_error("create", path_.parent_path(), ec.value()));
  ZQV_TRY(std::string text, json::write_indented(base));
  ZQV_CHECK(fs::write_atomic(path_, text));
  // Reached only after the write. An earlier failure leaves the pending counts and both flags
  // alone for the next try. From here on `file_` includes the pending counts, so they must be
  // emptied or they would be added twice.
  file_ = std::move(base);
  new_days_.clear();
  new_models_.clear();
  dirty_ = false;
  replace_file_ = false;
  return true;
}

Result<void> UsageStore::clear(std::string_view today, std::string cleared_at) {
  {
    // The block ends the lock before the save below, which takes the same mutex.
    std::lock_guard lock(mutex_);
    file_ = usage::File{1, std::string(today), std::move(cleared_at), {}, {}};
    new_days_.clear();
    new_models_.clear();
    dirty_ = true;
    // Stays set until a save succeeds, so if the write fails now, a later save still replaces the
    // old counts instead of merging with them.
    replace_file_ = true;
  }
  ZQV_CHECK(save(today));
  return {};
}

std::optional<std::string> UsageStore::cleared_at() const {
  std::lock_guard lock(mutex_);
  return file_.cleared_at;
}

usage::UsageReport UsageStore::report(std::uint32_t days, std::string_view today) const {
  std::lock_guard lock(mutex_);
  // Today is one of the days: 7 days up to 2026-12-15 begin on 2026-12-09. Zero is treated like 1.
  const std::string first = day_key_minus(today, days == 0 ? 0 : days - 1);
  std::map<std::string, usage::DayCounts> merged;
  merge_days(merged, file_.days, first, today);
  merge_days(merged, new_days_, first, today);

  usage::UsageReport report;
  for (const auto& [day, models] : merged) {
    for (const auto& [key, counts] : models) {
      // The newest details win: pending first, then the file's. A model known to neither still
      // gets an entry, so every key in the days can be looked up.
      if (auto it = new_models_.find(key); it != new_models_.end()) report.models[key] = it->second;
      else if (auto saved = file_.models.find(key); saved != file_.models.end()) report.models[key] = saved->second;
      else report.models[key] = usage::ModelInfo{std::nullopt, usage::Place::service};
    }
    report.days.push_back({day, models});
  }
  report.since = file_.since.value_or(std::string(today));
  report.today = std::string(today);
  report.file = path_;
  return report;
}

}  // namespace zqv::runtime
