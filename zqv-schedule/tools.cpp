/*
 * Implements the agent-facing tools that schedule, list and cancel reminders, checks and repeating
 * tasks for one conversation. turn_of_call finds the conversation and turn in the call's metadata,
 * call_followup_tool picks the handler by name, and tool_call_result packs the reply for the
 * protocol. The handlers read loosely typed JSON arguments, turn times into instants through the
 * context's zone, and work on the stored document through the operations layer. Mistakes in the
 * arguments come back as error replies worded so that the agent can correct itself or ask the
 * person. The handlers dereference the conversation id, so they must be reached through
 * call_followup_tool, which checks it.
 */
#include "zqv-schedule/detail/tools.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-schedule/detail/json_args.hpp"
#include "zqv-schedule/detail/operations.hpp"
#include "zqv-schedule/detail/texts.hpp"
#include "zqv-schedule/planning.hpp"

namespace zqv::schedule {
namespace {

using json::Value;

// Least distance into the future, 30 seconds, that a time given as `at` must have.
constexpr std::int64_t kEarliestMs = 30000;
// Seven days in milliseconds. It has to agree with the 10080 minute limit on minutes_from_now:
// 10080 * 60000 = 604800000.
constexpr std::int64_t kWeekMs = 604800000;
constexpr std::size_t kNoteChars = 500;

// Sent to the agent as the tool's description, so the wording steers its behaviour. Argument
// names, repeat words and time formats mentioned here have to stay in step with the input schema
// and with what the handlers parse.
constexpr std::string_view kScheduleDescription =
    "Set a reminder or a check for later in this conversation. Never guess when: if the person didn't say when, ask "
    "them and do not call this tool. Use kind \"remind\" when the person wants to be told something later (remind "
    "me, ping me, alert me, tell me). Use kind \"check\" when they want you to look into something, find out, or do "
    "something later (check on, look at, see whether, follow up, monitor): you will come back to this conversation "
    "then and do it, so write the note as what to do. If it isn't clear which they want, ask. Give "
    "minutes_from_now, or at (their own local date and time, 24-hour, like 2026-10-19 15:30). For something that "
    "should happen again and again (every hour, every day, every weekday, every week) give repeat instead, with time "
    "(24-hour, like 08:00) and, for weekly, day (like monday): it is then added to the person's Schedule, and each "
    "time starts a new conversation. Schedule it right away: don't look at files or start the task now, just put "
    "what to do each time in note, in the person's words. Afterwards tell the person the exact time this tool "
    "replies with; do not work the time out yourself.";

// Builds one property of a JSON schema. The description and the enum are left out entirely when
// not given.
Value prop(const char* type, std::optional<const char*> description, std::vector<const char*> values = {}) {
  Value p = {{"type", type}};
  if (description) p["description"] = *description;
  if (!values.empty()) p["enum"] = values;
  return p;
}

// Gives an empty string both when string_member finds nothing and when the value is blank, so
// callers need only one emptiness test.
std::string trimmed_arg(const Value& arguments, const char* name) {
  return std::string(text::trim(string_member(arguments, name).value_or("")));
}

// Reads an unsigned 32-bit number made up wholly of digits, apart from surrounding space and one
// leading plus. "+7" gives 7; "", "-1" and "7h" give nothing.
std::optional<unsigned> small_number(std::string_view s) {
  s = text::trim(s);
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + unsigned(c - '0');
    // Checked after each digit, so n is at most 32 bits wide before the next multiplication and
    // the 64-bit value can't wrap. 4294967296 is refused.
    if (n > 0xFFFFFFFFu) return std::nullopt;
  }
  return unsigned(n);
}

// "8", "8:05", "08:00": hour and minute.
std::optional<std::pair<unsigned, unsigned>> time_of_day_arg(std::string_view s) {
  // With no colon, substr(0, npos) takes the whole text as the hour and the minute becomes 0. "8:"
  // is refused because the part after the colon is empty, and "8:05:30" because that part then
  // contains a colon.
  const std::size_t colon = s.find(':');
  const auto hour = small_number(s.substr(0, colon));
  const auto minute = colon == std::string_view::npos ? std::optional<unsigned>(0) : small_number(s.substr(colon + 1));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return std::pair{*hour, *minute};
}

// Accepts a JSON number or a string holding one, since agents may quote numbers. Nothing is
// returned for text that isn't wholly a number, such as "10 min", and the caller then goes on to
// `at` as if minutes had not been given.
std::optional<double> minutes_arg(const Value& arguments) {
  const Value* v = member(arguments, "minutes_from_now");
  if (v == nullptr) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (!v->is_string()) return std::nullopt;
  const std::string s(text::trim(v->get_ref<const std::string&>()));
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod also reads "nan" and "inf", which is why the caller tests isfinite before using the
  // result.
  const double m = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return std::nullopt;
  return m;
}

const char* followup_kind_text(FollowupKind k) { return k == FollowupKind::remind ? "remind" : "check"; }
const char* task_kind_text(TaskKind k) { return k == TaskKind::remind ? "remind" : "run"; }

bool same_repeat(const Repeat& a, const Repeat& b) { return a == b; }

FollowupReply save_error(const Error& error) {
  return FollowupReply::error("I couldn't save that: " + error.full_text());
}

// Shared by a newly saved task and one that already existed; only the leading word and the access
// sentence differ. The first time is worked out again from the task's stored schedule, so the
// reply describes what is in the store and not what was asked for.
FollowupReply task_reply(const ToolContext& ctx, const Task& task, std::string_view word, std::string_view access) {
  const auto next = next_occurrence(*ctx.zone, task.schedule, ctx.now);
  const std::string when = next ? when_text(*ctx.zone, *next, ctx.now) : "never";
  const std::string repeat = repeat_text(*ctx.zone, task.schedule);
  std::string text = std::string(word) + " a repeating " + (task.kind == TaskKind::remind ? "reminder" : "task") +
                     ": " + repeat + ". The first time is " + when + ". It is on the person's Schedule" +
                     (task.kind == TaskKind::remind ? "" : ", and each time starts a new conversation") + ".";
  if (!access.empty()) text += " " + std::string(access);
  Value structured = {
      {"taskId", task.id}, {"kind", task_kind_text(task.kind)}, {"note", task.prompt}, {"repeat", repeat}};
  return {std::move(text), std::move(structured), false};
}

// The person's answer to running an agent-made task with their usual permissions.
bool person_allows_defaults(mcp::Asker& asker, std::string_view note, std::string_view repeat) {
  // The requested schema has no properties, so the person only accepts or declines and fills
  // nothing in.
  const Value params = {
      {"message", "The agent wants to add a repeating task to your Schedule, " + std::string(repeat) + ": " +
                      std::string(note) +
                      "\nMay it run with your usual permissions for scheduled tasks? If not, it runs with files, "
                      "going online, apps and mail switched off; you can change that on the Schedule page."},
      {"requestedSchema", {{"type", "object"}, {"properties", Value::object()}}}};
  const std::optional<Value> answer = asker.ask(params);
  // Only an explicit "accept" counts as yes. No answer, an answer that isn't an object, a missing
  // action or any other word means the task gets the reduced permissions.
  return answer && answer->is_object() && answer->value("action", "") == "accept";
}

// Works in a fixed order: repeat pattern, first time, duplicate check, question to the person,
// save. Everything that can be refused from the arguments alone is refused before the person is
// asked anything.
FollowupReply schedule_repeating(const ToolContext& ctx, const CallTurn& turn, FollowupKind kind,
                                 const std::string& note, const std::string& word, const Value& arguments,
                                 mcp::Asker& asker) {
  Repeat repeat;
  if (word == "hourly") repeat = Hourly{1};
  else if (word == "daily") repeat = Daily{};
  else if (word == "weekday" || word == "weekdays") repeat = Weekdays{};
  else if (word == "weekly") repeat = Weekly{};
  else return FollowupReply::error("repeat must be hourly, daily, weekdays or weekly, not \"" + word + "\".");

  // The first occurrence as an instant. An explicit `at` wins; otherwise hourly starts at the next
  // full hour, and the other patterns need a time of day. Unlike a one-off, `at` has no one-week
  // limit here.
  std::int64_t first = 0;
  if (const std::string at = trimmed_arg(arguments, "at"); !at.empty()) {
    const auto t = parse_at_time(*ctx.zone, at);
    if (!t)
      return FollowupReply::error(
          "I couldn't read that time. Use the person's local date and time like 2026-10-19 15:30.");
    if (*t < ctx.now + kEarliestMs)
      return FollowupReply::error(
          "That time has already passed. Ask the person what time they mean, or give time and the first one is the "
          "next.");
    first = *t;
  } else if (std::holds_alternative<Hourly>(repeat)) {
    // Rounds down in local time and not on the instant, so that the hours line up with the
    // person's clock even where the zone's offset includes a half hour. At 14:20 local time this
    // finds 14:00, and the first occurrence is 15:00.
    const auto local = ctx.zone->to_local(ctx.now);
    const auto hour_start = local ? ctx.zone->local_to_ms({local->ms - local->ms % kHourMs}) : std::nullopt;
    if (!local || !hour_start) return FollowupReply::error("I couldn't read the time.");
    first = *hour_start + kHourMs;
  } else {
    const auto hm = time_of_day_arg(trimmed_arg(arguments, "time"));
    if (!hm)
      return FollowupReply::error("Say what time of day: give time, like 08:00. If the person didn't say, ask them.");
    // Weekly starts with no days and is filled in through the pointer, so `repeat` itself changes
    // before it is copied into the pattern below. With `at`, this branch is skipped and days stays
    // empty; repeat_text then names the weekday of the start.
    if (auto* weekly = std::get_if<Weekly>(&repeat)) {
      const auto day = weekday_from_word(string_member(arguments, "day").value_or(""));
      if (!day)
        return FollowupReply::error(
            "Say which day of the week: give day, like monday. If the person didn't say, ask them.");
      weekly->days = {Day(*day)};
    }
    // A throwaway schedule that carries the time of day and the repeat. Its date is merely one
    // well in the past, so that next_occurrence can search forward from the present. The search
    // begins 30 seconds from now, the same margin that `at` must meet.
    const Schedule pattern{fmt::format("2020-01-01T{:02}:{:02}", hm->first, hm->second), repeat};
    const auto next = next_occurrence(*ctx.zone, pattern, ctx.now + kEarliestMs);
    if (!next) return FollowupReply::error("I couldn't work out the first time.");
    first = *next;
  }
  // The start is stored as local wall-clock text to the minute, so seconds are dropped: an `at` of
  // 08:00:45 is saved as 08:00. The duplicate check compares this same text.
  const auto first_local = ctx.zone->to_local(first);
  const auto start = first_local ? format_local_minute(*first_local) : std::nullopt;
  if (!start) return FollowupReply::error("I couldn't read the time.");

  const TaskKind task_kind = kind == FollowupKind::remind ? TaskKind::remind : TaskKind::run;
  const Schedule schedule{*start, repeat};
  // A repeated call with the same conversation, kind, note, start and pattern returns the existing
  // task. This has to come before the question below, or a retry would ask the person again and
  // save a second copy.
  const Doc doc = load_followups(ctx.store);
  for (const Task& t : doc.tasks) {
    if (t.made_in == turn.thread && t.kind == task_kind && t.prompt == note && t.schedule.start == *start &&
        same_repeat(t.schedule.repeat, repeat))
      return task_reply(ctx, t, "Already scheduled", "");
  }

  TaskInput input;
  input.name = task_name_from_note(note);
  input.prompt = note;
  input.kind = task_kind;
  input.schedule = schedule;
  input.made_in = turn.thread;
  // Declining doesn't stop the task from being saved; it is saved with least_privilege instead.
  // When the person accepts, permissions keeps the default of TaskInput.
  const bool usual = person_allows_defaults(asker, note, repeat_text(*ctx.zone, schedule));
  if (!usual) input.permissions = least_privilege();
  auto saved = save_task(ctx.store, *ctx.zone, std::move(input), ctx.now);
  if (!saved) {
    // These two codes get replies that tell the agent what to do next; other failures pass on the
    // general error text.
    const auto code = schedule_error_code(saved.error());
    if (code == kNoPrompt) return FollowupReply::error("A repeating task needs a note saying what to do.");
    if (code == kTooMany)
      return FollowupReply::error(
          "There are already 100 tasks on the person's calendar. Ask them which to remove first.");
    return FollowupReply::error("I couldn't save that: " + schedule_error_text(saved.error()));
  }
  return task_reply(ctx, *saved, "Scheduled",
                    usual ? "It runs with the person's usual permissions for scheduled tasks."
                          : "It runs with files, going online, apps and mail switched off until the person changes "
                            "that on the Schedule page.");
}

// Validates kind and note first, then decides between a single follow-up and a repeating task. The
// limits on turns that were themselves started by a schedule are applied before either path can
// write to the store.
FollowupReply schedule_followup(const ToolContext& ctx, const CallTurn& turn, const Value& arguments,
                                mcp::Asker& asker) {
  // A missing or blank kind means a reminder, although the tool's schema lists kind as required.
  FollowupKind kind = FollowupKind::remind;
  if (const std::string k = trimmed_arg(arguments, "kind"); k == "check") kind = FollowupKind::check;
  else if (!k.empty() && k != "remind")
    return FollowupReply::error("kind must be \"remind\" or \"check\", not \"" + k + "\".");
  // The note becomes one line of at most 500 characters before it is tested, stored or compared,
  // so the duplicate check sees the same clipped text on a retry. A one-off reminder may have an
  // empty note; a check may not.
  const std::string note = text::one_line_clipped(string_member(arguments, "note").value_or(""), kNoteChars);
  if (kind == FollowupKind::check && note.empty())
    return FollowupReply::error("A check needs a note saying what to look at.");
  const std::string word = text::to_lower(trimmed_arg(arguments, "repeat"));
  // Words that plainly mean "not repeating" are taken as a one-off. Any other word, such as
  // "monthly", counts as repeating and is turned down in schedule_repeating with the list of valid
  // words.
  const bool repeats = !(word.empty() || word == "no" || word == "once" || word == "none" || word == "never");

  // Keeps scheduled work from multiplying itself. A turn started by a task run may only set
  // one-off reminders; one started by a check may also set another check, but nothing that
  // repeats. A plain reminder is allowed in both cases, so the document isn't loaded for it.
  if (turn.turn && (repeats || kind == FollowupKind::check)) {
    const Doc doc = load_followups(ctx.store);
    if (turn_started_by_run(doc, *turn.turn))
      return FollowupReply::error(
          "This was started by a scheduled task, which can't set up checks or other tasks: it can only set a "
          "reminder. Tell the person what you found, and what they could schedule.");
    if (repeats && check_for_turn(doc, *turn.turn))
      return FollowupReply::error(
          "This was started by a scheduled check, which can't set up repeating tasks: it can follow itself up, or "
          "set a reminder. Tell the person what you found, and what they could schedule.");
  }
  if (repeats) return schedule_repeating(ctx, turn, kind, note, word, arguments, asker);

  std::int64_t due = 0;
  // minutes_from_now takes precedence when both it and `at` are given.
  if (const auto m = minutes_arg(arguments)) {
    // Must come before the conversion below, because casting NaN or infinity to an integer is
    // undefined. The limit applies to the value before rounding, so 0.6 is refused although it
    // would round to 1.
    if (!std::isfinite(*m) || *m < 1)
      return FollowupReply::error("minutes_from_now must be at least 1. Ask the person for a later time.");
    if (*m > 10080) return FollowupReply::error("I can only schedule up to a week ahead.");
    // Halves round up: 2.5 minutes becomes 3. The upper limit has been checked already, so
    // rounding can't go past 10080.
    due = ctx.now + std::int64_t(std::round(*m)) * kMinuteMs;
  } else if (const std::string at = trimmed_arg(arguments, "at"); !at.empty()) {
    const auto t = parse_at_time(*ctx.zone, at);
    if (!t)
      return FollowupReply::error(
          "I couldn't read that time. Use the person's local date and time like 2026-10-19 15:30, or give "
          "minutes_from_now.");
    // An accepted time lies between 30 seconds and exactly seven days from now, both ends
    // included.
    if (*t < ctx.now + kEarliestMs)
      return FollowupReply::error("That time has already passed. Ask the person what time they mean.");
    if (*t > ctx.now + kWeekMs) return FollowupReply::error("I can only schedule up to a week ahead.");
    due = *t;
  } else {
    return FollowupReply::error("Say when: give minutes_from_now, or at.");
  }

  // Three outcomes follow: the operation failed, it was refused with a reason for the agent, or
  // there is a follow-up, either new or already there.
  auto added = add_followup(ctx.store, *turn.thread, kind, note, due, turn.turn, ctx.now);
  if (!added) return save_error(added.error());
  if (!added->added) return FollowupReply::error(added->refusal);
  // The reply is built from the stored follow-up, so its id, note and due time are those of the
  // existing entry when nothing new was added.
  const Followup& f = added->added->followup;
  std::string text = fmt::format("{} a {} for {} ({}).", added->added->existed ? "Already scheduled" : "Scheduled",
                                 kind == FollowupKind::remind ? "reminder" : "check",
                                 when_text(*ctx.zone, f.due_ms, ctx.now), in_text(f.due_ms - ctx.now));
  Value structured = {
      {"followupId", f.id}, {"kind", followup_kind_text(f.kind)}, {"note", f.note}, {"dueMs", f.due_ms}};
  return {std::move(text), std::move(structured), false};
}

FollowupReply list_followups(const ToolContext& ctx, const CallTurn& turn) {
  const Doc doc = load_followups(ctx.store);
  // Holds pointers into doc, so doc must stay alive and unchanged until the reply has been built.
  std::vector<const Followup*> followups;
  for (const Followup& f : doc.followups)
    if (f.thread_id == *turn.thread && is_open(f.state)) followups.push_back(&f);
  // Soonest first; follow-ups due at the same time keep their order in the document. Repeating
  // tasks are listed after them in document order.
  std::stable_sort(followups.begin(), followups.end(),
                   [](const Followup* a, const Followup* b) { return a->due_ms < b->due_ms; });
  std::vector<const Task*> tasks;
  for (const Task& t : doc.tasks)
    if (t.made_in == turn.thread) tasks.push_back(&t);
  Value items = Value::array();
  // Even an empty result carries the "followups" array, so readers of the structured part needn't
  // treat it as a special case.
  if (followups.empty() && tasks.empty())
    return {"Nothing is scheduled in this conversation.", Value{{"followups", items}}, false};
  std::string text;
  for (const Followup* f : followups) {
    if (!text.empty()) text += "\n";
    text += fmt::format("- {}: {} {} \u2014 {}", f->id, f->kind == FollowupKind::check ? "check" : "reminder",
                        when_text(*ctx.zone, f->due_ms, ctx.now), f->note.empty() ? "(no note)" : f->note);
    items.push_back({{"id", f->id}, {"kind", followup_kind_text(f->kind)}, {"note", f->note}, {"dueMs", f->due_ms}});
  }
  for (const Task* t : tasks) {
    const std::string repeat = repeat_text(*ctx.zone, t->schedule);
    if (!text.empty()) text += "\n";
    text += fmt::format("- {}: repeating {} {} \u2014 {}", t->id, t->kind == TaskKind::run ? "task" : "reminder",
                        repeat, t->prompt);
    // Tasks share the "followups" array with one-off items but carry "repeat" where those have
    // "dueMs"; that is how a reader tells them apart.
    items.push_back({{"id", t->id}, {"kind", task_kind_text(t->kind)}, {"note", t->prompt}, {"repeat", repeat}});
  }
  return {std::move(text), Value{{"followups", items}}, false};
}

FollowupReply cancel_followup(const ToolContext& ctx, const CallTurn& turn, const Value& arguments) {
  std::optional<std::string> id = trimmed_arg(arguments, "id");
  // A blank id or note text is passed on as not given. With neither, the tool's description
  // promises to cancel the only one waiting, so a blank must not be searched for as if it were
  // real text.
  if (id->empty()) id.reset();
  std::optional<std::string> words = text::to_lower(trimmed_arg(arguments, "note_contains"));
  if (words->empty()) words.reset();
  auto outcome = cancel_matching(ctx.store, *turn.thread, id, words);
  if (!outcome) return save_error(outcome.error());
  // No id means that nothing was cancelled, and the text then says why. Otherwise the text
  // describes the cancelled item and completes the sentence below.
  if (!outcome->id) return FollowupReply::error(outcome->text);
  return {"Cancelled the " + outcome->text, Value{{"followupId", *outcome->id}}, false};
}

}  // namespace

