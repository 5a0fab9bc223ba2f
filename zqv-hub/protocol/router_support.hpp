#pragma once
// Small pure helpers of the chat router: reading members of app-server JSON,
// the resume menu's entries, the chat turns to interrupt, and quoting.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-core/json/value.hpp"
#include "zqv-hub/protocol/chat_state.hpp"

namespace zqv::hub {

struct TurnRecord;

// The member `key` of an object when it is a JSON string; null otherwise
// (also when `value` is no object).
const std::string* json_text(const json::Value& value, std::string_view key);
// The same, with the empty text in place of a missing or mistyped member.
std::string_view json_text_or_empty(const json::Value& value, std::string_view key);
// The member `key` of an object, or null when there is none.
const json::Value* json_member(const json::Value& value, std::string_view key);
// The same, with JSON null in place of a missing member.
const json::Value& json_member_or_null(const json::Value& value, std::string_view key);

inline constexpr std::size_t kResumeMenuSize = 8;
inline constexpr std::size_t kResumeTitleChars = 40;

struct ResumeEntry {
  std::string id;
  std::string title;
  friend bool operator==(const ResumeEntry&, const ResumeEntry&) = default;
};

// The conversations of a "thread/list" answer's "data" a chat may resume:
// no sub-conversations, ephemeral or private ones, and, when the channel may
// resume only chat conversations, only those begun in a chat or handed to it.
std::vector<ResumeEntry> resume_entries(const json::Value& data, const State& state, std::string_view channel,
                                        bool chats_only, std::size_t limit);

using TurnTable = std::map<std::string, TurnRecord>;
using RunningTurn = std::pair<std::string, std::string>;  // thread, turn

// Chat turns running longer than 15 minutes, each once: marks them timed out.
std::vector<RunningTurn> overdue_turns(TurnTable& turns, std::int64_t now_ms);
// Every chat turn with a known turn id.
std::vector<RunningTurn> all_running_turns(const TurnTable& turns);

// Each line of the text with "> " in front.
std::vector<std::string> quote_lines(std::string_view text);

// The "path" texts of the values, the values that are texts, and the texts
// trimmed with the empty ones left out.
std::vector<std::string> json_paths(const json::Value& values);
std::vector<std::string> json_strings(const json::Value& values);
std::vector<std::string> nonblank_texts(const std::vector<std::string>& texts);

}  // namespace zqv::hub
