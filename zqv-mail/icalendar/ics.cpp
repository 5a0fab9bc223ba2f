/*
 * Turns iCalendar text into a tree of components and reads single values out of it. parse_ics()
 * first undoes line folding, then splits each line into name, parameters and value, and keeps a
 * stack of open blocks that END lines fold into their parents. Values stay raw in the tree; the
 * text, time and duration readers interpret them when asked. Failures come back as results: a
 * message from the parser, a TimeFailure or none from the value readers.
 */
#include "zqv-mail/icalendar/ics.hpp"

#include <fmt/format.h>

#include <limits>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail::calendar {
namespace {

// Folded lines rejoined: a line break followed by one space or tab goes.
std::string unfold(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Only the break and one blank are dropped, so "SUM", CRLF, " MARY" becomes "SUMMARY", while a
    // second blank stays as part of the value.
    if (c == '\r' && i + 2 < text.size() && text[i + 1] == '\n' && (text[i + 2] == ' ' || text[i + 2] == '\t')) {
      i += 2;
      continue;
    }
    if (c == '\n' && i + 1 < text.size() && (text[i + 1] == ' ' || text[i + 1] == '\t')) {
      ++i;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

// NAME *(";" PARAM) ":" VALUE, with quoted parameter values that may hold ";" ":" ",".
Result<IcsProperty> read_line(std::string_view line) {
  IcsProperty p;
  std::size_t i = 0;
  while (i < line.size() && line[i] != ';' && line[i] != ':') ++i;
  p.name = std::string(line.substr(0, i));
  if (p.name.empty()) return fail("a line has no property name");
  while (i < line.size() && line[i] == ';') {
    ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != '=' && line[i] != ';' && line[i] != ':') ++i;
    IcsParameter param{std::string(line.substr(start, i - start)), std::nullopt};
    // A parameter without "=" keeps no value at all, which differs from "X=" with an empty one.
    if (i < line.size() && line[i] == '=') {
      ++i;
      std::string value;
      bool quoted = false;
      // Inside quotes ";" and ":" belong to the value. An unclosed quote therefore runs to the end
      // of the line and is reported just below.
      while (i < line.size() && (quoted || (line[i] != ';' && line[i] != ':'))) {
        if (line[i] == '"') quoted = !quoted;
        value.push_back(line[i]);
        ++i;
      }
      if (quoted) return fail(fmt::format("the parameter {} has an open quote", param.name));
      param.value = std::move(value);
    }
    p.parameters.push_back(std::move(param));
  }
  if (i >= line.size() || line[i] != ':') return fail(fmt::format("the property {} has no value", p.name));
  p.value = std::string(line.substr(i + 1));
  return p;
}

std::string_view unquoted(std::string_view v) {
  v = text::trim(v);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

// The first parameter with a matching name decides: if its value is empty the result is none,
// without looking further. The view points into this property's own string, so it must not outlive
// or survive a change of the property.
std::optional<std::string_view> IcsProperty::parameter(std::string_view want) const {
  for (const auto& p : parameters)
    if (text::equal_ascii_ci(p.name, want)) {
      if (!p.value || p.value->empty()) return std::nullopt;
      return unquoted(*p.value);
    }
  return std::nullopt;
}

const IcsProperty* IcsComponent::property(std::string_view want) const {
  for (const auto& p : properties)
    if (text::equal_ascii_ci(p.name, want)) return &p;
  return nullptr;
}

std::vector<const IcsProperty*> IcsComponent::all(std::string_view want) const {
  std::vector<const IcsProperty*> out;
  for (const auto& p : properties)
    if (text::equal_ascii_ci(p.name, want)) out.push_back(&p);
  return out;
}

Result<IcsComponent> parse_ics(std::string_view text) {
  const std::string unfolded = unfold(text);
  // The path of blocks begun but not yet ended, outermost first. Properties go to the last one;
  // `top` is filled once the outermost block closes, and after that only blank lines are accepted.
  std::vector<IcsComponent> open;
  std::optional<IcsComponent> top;
  std::size_t line_no = 0;
  std::size_t pos = 0;
  // "<=" lets a last line without a line feed be read; `pos` then becomes size + 1 and ends the
  // loop. Empty text gives one blank line and so ends in "holds no calendar".
  while (pos <= unfolded.size()) {
    auto end = unfolded.find('\n', pos);
    if (end == std::string::npos) end = unfolded.size();
    std::string_view line(unfolded.data() + pos, end - pos);
    pos = end + 1;
    // Counts lines after unfolding, so each fold further up makes the number one smaller than in
    // the raw text.
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (text::trim(line).empty()) continue;
    auto where = [&](std::string what) { return fail(fmt::format("line {}: {}", line_no, what)); };
    if (top) return where("text after the end of the calendar");
    auto read = read_line(line);
    if (!read) return where(read.error().message());
    IcsProperty prop = std::move(*read);
    if (text::equal_ascii_ci(prop.name, "BEGIN")) {
      // With a limit of 6 the sixth nested BEGIN is still accepted and the seventh fails.
      if (open.size() >= kMaxOpenBlocks) return where("the calendar is nested too deeply");
      // The name is stored in upper case, which lets the VCALENDAR check at the end compare
      // exactly even for "begin:vcalendar".
      open.push_back(IcsComponent{text::ascii_upper(text::trim(prop.value)), {}, {}});
    } else if (text::equal_ascii_ci(prop.name, "END")) {
      // Blocks must close in reverse order: after BEGIN:VCALENDAR and BEGIN:VEVENT, an
      // END:VCALENDAR is an error.
      if (open.empty() || !text::equal_ascii_ci(open.back().name, text::trim(prop.value)))
        return where(fmt::format("END:{} closes nothing open", prop.value));
      IcsComponent done = std::move(open.back());
      open.pop_back();
      if (open.empty()) top = std::move(done);
      else open.back().components.push_back(std::move(done));
    } else {
      if (open.empty()) return where("a property outside any component");
      open.back().properties.push_back(std::move(prop));
    }
  }
  if (!open.empty()) return fail(fmt::format("the component {} is not closed", open.back().name));
  if (!top) return fail("the text holds no calendar");
  if (top->name != "VCALENDAR") return fail(fmt::format("the text holds {} instead of a calendar", top->name));
  return std::move(*top);
}

std::string unescape_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept. Since each escape
    // consumes both characters in one pass, two backslashes followed by "n" give one backslash and
    // an "n", not a line feed.
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out.push_back(raw[i]);
      continue;
    }
    const char next = raw[++i];
    out.push_back(next == 'n' || next == 'N' ? '\n' : next);
  }
  return out;
}

