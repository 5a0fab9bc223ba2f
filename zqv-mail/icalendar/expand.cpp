/*
 * Expands a calendar text into the occurrences that touch a time window. The raw lines are first
 * checked for size and nesting, then the text is parsed, the overrides are collected, and each
 * VEVENT is expanded and filtered. A repeat rule runs on wall clock times, which an Anchor turns
 * into instants, so that an event keeps its local hour when the zone's offset changes. All events
 * of one text share a single budget of steps and time. An event whose rule is refused is left out
 * and counted in `skipped`, and the others still appear.
 */
#include "zqv-mail/icalendar/expand.hpp"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>
#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>
#include <set>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/icalendar/detail/fixed_steps.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail::calendar {
namespace {

using Clock = std::chrono::steady_clock;

// 0001-01-01T00:00:00Z to 9999-12-31T23:59:59Z: what the calendar texts can write.
constexpr std::int64_t kFirstInstant = -62'135'596'800;
constexpr std::int64_t kLastInstant = 253'402'300'799;

// None when the sum overflows or leaves the range above, so a huge DURATION can't wrap round to a
// plausible time: kLastInstant plus 1 already gives none.
std::optional<std::int64_t> add_seconds(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum) || sum < kFirstInstant || sum > kLastInstant) return std::nullopt;
  return sum;
}

// -- the shape check, on raw lines before anything is parsed

constexpr std::size_t kMaxEvents = 200;
constexpr std::size_t kMaxRules = 10;

// Returns the message for a text to refuse, or none when it may be parsed. Only the start of each
// line is looked at, so the cost stays one pass whatever the text holds.
std::optional<std::string> shape_error(std::string_view text) {
  std::vector<bool> open;  // per open block: is it a VEVENT
  std::size_t events = 0;
  std::size_t rules = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // Lines may end in CRLF or in a bare LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Twelve characters are just enough for "BEGIN:VEVENT", the longest prefix compared below.
    std::array<char, 12> head{};
    const std::size_t n = std::min(line.size(), head.size());
    for (std::size_t i = 0; i < n; ++i) {
      const char c = line[i];
      head[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const std::string_view h(head.data(), n);
    if (h.starts_with("BEGIN:")) {
      if (open.size() >= kMaxOpenBlocks) return "the calendar is nested too deeply";
      const bool vevent = h.starts_with("BEGIN:VEVENT");
      if (vevent && ++events > kMaxEvents) return "the calendar holds too many events in one file";
      open.push_back(vevent);
    } else if (h.starts_with("END:")) {
      // An END closes the innermost block whatever name it bears, and one with nothing open is
      // ignored.
      if (!open.empty()) open.pop_back();
    } else if ((h.starts_with("RRULE:") || h.starts_with("RRULE;")) && !open.empty() && open.back()) {
      if (++rules > kMaxRules) return "the calendar holds too many repeating events in one file";
    }
  }
  return std::nullopt;
}

// -- the rule's parts: "NAME=value" pieces of the raw value, first of each name

std::optional<std::string_view> rule_part(std::string_view rule, std::string_view name) {
  // The result is a view into `rule` itself; rule_on_wall_clock relies on that to find the value's
  // place.
  std::size_t pos = 0;
  while (pos <= rule.size()) {
    auto end = rule.find(';', pos);
    if (end == std::string_view::npos) end = rule.size();
    const std::string_view part = rule.substr(pos, end - pos);
    // The "=" must follow the name at once, so that asking for BYMONTH doesn't find BYMONTHDAY.
    if (part.size() > name.size() && part.starts_with(name) && part[name.size()] == '=')
      return part.substr(name.size() + 1);
    pos = end + 1;
  }
  return std::nullopt;
}

// Hands over each trimmed item of a comma-separated list until `f` returns false. An empty list
// still gives one empty item, as does a gap between two commas, so `f` has to cope with empty
// text.
template <class F>
void for_each_item(std::string_view list, F&& f) {
  std::size_t pos = 0;
  while (pos <= list.size()) {
    auto end = list.find(',', pos);
    if (end == std::string_view::npos) end = list.size();
    if (!f(text::trim(list.substr(pos, end - pos)))) return;
    pos = end + 1;
  }
}

std::optional<std::int64_t> read_signed(std::string_view s, bool allow_plus) {
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || (allow_plus && s.front() == '+'))) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  // Eighteen digits always fit in 64 bits, so the sum below needs no overflow check.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return negative ? -v : v;
}

