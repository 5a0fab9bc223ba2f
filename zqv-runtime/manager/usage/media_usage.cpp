/*
 * Counts the pictures noted in the month folders of the media library and folds them into a usage
 * report. The scan picks the month folders, takes each note from the cache or reads it again when
 * its write time differs, and groups the notes by local day and model. The groups then join a
 * report whose own days are already filled in. The cache is shared between scans, and its mutex is
 * held for a whole scan, so two scans over the same cache run one after the other.
 */
#include "zqv-runtime/manager/usage/detail/media_usage.hpp"

#include <ctime>
#include <system_error>

#include "zqv-core/fs/file.hpp"
#include "zqv-runtime/manager/usage/detail/usage_store.hpp"

namespace zqv::runtime {
namespace {

// The day follows the process's time zone: 2026-03-31T23:30:00Z falls on 2026-04-01 at +01:00.
std::string local_day_of(const Instant& instant) {
  const std::time_t seconds = static_cast<std::time_t>(instant.seconds);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

// The caller caches the nullopt of a note that doesn't count as well, so such a note isn't opened
// again until its write time changes. A picture without tokens still counts, with 0 for input and
// output.
std::optional<MediaNoteCache::Counted> read_counted(const std::filesystem::path& file) {
  Result<std::string> text = fs::read_file(file);
  if (!text) return std::nullopt;
  Result<Note> note = read_note(*text);
  if (!note || note->kind != "image" || !note->model_id) return std::nullopt;
  const std::optional<Instant> created = parse_rfc3339(note->created);
  if (!created) return std::nullopt;
  MediaNoteCache::Counted counted{*note->model_id, note->model.value_or(""), note->service, *created, 0, 0};
  if (note->tokens) {
    counted.input = note->tokens->input;
    counted.output = note->tokens->output;
  }
  return counted;
}

}  // namespace

std::vector<std::string> media_months_in_range(const std::vector<std::string>& names, std::string_view lower,
                                               std::string_view upper) {
  std::vector<std::string> kept;
  for (const std::string& name : names) {
    // A longer name passes inside the range but not at its upper end: up to 2026-04, 2026-03-notes
    // is kept and 2026-04-notes isn't.
    if (name >= lower && name <= upper) kept.push_back(name);
  }
  return kept;
}

std::map<std::string, ImageGroup> count_media_images(const std::filesystem::path& media, std::string_view first_day,
                                                     std::string_view last_day, std::optional<Instant> cleared_at,
                                                     MediaNoteCache& cache) {
  // A day's notes may sit in the neighbouring month's folder.
  const std::string lower = day_key_minus(first_day, 1).substr(0, 7);
  // A negative count steps forward: 2026-03-31 becomes 2026-04-01, so the upper month is 2026-04.
  const std::string upper = day_key_minus(last_day, -1).substr(0, 7);
  std::lock_guard lock(cache.mutex);

  std::map<std::string, std::filesystem::path> months;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(media, ec)) {
    if (auto month = is_month_folder(entry)) months[month->name] = month->path;
  }
  std::vector<std::string> names;
  for (const auto& [name, path] : months) names.push_back(name);

  std::map<std::string, ImageGroup> groups;
  for (const std::string& name : media_months_in_range(names, lower, upper)) {
    for (const auto& entry : std::filesystem::directory_iterator(months[name], ec)) {
      if (entry.path().extension() != ".json") continue;
      const std::string key = entry.path().string();
      const std::filesystem::file_time_type written = entry.last_write_time(ec);
      auto cached = cache.entries.find(key);
      // Any different write time, earlier or later, replaces the entry.
      if (cached == cache.entries.end() || cached->second.written != written) {
        cached = cache.entries.insert_or_assign(key, MediaNoteCache::Entry{written, read_counted(entry.path())}).first;
      }
      const std::optional<MediaNoteCache::Counted>& counted = cached->second.counted;
      if (!counted) continue;
      const std::string day = local_day_of(counted->created);
      // The folder only narrows the search; the day of the note itself decides.
      if (day < first_day || day > last_day) continue;
      // A picture made at the very moment of clearing still counts.
      if (cleared_at && counted->created < *cleared_at) continue;
      auto [group, fresh] = groups.try_emplace(day + "/" + counted->model_key);
      if (fresh) {
        group->second = ImageGroup{day, counted->model_key, counted->model_name, counted->service, 0, 0, 0};
      }
      group->second.images += 1;
      group->second.input += counted->input;
      group->second.output += counted->output;
    }
  }
  return groups;
}

void add_images(usage::UsageReport& report, const std::map<std::string, ImageGroup>& groups) {
  // The map puts a day that has only pictures in its place by date, so the rebuilt list runs from
  // the oldest day to the newest.
  std::map<std::string, usage::DayCounts> days;
  for (usage::UsageDay& day : report.days) days[day.date] = std::move(day.models);
  for (const auto& [key, group] : groups) {
    usage::Counts& counts = days[group.day][group.model_key];
    // A picture adds tokens and an image but no reply.
    counts.input += group.input;
    counts.output += group.output;
    counts.images.value += group.images;
    // Group keys start with the day, so a model's latest day in the range settles its name and
    // service.
    report.models[group.model_key] = usage::ModelInfo{group.model_name, usage::Place::service};
    report.image_models[group.model_key] = group.service;
  }
  report.days.clear();
  for (auto& [date, models] : days) report.days.push_back({date, std::move(models)});
}

}  // namespace zqv::runtime