// The schema describes the preferred form of the arguments, and the handlers are more lenient:
// minutes_from_now is declared an integer, but minutes_arg also takes fractions and quoted
// numbers. A new repeat word must be added both to the enum here and to schedule_repeating.
json::Value followup_tool_list() {
  Value schedule = {
      {"name", "schedule_followup"},
      {"description", kScheduleDescription},
      {"inputSchema",
       {{"type", "object"},
        {"required", {"kind", "note"}},
        {"properties",
         {{"kind", prop("string", "remind: just tell the person. check: do the work then.", {"remind", "check"})},
          {"note", prop("string", "What to remind them of, or what to check, in the person's words.")},
          {"minutes_from_now", prop("integer", "How long from now, in whole minutes (1 to 10080).")},
          {"at", prop("string", "Instead of minutes_from_now: local date and time like 2026-10-19 15:30.")},
          {"repeat", prop("string",
                          "Only for something that should happen again and again. Leave it out for something that "
                          "happens once.",
                          {"hourly", "daily", "weekdays", "weekly"})},
          {"time", prop("string", "With repeat daily, weekdays or weekly: the time of day, 24-hour, like 08:00.")},
          {"day", prop("string", "With repeat weekly: the day of the week, like monday.")}}}}}};
  Value list = {{"name", "list_followups"},
                {"description",
                 "List what is scheduled in this conversation: reminders and checks that have not happened yet, and "
                 "repeating tasks made here."},
                {"inputSchema", {{"type", "object"}, {"properties", Value::object()}}}};
  Value cancel = {
      {"name", "cancel_followup"},
      {"description",
       "Cancel a reminder, a check or a repeating task made in this conversation. Name it by id (from the list), or "
       "by words from its note. With neither, cancels the only one waiting."},
      {"inputSchema",
       {{"type", "object"},
        {"properties",
         {{"id", prop("string", std::nullopt)},
          {"note_contains", prop("string", "Words from the note of the one to cancel.")}}}}}};
  return Value::array({schedule, list, cancel});
}