// A rule whose BYMONTHDAY no month of its BYMONTH can hold never gives a date.
bool passes_day_check(std::string_view rule) {
  // BYMONTHDAY=30 with BYMONTH=2 fails, while BYMONTH=2,4 passes because April has 30 days.
  // February counts as 29 days, so a rule for leap days passes.
  const auto days = rule_part(rule, "BYMONTHDAY");
  if (!days) return true;
  std::vector<unsigned> months;
  if (const auto by_month = rule_part(rule, "BYMONTH")) {
    for_each_item(*by_month, [&](std::string_view item) {
      auto m = read_signed(item, false);
      if (!m || *m < 0) return false;
      months.push_back(static_cast<unsigned>(*m));
      return true;
    });
  } else {
    for (unsigned m = 1; m <= 12; ++m) months.push_back(m);
  }
  auto length = [](unsigned month) {
    return month == 2 ? 29 : (month == 4 || month == 6 || month == 9 || month == 11) ? 30 : 31;
  };
  bool passes = false;
  for_each_item(*days, [&](std::string_view item) {
    auto d = read_signed(item, true);
    if (!d) return true;
    // A day counted from the month's end passes without a look at the months.
    if (*d < 0) passes = true;
    for (unsigned m : months)
      if (*d > 0 && *d <= length(m)) passes = true;
    // One day that fits is enough, so the walk over the list stops there.
    return !passes;
  });
  return passes;
}

// A COUNT up to this size passes the reach check however far the window is, since the rule ends by
// itself.
constexpr std::int64_t kCountSparesReach = 100'000;
// The most steps a rule may need from its start to the window: 200,000 minutes is about 139 days,
// 200,000 days about 547 years.
constexpr std::int64_t kMaxReachSteps = 200'000;

