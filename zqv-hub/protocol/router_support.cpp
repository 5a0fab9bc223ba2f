/*
 * Reads members of app-server JSON that may be missing or mistyped, builds the resume menu from
 * them, and picks the chat turns to interrupt. The readers build on json_member, which turns a
 * missing key and a non-object alike into a null pointer, so the other functions filter by testing
 * pointers. Readers return pointers and views into the caller's JSON, while the list builders
 * return copies. The one lasting change to a caller's data is the timed_out mark that
 * overdue_turns sets.
 */
#include "zqv-hub/protocol/router_support.hpp"

#include <algorithm>

#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-hub/protocol/router.hpp"

namespace zqv::hub {

namespace {
constexpr std::int64_t kTurnTimeLimitMs = 900000;
}  // namespace

const json::Value* json_member(const json::Value& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

const json::Value& json_member_or_null(const json::Value& value, std::string_view key) {
  // Static, so that the returned reference stays valid after the call.
  static const json::Value kNull;
  const json::Value* member = json_member(value, key);
  return member ? *member : kNull;
}

const std::string* json_text(const json::Value& value, std::string_view key) {
  const json::Value* member = json_member(value, key);
  return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

// The view points into `value` and must not outlive it; an empty member looks the same as a
// missing one.
std::string_view json_text_or_empty(const json::Value& value, std::string_view key) {
  const std::string* found = json_text(value, key);
  return found ? std::string_view(*found) : std::string_view();
}

std::vector<ResumeEntry> resume_entries(const json::Value& data, const State& state, std::string_view channel,
                                        bool chats_only, std::size_t limit) {
  std::vector<ResumeEntry> entries;
  if (!data.is_array()) return entries;
  for (const auto& thread : data) {
    // Counts kept entries, so threads filtered out below don't use up the limit.
    if (entries.size() >= limit) break;
    if (const auto* parent = json_member(thread, "parentThreadId"); parent && !parent->is_null()) continue;
    if (const auto* ephemeral = json_member(thread, "ephemeral"); ephemeral && *ephemeral == true) continue;
    const std::string* id = json_text(thread, "id");
    if (chats_only) {
      const std::string* source = json_text(thread, "threadSource");
      const bool from_chat = source && source->size() >= 8 && source->starts_with("channel:");
      // A thread begun elsewhere still counts as a chat's own once it was sent to this channel,
      // which can only be looked up by id.
      if (!from_chat && !(id && state.was_sent(channel, *id))) continue;
    }
    if (!id) continue;
    const std::string* title = json_text(thread, "name");
    // The preview stands in only when the name isn't a string; an empty name doesn't fall back to
    // it.
    if (!title) title = json_text(thread, "preview");
    if (state.is_private(*id)) continue;
    std::string line = title ? text::text_line(*title, kResumeTitleChars) : std::string();
    // A title that is missing or cleaned down to nothing shows as an ellipsis, so no menu entry is
    // blank.
    entries.push_back({*id, line.empty() ? std::string("\u2026") : std::move(line)});
  }
  return entries;
}

std::vector<RunningTurn> overdue_turns(TurnTable& turns, std::int64_t now_ms) {
  std::vector<RunningTurn> overdue;
  for (auto& [thread, record] : turns) {
    // The limit itself is still allowed: a turn started at 1000 is left alone at 901000 and
    // overdue at 901001. A start time of zero or less is never overdue.
    if (record.chats.empty() || record.timed_out || record.started_at_ms <= 0 ||
        now_ms - record.started_at_ms <= kTurnTimeLimitMs)
      continue;
    record.timed_out = true;
    if (record.turn) overdue.emplace_back(thread, *record.turn);
  }
  return overdue;
}

std::vector<RunningTurn> all_running_turns(const TurnTable& turns) {
  std::vector<RunningTurn> running;
  for (const auto& [thread, record] : turns) {
    // Unlike overdue_turns this ignores timed_out, so a turn already reported there is listed
    // again.
    if (!record.chats.empty() && record.turn) running.emplace_back(thread, *record.turn);
  }
  return running;
}

std::vector<std::string> quote_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // With no newline left, `end` is npos and substr takes the whole rest. "a\r\nb" gives "> a"
    // and "> b", and "a\n" gives just "> a".
    std::string_view line = text.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back("> " + std::string(line));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::vector<std::string> json_paths(const json::Value& values) {
  std::vector<std::string> paths;
  if (!values.is_array()) return paths;
  for (const auto& value : values) {
    if (const std::string* path = json_text(value, "path")) paths.push_back(*path);
  }
  return paths;
}

std::vector<std::string> json_strings(const json::Value& values) {
  std::vector<std::string> texts;
  if (!values.is_array()) return texts;
  for (const auto& value : values) {
    if (value.is_string()) texts.push_back(value.get<std::string>());
  }
  return texts;
}

std::vector<std::string> nonblank_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> kept;
  for (const auto& text : texts) {
    std::string_view trimmed = text::trim(text);
    if (!trimmed.empty()) kept.emplace_back(trimmed);
  }
  return kept;
}

}  // namespace zqv::hub