// Reads the conversation id from "threadId", falling back to "thread_id" in the
// x-codex-turn-metadata object; the turn id comes from that object alone. Both results may be
// absent, and metadata of the wrong shape is treated as absent.
CallTurn turn_of_call(const json::Value& meta) {
  CallTurn out;
  if (!meta.is_object()) return out;
  // Treats a missing key, a value that isn't a string and an empty string alike, so an id that is
  // present is never empty.
  auto non_empty = [](const Value& obj, const char* key) -> std::optional<std::string> {
    if (!obj.is_object()) return std::nullopt;
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  out.thread = non_empty(meta, "threadId");
  if (auto codex = meta.find("x-codex-turn-metadata"); codex != meta.end()) {
    if (!out.thread) out.thread = non_empty(*codex, "thread_id");
    out.turn = non_empty(*codex, "turn_id");
  }
  return out;
}

FollowupReply call_followup_tool(const ToolContext& ctx, const CallTurn& turn, std::string_view name,
                                 const json::Value& arguments, mcp::Asker& asker) {
  // The handlers dereference turn.thread without testing it, so this check has to stay ahead of
  // the dispatch. An unknown name also gets this reply first when the conversation is missing.
  if (!turn.thread)
    return FollowupReply::error("I can't tell which conversation this is, so I can't schedule anything here.");
  if (name == "list_followups") return list_followups(ctx, turn);
  if (name == "cancel_followup") return cancel_followup(ctx, turn, arguments);
  if (name == "schedule_followup") return schedule_followup(ctx, turn, arguments, asker);
  return FollowupReply::error("There is no tool called " + std::string(name) + ".");
}

json::Value tool_call_result(const FollowupReply& reply) {
  if (!reply.structured) return mcp::text_result(reply.text, reply.is_error);
  return mcp::tool_result({mcp::TextPart{reply.text}}, reply.is_error, *reply.structured);
}

// Accepts either a full timestamp with an offset, which fixes the instant by itself, or a local
// date and time read in the given zone. For example, 2026-10-19T15:30:00.25+02:00 becomes
// 13:30:00.250 UTC whatever the zone is.
std::optional<std::int64_t> parse_at_time(const LocalZone& zone, std::string_view raw) {
  const std::string_view s = text::trim(raw);
  // RFC 3339 with its offset: the date-time part, then "Z" or "+HH:MM".
  if (s.size() >= 20) {
    // The shortest form with an offset, 2026-10-19T15:30:00Z, has 20 characters with its marker at
    // index 19. Requiring at least 19 keeps the dashes of the date from being taken for an offset
    // sign.
    std::size_t zone_at = s.find_last_of("Zz+-");
    if (zone_at != std::string_view::npos && zone_at >= 19) {
      std::string local(s.substr(0, zone_at));
      // RFC 3339 allows a lower-case t, which parse_local_datetime doesn't accept.
      if (local.size() > 10 && (local[10] == 't' || local[10] == ' ')) local[10] = 'T';
      std::int64_t frac_ms = 0;
      if (auto dot = local.find('.'); dot != std::string::npos && dot == 19) {
        const std::string frac = local.substr(20);
        if (frac.empty() || frac.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        // Padding with zeros and keeping three digits gives milliseconds: "5" becomes 500, "25"
        // becomes 250, and "123456" is cut to 123.
        frac_ms = std::stoll((frac + "00").substr(0, 3));
        local.resize(19);
      }
      // Exactly 19 characters means that seconds must be present; the looser form without them is
      // only accepted when there is no offset.
      if (local.size() != 19) return std::nullopt;
      const auto t = parse_local_datetime(local);
      const std::string_view offset = s.substr(zone_at);
      std::int64_t offset_ms = 0;
      if (offset != "Z" && offset != "z") {
        if (offset.size() != 6 || offset[3] != ':') return std::nullopt;
        const auto h = small_number(offset.substr(1, 2));
        const auto m = small_number(offset.substr(4, 2));
        if (!h || !m || *h > 23 || *m > 59) return std::nullopt;
        offset_ms = (*h * kHourMs + *m * kMinuteMs) * (offset[0] == '-' ? -1 : 1);
      }
      if (!t) return std::nullopt;
      // The offset is how far local time is ahead of UTC, so it is subtracted. For -05:00
      // offset_ms is negative, and the result moves five hours later.
      return t->ms + frac_ms - offset_ms;
    }
  }
  const auto t = parse_local_datetime(s);
  if (!t) return std::nullopt;
  // A time that the clocks skip gives nothing here, so the agent is told to ask again instead of
  // having the time moved without notice.
  return zone.existing_local_to_ms(*t);
}

// Matches on the first three letters, ignoring case, so "Mon", "monday" and "Thurs" all work. The
// result counts from Monday as 0, as kWeekdays and weekday_of_day do.
std::optional<unsigned> weekday_from_word(std::string_view word) {
  const std::string w = text::to_lower(text::trim(word));
  if (text::char_count(w) < 3) return std::nullopt;
  static constexpr std::array<std::string_view, 7> kShort = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
  for (unsigned i = 0; i < kShort.size(); ++i)
    if (w.starts_with(kShort[i])) return i;
  return std::nullopt;
}

// Uses the first line of the note, whole if it has at most 40 characters. A longer line is cut to
// 40 characters and then back to the last space, so that no word is split, and gets an ellipsis;
// without a space the 40 characters stay. Lengths are counted in characters and not bytes, which
// keeps UTF-8 sequences whole.
std::string task_name_from_note(std::string_view note) {
  std::string_view line = note.substr(0, note.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = text::trim(line);
  if (text::char_count(line) <= 40) return std::string(line);
  std::string_view cut = text::take_chars(line, 40);
  if (const std::size_t space = cut.rfind(' '); space != std::string_view::npos) cut = cut.substr(0, space);
  return std::string(cut) + "\u2026";
}

}  // namespace zqv::schedule