// Whether a rule can get from its start to the window in few enough steps.
bool passes_reach_check(std::string_view rule, std::int64_t start, std::int64_t lower) {
  if (const auto count = rule_part(rule, "COUNT")) {
    std::string_view c = *count;
    if (c.starts_with('+')) c.remove_prefix(1);
    auto n = read_signed(c, false);
    if (n && *n >= 0 && *n <= kCountSparesReach) return true;
  }
  const auto freq = rule_part(rule, "FREQ");
  // A rule with no FREQ, or with one not in the table, is refused before the engine sees it.
  if (!freq) return false;
  // Seconds per step, with a month taken as 30 days and a year as 365, since only a rough number
  // of steps is needed.
  static constexpr std::array<std::pair<std::string_view, std::int64_t>, 7> kSteps{{
      {"SECONDLY", 1},
      {"MINUTELY", 60},
      {"HOURLY", 3'600},
      {"DAILY", 86'400},
      {"WEEKLY", 604'800},
      {"MONTHLY", 2'592'000},
      {"YEARLY", 31'536'000},
  }};
  const std::string upper = text::ascii_upper(*freq);
  std::int64_t step = 0;
  for (const auto& [name, seconds] : kSteps)
    if (upper == name) step = seconds;
  if (step == 0) return false;
  if (const auto interval = rule_part(rule, "INTERVAL")) {
    auto n = read_signed(*interval, false);
    // A product too large for 64 bits is held at INT64_MAX, which makes the number of steps below
    // zero or one. An INTERVAL that doesn't read, or is below 1, leaves the step as it is.
    if (n && *n >= 1) step = *n > (INT64_MAX / step) ? INT64_MAX : step * *n;
  }
  // A start at or after the lower bound has no distance to cover.
  const std::int64_t span = lower > start ? lower - start : 0;
  return span / step <= kMaxReachSteps;
}

// -- wall clock <-> libical times; a wall time is seconds since 1970-01-01T00:00 of that clock

icaltimetype to_ical(std::int64_t wall) {
  // Rounds down, not toward zero, so that times before 1970 get the right day: wall -1 is day -1
  // with 86,399 seconds in it, which is 23:59:59 on 1969-12-31.
  const auto days = date::floor<date::days>(date::sys_seconds{std::chrono::seconds{wall}});
  const date::year_month_day ymd{days};
  const std::int64_t in_day = wall - days.time_since_epoch().count() * 86'400;
  icaltimetype t = icaltime_null_time();
  t.year = int(ymd.year());
  t.month = int(unsigned(ymd.month()));
  t.day = int(unsigned(ymd.day()));
  t.hour = int(in_day / 3600);
  t.minute = int(in_day / 60 % 60);
  t.second = int(in_day % 60);
  // No zone makes it a floating time, so libical shifts nothing and the Anchor alone does the zone
  // work.
  t.zone = nullptr;
  return t;
}

std::optional<std::int64_t> from_ical(const icaltimetype& t) {
  return civil_seconds(t.year, unsigned(t.month), unsigned(t.day), unsigned(t.hour), unsigned(t.minute),
                       unsigned(t.second));
}

// How a rule's wall times become instants: all-day and UTC starts are their
// own clock; zoned and floating ones resolve as read_ics_time does.
struct Anchor {
  std::int64_t wall = 0;
  bool is_date = false;
  const Zone* zone = nullptr;  // none: the wall clock is UTC

  std::optional<std::int64_t> instant(std::int64_t w) const {
    if (!zone) return w;
    auto at = zone->resolve(w);
    // A wall time the zone leaves out, as when clocks go forward, is looked up again an hour
    // later: a missing 02:30 becomes 03:30. When a wall time has several instants, the first one
    // is taken.
    if (at.empty()) at = zone->resolve(w + 3600);
    if (at.empty()) return std::nullopt;
    return at.front();
  }
  // The wall time of an instant on this clock.
  std::int64_t wall_of(std::int64_t instant) const {
    if (!zone) return instant;
    try {
      const auto* tz = date::locate_zone(zone->name());
      const auto local = tz->to_local(date::sys_seconds{std::chrono::seconds{instant}});
      return local.time_since_epoch().count();
    } catch (const std::exception&) {
      // If the time zone database doesn't know the name, the instant stands in for the wall time.
      return instant;
    }
  }
};

// The rule runs on floating date-times from end to end: a UTC UNTIL is
// moved onto the anchor's wall clock, and a date UNTIL becomes a time of that
// day. Dates themselves run as midnights, since libical's iterator repeats a
// date value's first day forever under some rules.
std::string rule_on_wall_clock(std::string_view rule, const Anchor& anchor) {
  const auto until = rule_part(rule, "UNTIL");
  if (!until) return std::string(rule);
  std::string value;
  // The time is read without its Z and then moved: with an anchor at UTC+1, 20240301T120000Z
  // becomes 20240301T130000.
  if (until->ends_with('Z')) {
    if (auto t = read_ics_date_time(until->substr(0, until->size() - 1)))
      value = date::format("%Y%m%dT%H%M%S", date::sys_seconds{std::chrono::seconds{anchor.wall_of(*t)}});
  } else if (until->size() == 8) {
    // For a timed event 20240301 becomes 20240301T235959, so every start on that day still counts.
    // An all-day event runs on midnights, so midnight is enough.
    value = std::string(*until) + (anchor.is_date ? "T000000" : "T235959");
  }
  // An UNTIL that has neither form, or doesn't read, stays as it was.
  if (value.empty()) return std::string(rule);
  const auto at = static_cast<std::size_t>(until->data() - rule.data());
  std::string out(rule);
  out.replace(at, until->size(), value);
  return out;
}

// Whether a start lies after the rule's UNTIL (read like the start's own time).
bool after_until(std::string_view rule, const IcsTime& start, std::optional<std::string_view> tzid, const Zone& local) {
  const auto until = rule_part(rule, "UNTIL");
  if (!until) return false;
  // A UTC UNTIL carries its own clock, so the start's TZID is passed only for the other forms.
  const auto read = read_ics_time(*until, std::nullopt, until->ends_with('Z') ? std::nullopt : tzid, local);
  const auto* t = std::get_if<IcsTime>(&read);
  // An UNTIL that doesn't read puts no start after it.
  if (!t) return false;
  // A date UNTIL takes in its whole day.
  return start.instant > (t->all_day && !start.all_day ? t->instant + 86'399 : t->instant);
}

// `listed` means the rule ended or passed the window, `cut` that it gave more starts than the cap,
// `refused` that it couldn't be read or ran out of budget. After `refused` the list may be half
// filled and must not be used.
enum class RuleOutcome { listed, cut, refused };

// What is left for all the rules of one text together. Once the steps are used up, later rules are
// refused at their first step, while events without a rule still expand.
struct Work {
  std::uint64_t steps_left;
  Clock::time_point deadline;
};

// Owns a libical iterator and frees it once, which is why copying is ruled out. The pointer may be
// null when libical refused to make one, so check get() before use.
class Iterator {
 public:
  explicit Iterator(icalrecur_iterator* it) : it_(it) {}
  ~Iterator() {
    if (it_) icalrecur_iterator_free(it_);
  }
  Iterator(const Iterator&) = delete;
  Iterator& operator=(const Iterator&) = delete;
  icalrecur_iterator* get() const { return it_; }

 private:
  icalrecur_iterator* it_;
};

// A rule's wall times in order: stepped here when the rule moves by one
// fixed step, else asked of libical's iterator.
class RuleWalls {
 public:
  // `wall` is the only outcome for which next() sets its argument.
  enum class Got { wall, skipped, end };

  // None when libical can't iterate the rule.
  static std::optional<RuleWalls> start(const icalrecurrencetype& recur, std::int64_t start_wall) {
    RuleWalls walls;
    walls.fixed_ = FixedSteps::of(recur, start_wall);
    if (!walls.fixed_) {
      // Kept behind a pointer because Iterator can be neither copied nor moved, while RuleWalls
      // has to move into the optional it is returned in.
      walls.iterator_ = std::make_unique<Iterator>(icalrecur_iterator_new(recur, to_ical(start_wall)));
      if (!walls.iterator_->get()) return std::nullopt;
    }
    return walls;
  }

  // The next wall time in `wall`; `skipped` for a time of the iterator's
  // that no clock has.
  Got next(std::int64_t& wall) {
    if (fixed_) {
      const auto stepped = fixed_->next();
      if (!stepped) return Got::end;
      wall = *stepped;
      return Got::wall;
    }
    const icaltimetype next = icalrecur_iterator_next(iterator_->get());
    if (icaltime_is_null_time(next)) return Got::end;
    const auto read = from_ical(next);
    if (!read) return Got::skipped;
    wall = *read;
    return Got::wall;
  }

 private:
  std::optional<FixedSteps> fixed_;
  std::unique_ptr<Iterator> iterator_;
};

// The rule's starts in [lower, to] without the excluded instants, at most
// one more than the cap so the caller knows the cap cut them.
RuleOutcome rule_starts(std::string_view rule, const Anchor& anchor, std::int64_t lower, std::int64_t to,
                        const std::set<std::int64_t>& excluded, Work& work, std::vector<std::int64_t>& out) {
  const std::string on_wall = rule_on_wall_clock(rule, anchor);
  // libical keeps its last error until it is cleared, so without this an earlier failure would
  // make the test below refuse a good rule.
  icalerror_clear_errno();
  icalrecurrencetype recur = icalrecurrencetype_from_string(on_wall.c_str());
  if (recur.freq == ICAL_NO_RECURRENCE || icalerrno != ICAL_NO_ERROR) return RuleOutcome::refused;
  std::optional<RuleWalls> walls = RuleWalls::start(recur, anchor.wall);
  if (!walls) return RuleOutcome::refused;
  // Wall times run in order; a zone's shift moves an instant by at most a day.
  const std::int64_t stop_wall = anchor.wall_of(to) + 86'400;
  while (true) {
    // Each step costs the same, also for times before the window and for excluded ones, so a rule
    // that yields nothing still comes to an end.
    if (work.steps_left == 0) return RuleOutcome::refused;
    --work.steps_left;
    // The clock is read only when the steps left are a multiple of 256: from 1000 steps, first at
    // 768.
    if ((work.steps_left & 0xff) == 0 && Clock::now() > work.deadline) return RuleOutcome::refused;
    std::int64_t wall = 0;
    const RuleWalls::Got got = walls->next(wall);
    if (got == RuleWalls::Got::end) return RuleOutcome::listed;
    if (got == RuleWalls::Got::skipped) continue;
    // The end is judged by wall time, with its day of margin, because the order is promised for
    // wall times only. An instant past `to` is just passed over below.
    if (wall > stop_wall) return RuleOutcome::listed;
    const auto instant = anchor.instant(wall);
    if (!instant || *instant < lower || *instant > to || excluded.count(*instant)) continue;
    out.push_back(*instant);
    if (out.size() > kMaxStartsPerRule) return RuleOutcome::cut;
  }
}

// The items of every property of that name that read, as instants.
std::vector<std::int64_t> time_items(const IcsComponent& event, std::string_view name, const Zone& local) {
  std::vector<std::int64_t> out;
  for (const IcsProperty* p : event.all(name)) {
    const auto value_param = p->parameter("VALUE");
    const auto tzid = p->parameter("TZID");
    for_each_item(p->value, [&](std::string_view item) {
      auto t = read_ics_time(item, value_param, tzid, local);
      // Items are kept as instants, so an EXDATE written in UTC also removes a start written in a
      // named zone.
      if (const auto* ok = std::get_if<IcsTime>(&t)) out.push_back(ok->instant);
      return true;
    });
  }
  return out;
}

// One occurrence, by UID and original start, that another VEVENT of the same text replaces.
struct Override {
  std::string uid;
  std::int64_t recurrence;
};

// The state shared while one text is expanded. The overrides must be complete before the first
// call of event(), which reads them and adds to `result`.
struct Expander {
  std::int64_t from;
  std::int64_t to;
  const Zone& local;
  Work work;
  std::vector<Override> overrides;
  Expanded result;

  void event(const IcsComponent& ev);
  std::optional<std::vector<std::int64_t>> starts(const IcsComponent& ev, const IcsProperty& dtstart, IcsTime start,
                                                  std::int64_t duration);
};

// Gives the event's starts, or none when its rule must be refused, which event() counts as
// skipped. With a rule the starts are sorted, limited to the window and capped. Without one they
// are not cut to the window, so event() has to check each of them anyway.
std::optional<std::vector<std::int64_t>> Expander::starts(const IcsComponent& ev, const IcsProperty& dtstart,
                                                          IcsTime start, std::int64_t duration) {
  const IcsProperty* rrule = ev.property("RRULE");
  if (!rrule) {
    std::vector<std::int64_t> list{start.instant};
    // A single event ends here, so its EXDATE lines are read only when there is an RDATE too.
    if (!ev.property("RDATE")) return list;
    for (auto t : time_items(ev, "RDATE", local)) list.push_back(t);
    const auto ex = time_items(ev, "EXDATE", local);
    const std::set<std::int64_t> excluded(ex.begin(), ex.end());
    std::erase_if(list, [&](std::int64_t t) { return excluded.count(t) > 0; });
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
  }
  const std::string_view rule = rrule->value;
  // The window opens earlier by the event's length, so that an occurrence already running at
  // `from` is found: for a two-hour event and a window from 10:00, a start at 09:00 counts because
  // the bound is 08:00.
  auto lower = add_seconds(from, -duration);
  const std::int64_t low = lower ? *lower : from;
  // Both checks are plain arithmetic on the rule's text and come before the engine, where a
  // hopeless rule would use up the shared budget.
  if (!passes_day_check(rule) || !passes_reach_check(rule, start.instant, low)) return std::nullopt;
  // Every zone the engine's lines name must be known.
  for (std::string_view name : {"DTSTART", "EXDATE", "RDATE"})
    for (const IcsProperty* p : ev.all(name))
      if (!recurrence_line(*p)) return std::nullopt;

  Anchor anchor;
  anchor.is_date = start.all_day;
  const std::string_view value = text::trim(dtstart.value);
  // Declared out here because the anchor points into it until rule_starts has returned.
  std::optional<Zone> zone;
  if (start.all_day || value.ends_with('Z')) {
    anchor.wall = start.instant;
  } else {
    const auto tzid = dtstart.parameter("TZID");
    zone = tzid ? zone_for_tzid(*tzid) : std::optional<Zone>(local);
    // Only the digits are read, without a zone. A 09:00 start in Europe/Berlin thus runs as 09:00
    // throughout and becomes 08:00 UTC in winter and 07:00 UTC in summer.
    const auto wall = read_ics_date_time(value);
    if (!zone || !wall) return std::nullopt;
    anchor.wall = *wall;
    anchor.zone = &*zone;
  }
  const auto ex = time_items(ev, "EXDATE", local);
  const std::set<std::int64_t> excluded(ex.begin(), ex.end());
  std::vector<std::int64_t> list;
  const RuleOutcome outcome = rule_starts(rule, anchor, low, to, excluded, work, list);
  // A refused rule drops the whole event, its DTSTART and RDATE times included, so that no partial
  // list passes for a full one.
  if (outcome == RuleOutcome::refused) return std::nullopt;
  for (auto t : time_items(ev, "RDATE", local))
    if (t >= low && t <= to && !excluded.count(t)) list.push_back(t);
  // DTSTART is an occurrence also when the rule itself wouldn't give it,
  // unless it lies after the rule's UNTIL.
  if (start.instant >= low && start.instant <= to && !excluded.count(start.instant) &&
      !after_until(rule, start, dtstart.parameter("TZID"), local))
    list.push_back(start.instant);
  // The rule, the RDATE lines and DTSTART can all give the same instant. Sorting brings equal ones
  // together for unique, and makes the cap below keep the earliest starts.
  std::sort(list.begin(), list.end());
  list.erase(std::unique(list.begin(), list.end()), list.end());
  if (list.size() > kMaxStartsPerRule) {
    list.resize(kMaxStartsPerRule);
    ++result.skipped;
  }
  return list;
}

// Adds one VEVENT's occurrences to the result. An event without a readable start, end or UID is
// dropped in silence, but an unknown zone, a refused rule or a reached cap raises `skipped`.
void Expander::event(const IcsComponent& ev) {
  const IcsProperty* dtstart = ev.property("DTSTART");
  if (!dtstart) return;
  const auto read_start = ics_time_of(*dtstart, local);
  if (std::holds_alternative<TimeFailure>(read_start)) {
    if (std::get<TimeFailure>(read_start) == TimeFailure::unknown_zone) ++result.skipped;
    return;
  }
  const IcsTime start = std::get<IcsTime>(read_start);
  std::int64_t end = 0;
  // DTEND wins when both it and DURATION are present.
  if (const IcsProperty* dtend = ev.property("DTEND")) {
    const auto read_end = ics_time_of(*dtend, local);
    if (std::holds_alternative<TimeFailure>(read_end)) {
      if (std::get<TimeFailure>(read_end) == TimeFailure::unknown_zone) ++result.skipped;
      return;
    }
    end = std::get<IcsTime>(read_end).instant;
  } else if (const IcsProperty* duration = ev.property("DURATION")) {
    const auto seconds = read_ics_duration(duration->value);
    if (!seconds) return;
    const auto sum = add_seconds(start.instant, *seconds);
    if (!sum) return;
    end = *sum;
  } else {
    // With neither, an all-day event lasts one day and a timed one has no length.
    end = start.all_day ? start.instant + 86'400 : start.instant;
  }
  const auto uid = property_text(ev, "UID");
  if (!uid) return;
  std::string title = property_text(ev, "SUMMARY").value_or("");
  std::optional<std::string> location = property_text(ev, "LOCATION");
  if (location && text::trim(*location).empty()) location.reset();
  // A cancelled override adds nothing itself but is already in `overrides`, so the occurrence it
  // names disappears from the series.
  if (const auto status = property_text(ev, "STATUS"); status && text::equal_ascii_ci(*status, "CANCELLED")) return;
  const std::int64_t duration = end - start.instant;

  const auto list = starts(ev, *dtstart, start, duration);
  if (!list) {
    ++result.skipped;
    return;
  }
  const bool is_override = ev.property("RECURRENCE-ID") != nullptr;
  for (const std::int64_t s : *list) {
    // This cap covers all events of the text together, unlike the one on each rule's starts.
    if (result.events.size() >= kMaxEventsPerObject) {
      ++result.skipped;
      return;
    }
    const auto e = add_seconds(s, duration);
    if (!e) continue;
    // Both ends of the window are included: an occurrence that ends exactly at `from` or starts
    // exactly at `to` is kept.
    if (*e < from || s > to) continue;
    // An override isn't tested against the list, or it would hide itself when its time is
    // unchanged. If a weekly event's 8 March is moved to 9 March, the series leaves out the 8th
    // and the override adds the 9th.
    if (!is_override && std::any_of(overrides.begin(), overrides.end(),
                                    [&](const Override& o) { return o.uid == *uid && o.recurrence == s; }))
      continue;
    result.events.push_back(ExpandedEvent{*uid, title, location, s, *e, start.all_day});
  }
}

}  // namespace

// Writes a property back as one line, with its TZID replaced by the name of the zone it resolves
// to. None when the TZID has no value or no known zone; starts() uses only that answer, as its
// zone check.
std::optional<std::string> recurrence_line(const IcsProperty& property) {
  std::string line = text::ascii_upper(property.name);
  for (const auto& p : property.parameters) {
    if (text::equal_ascii_ci(p.name, "TZID")) {
      auto zone = p.value ? zone_for_tzid(*p.value) : std::nullopt;
      if (!zone) return std::nullopt;
      line += ";TZID=" + zone->name();
      continue;
    }
    line += ";" + p.name + "=" + p.value.value_or("");
  }
  line += ":" + property.value;
  return line;
}

// False also for a text that fails the shape check or doesn't parse, because expand_events returns
// its error before any rule runs. True as soon as one VEVENT has an RRULE, even one the later
// checks refuse.
bool uses_rule_engine(std::string_view text) {
  if (shape_error(text)) return false;
  auto parsed = parse_ics(text);
  if (!parsed) return false;
  return std::any_of(parsed->components.begin(), parsed->components.end(),
                     [](const IcsComponent& c) { return c.name == "VEVENT" && c.property("RRULE") != nullptr; });
}

std::variant<std::string, Expanded> expand_events(std::string_view text, std::int64_t from, std::int64_t to,
                                                  const Zone& local, ExpandBudget budget) {
  if (auto problem = shape_error(text)) return std::move(*problem);
  auto parsed = parse_ics(text);
  if (!parsed) return parsed.error().message();

  // The deadline counts from here, after parsing, and holds for all the events together.
  Expander x{from, to, local, Work{budget.steps, Clock::now() + budget.time}, {}, {}};
  std::vector<const IcsComponent*> events;
  for (const auto& c : parsed->components)
    if (c.name == "VEVENT") events.push_back(&c);
  // A pass of its own, because an override may stand before or after the series it changes.
  for (const IcsComponent* ev : events) {
    const IcsProperty* rid = ev->property("RECURRENCE-ID");
    const auto uid = property_text(*ev, "UID");
    if (!rid || !uid) continue;
    const auto t = ics_time_of(*rid, local);
    if (const auto* ok = std::get_if<IcsTime>(&t)) x.overrides.push_back(Override{*uid, ok->instant});
  }
  for (const IcsComponent* ev : events) x.event(*ev);
  // Stable, so occurrences with the same start keep the order in which their events stand in the
  // text.
  std::stable_sort(x.result.events.begin(), x.result.events.end(),
                   [](const ExpandedEvent& a, const ExpandedEvent& b) { return a.start < b.start; });
  return std::move(x.result);
}

}  // namespace zqv::mail::calendar