std::optional<std::string> property_text(const IcsComponent& component, std::string_view name) {
  const IcsProperty* p = component.property(name);
  if (!p) return std::nullopt;
  return unescape_text(p->value);
}

std::variant<IcsTime, TimeFailure> read_ics_time(std::string_view value, std::optional<std::string_view> value_param,
                                                 std::optional<std::string_view> tzid_param, const Zone& local) {
  value = text::trim(value);
  // Eight characters without a "T" count as a date even when no VALUE parameter says so. Dates
  // ignore both the TZID and `local`.
  const bool is_date = (value_param && text::equal_ascii_ci(*value_param, "date")) ||
                       (value.size() == 8 && value.find('T') == std::string_view::npos);
  if (is_date) {
    auto day = read_ics_date(value);
    if (!day) return TimeFailure::unreadable;
    return IcsTime{*day, true};
  }
  // A trailing "Z" settles the zone as UTC, so a TZID beside it is not looked up.
  if (!value.empty() && value.back() == 'Z') {
    auto t = read_ics_date_time(value.substr(0, value.size() - 1));
    if (!t) return TimeFailure::unreadable;
    return IcsTime{*t, false};
  }
  auto wall = read_ics_date_time(value);
  std::optional<Zone> zone;
  if (tzid_param) {
    zone = zone_for_tzid(*tzid_param);
    // Checked before `wall`, so a value that is unreadable and also names an unknown zone is
    // reported as unknown_zone.
    if (!zone) return TimeFailure::unknown_zone;
  }
  if (!wall) return TimeFailure::unreadable;
  const Zone& in = zone ? *zone : local;
  auto instants = in.resolve(*wall);
  // No instant means the clocks jumped over this wall time. If 02:00 to 03:00 is skipped, 02:30 is
  // read as 03:30.
  if (instants.empty()) instants = in.resolve(*wall + 3600);
  if (instants.empty()) return TimeFailure::unreadable;
  return IcsTime{instants.front(), false};
}

std::variant<IcsTime, TimeFailure> ics_time_of(const IcsProperty& property, const Zone& local) {
  return read_ics_time(property.value, property.parameter("VALUE"), property.parameter("TZID"), local);
}

namespace {

constexpr std::int64_t kMaxDurationSeconds = 315'360'000;

// The digits directly before the first `unit` of `part`: 0 when the unit is
// absent, none when no digit stands before it or the number doesn't fit.
std::optional<std::int64_t> duration_component(std::string_view part, char unit) {
  const auto at = part.find(unit);
  if (at == std::string_view::npos) return 0;
  std::size_t begin = at;
  while (begin > 0 && part[begin - 1] >= '0' && part[begin - 1] <= '9') --begin;
  if (begin == at) return std::nullopt;
  std::int64_t v = 0;
  for (std::size_t i = begin; i < at; ++i) {
    // Tested before multiplying, because signed overflow is undefined and couldn't be detected
    // afterwards.
    if (v > (std::numeric_limits<std::int64_t>::max() - (part[i] - '0')) / 10) return std::nullopt;
    v = v * 10 + (part[i] - '0');
  }
  return v;
}

}  // namespace

// Splits the value at "T" and adds up the units of both halves: "P1DT2H30M" is 86,400 + 7,200 +
// 1,800 = 95,400 seconds. The value must begin with "P", so a signed one such as "-PT15M" gives
// none.
std::optional<std::int64_t> read_ics_duration(std::string_view value) {
  value = text::trim(value);
  if (value.empty() || value.front() != 'P') return std::nullopt;
  value.remove_prefix(1);
  const auto t = value.find('T');
  const std::string_view date_part = value.substr(0, t);
  // Without a "T" the time half is empty, and hours, minutes and seconds each add 0.
  const std::string_view time_part = t == std::string_view::npos ? std::string_view() : value.substr(t + 1);
  struct Unit {
    std::string_view part;
    char letter;
    std::int64_t seconds;
  };
  const Unit units[] = {{date_part, 'W', 604'800},
                        {date_part, 'D', 86'400},
                        {time_part, 'H', 3'600},
                        {time_part, 'M', 60},
                        {time_part, 'S', 1}};
  std::int64_t total = 0;
  for (const auto& u : units) {
    auto n = duration_component(u.part, u.letter);
    if (!n) return std::nullopt;
    std::int64_t product = 0;
    // A single number may be close to the 64-bit limit, so both steps are checked; a wrapped total
    // could otherwise slip under the maximum tested below.
    if (__builtin_mul_overflow(*n, u.seconds, &product) || __builtin_add_overflow(total, product, &total))
      return std::nullopt;
  }
  if (total > kMaxDurationSeconds) return std::nullopt;
  return total;
}

}  // namespace zqv::mail::calendar
