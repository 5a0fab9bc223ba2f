#pragma once
// The web tools' catalogue and the reading of their arguments. Bad argument
// values never fail a call: each falls back to its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/json/value.hpp"

namespace zqv::web {

// The period a search is limited to.
enum class When { day, week, month, year };

// A web tool's answer: a text for the model, and whether it reports a failure.
struct ToolOutput {
  std::string text;
  bool is_error = false;
  json::Value into_result() const;
};

// The "tools/list" array: search, then fetch.
json::Value web_tool_list();

// A non-negative whole number from a number or a numeric text; floating
// values at or above 2^64 saturate. Anything else gives none.
std::optional<std::uint64_t> json_arg_as_u64(const json::Value& value);

// "week", "past 3 days", "24 hours"...: the unit words (hour, day, today,
// week, month, year, plural or not) times the last number, rounded up to the
// next period. None without a unit word.
std::optional<When> parse_when(std::string_view text);

// The search arguments after the fallbacks: max_results in 1..10, the query
// as given, the trimmed `when` text (empty when absent or blank) and its period.
struct SearchArgs {
  std::string query;
  std::uint64_t max_results = 6;
  std::string when_text;
  std::optional<When> when;
};
SearchArgs read_search_args(const json::Value& arguments);

// The note appended to a successful answer whose `when` wasn't understood.
std::string when_not_understood_note(std::string_view when_text);

struct FetchArgs {
  std::string url;
  std::uint64_t offset = 0;
};
FetchArgs read_fetch_args(const json::Value& arguments);

}  // namespace zqv::web
