/*
 * Turns image notes and month folders on disk into library items, and decides which items come
 * after a page cursor. media_entry_image accepts a note only if its file is there and its time
 * parses; parse_rfc3339 reduces a time to a UTC instant, so times written with different offsets
 * can be compared in before_cursor. Unsuitable entries give an empty optional, not an error.
 */
#include "zqv-records/state/media.hpp"

#include <sys/stat.h>

#include <chrono>

namespace zqv::runtime {
namespace {

// Reads `count` digits at `pos` into `out`.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  // The length is checked here, so callers may pass a position past the end.
  if (pos + count > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

bool is_regular_file_not_link(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<Note> read_note(std::string_view text) { return json::read<Note>(text); }

std::optional<Instant> parse_rfc3339(std::string_view text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  // The length test must come before the direct indexing, which reaches text[16] below.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, month) || text[7] != '-' ||
      !digits(text, 8, 2, day))
    return std::nullopt;
  if (text[10] != 'T' && text[10] != 't' && text[10] != ' ') return std::nullopt;
  if (!digits(text, 11, 2, hour) || text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second))
    return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Catches days the month doesn't have, such as 2023-02-29.
  if (!date.ok()) return std::nullopt;

  std::size_t pos = 19;
  std::uint32_t nanosecond = 0;
  if (pos < text.size() && text[pos] == '.') {
    const std::size_t first = ++pos;
    // The first digit is worth 100,000,000 ns: .25 gives 200,000,000 + 50,000,000. After nine
    // digits scale is 0, so further ones are read but add nothing.
    std::uint32_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      nanosecond += static_cast<std::uint32_t>(text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }
  int offset_seconds = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    int offset_hours = 0, offset_minutes = 0;
    if (!digits(text, pos + 1, 2, offset_hours) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, offset_minutes) || offset_hours > 23 || offset_minutes > 59)
      return std::nullopt;
    offset_seconds = (offset_hours * 3600 + offset_minutes * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    // Without Z or an offset the text names no single instant.
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  const std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // Local time minus its offset is UTC: 1970-01-01T02:00:00+02:00 gives 7200 - 7200 = 0.
  const std::int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - offset_seconds;
  return Instant{seconds, nanosecond};
}

std::optional<ImageItem> media_entry_image(const std::filesystem::path& month_folder, const Note& note) {
  if (note.kind != "image") return std::nullopt;
  // A separator could lead out of the month folder. A name of ".." has none, but it is a directory
  // and fails the regular-file test below.
  if (note.file.find('/') != std::string::npos || note.file.find('\\') != std::string::npos) return std::nullopt;
  const std::filesystem::path path = month_folder / note.file;
  if (!is_regular_file_not_link(path) || !parse_rfc3339(note.created)) return std::nullopt;
  return ImageItem{note.id,      path,        note.mime,  note.width, note.height,
                   note.created, note.prompt, note.model, note.shape, note.chat};
}

std::optional<MonthFolder> is_month_folder(const std::filesystem::directory_entry& entry) {
  const std::string name = entry.path().filename().native();
  if (name.size() != 7 || name[4] != '-') return std::nullopt;
  for (const char c : name)
    if (c != '-' && (c < '0' || c > '9')) return std::nullopt;
  // A link is not followed: the library stays inside the media folder.
  std::error_code ec;
  if (entry.symlink_status(ec).type() != std::filesystem::file_type::directory) return std::nullopt;
  return MonthFolder{name, entry.path()};
}

bool before_cursor(const std::optional<PageCursor>& cursor, const Instant& created, std::string_view id) {
  if (!cursor) return true;
  // Pages run from newest to oldest, ties by descending id. The comparison is strict, so the
  // cursor's own item isn't repeated: at an equal time with cursor id "b", "a" passes but "b" and
  // "c" don't.
  if (created != cursor->created) return created < cursor->created;
  return id < std::string_view(cursor->id);
}

}  // namespace zqv::runtime
