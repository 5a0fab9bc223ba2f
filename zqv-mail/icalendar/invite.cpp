/*
 * Pulls a short summary of an invitation out of iCalendar text: title, start, whether it repeats
 * and whether it can be answered. It reads line by line without building the component tree, and
 * lines it can't use are skipped rather than failing the whole text. parse_invite_ics() takes the
 * method from the lines ahead of the first event, then gathers fields until that event ends.
 * read_start() turns the event's DTSTART and its parameters into an instant.
 */
#include "zqv-mail/icalendar/invite.hpp"

#include <vector>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/icalendar/zones.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail::calendar {
namespace {

constexpr std::size_t kSummaryChars = 200;

// Builds the result in a separate string, so replaced text is not searched again. `from` must not
// be empty: the search would then hit the same position for ever.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(s, pos);
  s = std::move(out);
}

// Unfolded lines: CRLF and lone CR become LF; a line starting with a space
// or tab continues the one before it.
std::vector<std::string> unfolded_lines(std::string_view text) {
  std::string flat;
  flat.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      flat.push_back('\n');
      // Skips the LF of a CRLF pair, which would otherwise add an empty line after each line and
      // cut continuations off from the text they belong to.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      flat.push_back(text[i]);
    }
  }
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos <= flat.size()) {
    std::size_t end = flat.find('\n', pos);
    if (end == std::string::npos) end = flat.size();
    std::string_view line(flat.data() + pos, end - pos);
    // The first line has nothing to continue, so it is kept as a line of its own even when it
    // starts with a blank.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !lines.empty()) {
      lines.back().append(line.substr(1));
    } else {
      lines.emplace_back(line);
    }
    pos = end + 1;
  }
  return lines;
}

struct Param {
  std::string name;
  std::string value;
};

// Names are stored in upper case and values without their surrounding quotes. Reading stops at the
// first piece without "="; the parameters before it are kept.
std::vector<Param> read_params(std::string_view rest) {
  std::vector<Param> params;
  while (true) {
    const std::size_t semi = rest.find(';');
    const std::string_view piece = rest.substr(0, semi);
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) break;
    std::string_view value = text::trim(piece.substr(eq + 1));
    if (!value.empty() && value.front() == '"') value.remove_prefix(1);
    if (!value.empty() && value.back() == '"') value.remove_suffix(1);
    params.push_back({text::ascii_upper(text::trim(piece.substr(0, eq))), std::string(value)});
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return params;
}

// The comparison is exact, so `name` must be given in upper case to match what read_params()
// stores.
const std::string* param(const std::vector<Param>& params, std::string_view name) {
  for (const Param& p : params)
    if (p.name == name) return &p.value;
  return nullptr;
}

bool all_digits(std::string_view s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A wall time can match several instants when clocks go back, and the first is taken; with no
// match the result is none.
std::optional<std::int64_t> first_instant(const Zone& zone, std::int64_t local_seconds) {
  const std::vector<std::int64_t> instants = zone.resolve(local_seconds);
  if (instants.empty()) return std::nullopt;
  return instants.front();
}

struct Start {
  std::int64_t at;
  bool all_day;
};

// Tries a date, then a UTC time, then a wall-clock time in the TZID's zone or the local one.
// Whatever can't be read or placed gives none, which leaves the caller free to try a later
// DTSTART.
std::optional<Start> read_start(std::string_view raw, const std::vector<Param>& params) {
  const std::string_view value = text::trim(raw);
  const std::string* value_param = param(params, "VALUE");
  if ((value_param && text::ascii_lower(*value_param) == "date") || (value.size() == 8 && all_digits(value))) {
    auto day = read_ics_date(value);
    if (!day) return std::nullopt;
    // An all-day start is midnight in the local zone here, unlike read_ics_time(), which gives
    // 00:00 UTC.
    auto at = first_instant(local_zone(), *day);
    if (!at) return std::nullopt;
    return Start{*at, true};
  }
  if (!value.empty() && value.back() == 'Z') {
    auto utc = read_ics_date_time(value.substr(0, value.size() - 1));
    if (!utc) return std::nullopt;
    return Start{*utc, false};
  }
  auto wall = read_ics_date_time(value);
  if (!wall) return std::nullopt;
  std::optional<Zone> zone;
  if (const std::string* tzid = param(params, "TZID")) {
    zone = zone_for_tzid(*tzid);
    // An unknown TZID gives no start instead of falling back to the local zone, which could show a
    // wrong hour.
    if (!zone) return std::nullopt;
  } else {
    zone = local_zone();
  }
  auto at = first_instant(*zone, *wall);
  if (!at) return std::nullopt;
  return Start{*at, false};
}

}  // namespace

std::optional<Invite> parse_invite_ics(std::string_view text) {
  bool in_event = false;
  std::string method;
  std::string summary;
  std::optional<Start> start;
  bool repeats = false;
  for (const std::string& line : unfolded_lines(text)) {
    const std::string marker = text::ascii_upper(text::trim(line));
    if (marker == "BEGIN:VEVENT") {
      in_event = true;
      continue;
    }
    if (marker == "END:VEVENT") {
      // Ends the whole scan, so only the first event counts; an END before any BEGIN is ignored.
      if (in_event) break;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string_view head = std::string_view(line).substr(0, colon);
    std::string value = line.substr(colon + 1);
    const std::size_t semi = head.find(';');
    const std::string name = text::ascii_upper(text::trim(head.substr(0, semi)));
    const std::vector<Param> params =
        semi == std::string_view::npos ? std::vector<Param>{} : read_params(head.substr(semi + 1));
    // An escaped line break becomes a space, which keeps the title on one line.
    replace_all(value, "\\n", " ");
    replace_all(value, "\\N", " ");
    replace_all(value, "\\,", ",");
    replace_all(value, "\\;", ";");
    replace_all(value, "\\\\", "\\");
    // Outside an event only METHOD matters. Since the scan stops at the first END:VEVENT, a METHOD
    // after that event is not seen.
    if (!in_event) {
      if (name == "METHOD") method = text::ascii_upper(text::trim(value));
      continue;
    }
    if (name == "RRULE") {
      repeats = true;
    } else if (name == "SUMMARY") {
      // The first non-empty title wins, so an empty SUMMARY doesn't block a later one.
      if (summary.empty()) summary = value;
    } else if (name == "DTSTART") {
      if (!start) start = read_start(value, params);
    }
  }
  // Either a title or a readable start is enough; text without any event has neither and gives
  // none.
  if (summary.empty() && !start) return std::nullopt;
  Invite invite;
  invite.summary = strip_control_chars(summary, kSummaryChars);
  // Text without a METHOD leaves `method` empty and therefore counts as answerable.
  invite.answerable = !(method == "REPLY" || method == "CANCEL" || method == "COUNTER" || method == "DECLINECOUNTER");
  // For the four methods above the start is withheld even when it was read, so the invite keeps
  // its default start and all-day values.
  if (start && invite.answerable) {
    invite.start = start->at;
    invite.all_day = start->all_day;
  }
  invite.repeats = repeats;
  return invite;
}

}  // namespace zqv::mail::calendar
