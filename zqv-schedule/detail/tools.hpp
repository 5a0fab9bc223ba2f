#pragma once
// The "--schedule" role's three tools: schedule_followup, list_followups and
// cancel_followup. They work on the conversation the call comes from and
// answer in plain sentences for the agent to relay.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"
#include "zqv-mcp/frame.hpp"
#include "zqv-schedule/store.hpp"
#include "zqv-schedule/zone.hpp"

namespace zqv::schedule {

struct CallTurn {
  std::optional<std::string> thread;
  std::optional<std::string> turn;
};

struct FollowupReply {
  std::string text;
  std::optional<json::Value> structured;  // never on an error
  bool is_error = false;
  static FollowupReply error(std::string text) { return {std::move(text), std::nullopt, true}; }
};

json::Value followup_tool_list();
// The conversation and turn from a tools/call's "_meta".
CallTurn turn_of_call(const json::Value& meta);

// Where the tools find the store, the zone and the time of the request.
struct ToolContext {
  ScheduleStore store;
  const LocalZone* zone = nullptr;
  std::int64_t now = 0;
};

// Answers every name, unknown ones included. A repeating task asks the
// person (through `asker`) whether it may run with their usual permissions;
// without a yes it runs with everything switched off.
FollowupReply call_followup_tool(const ToolContext& ctx, const CallTurn& turn, std::string_view name,
                                 const json::Value& arguments, mcp::Asker& asker);
json::Value tool_call_result(const FollowupReply& reply);

// Helpers with rules of their own.
std::optional<std::int64_t> parse_at_time(const LocalZone& zone, std::string_view text);
std::optional<unsigned> weekday_from_word(std::string_view word);
std::string task_name_from_note(std::string_view note);

}  // namespace zqv::schedule
