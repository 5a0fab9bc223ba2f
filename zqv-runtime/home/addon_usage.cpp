/*
 * Adds media usage records to a usage report by day and model, and checks the tool name lists of
 * an add-on's limits. The two jobs share no state.
 */
#include "zqv-runtime/home/detail/addon_usage.hpp"

#include <algorithm>
#include <set>

namespace zqv::runtime::home {

namespace {

// Only ASCII passes, so the limit of 64 bytes is also one of 64 characters.
bool is_tool_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
}

bool has_repeats(const std::vector<std::string>& names) {
  std::set<std::string_view> seen;
  for (const std::string& name : names)
    if (!seen.insert(name).second) return true;
  return false;
}

}  // namespace

void fold_media_usage(usage::UsageReport& report, std::vector<MediaUsage> records) {
  // Keyed by the date text, so the list rebuilt at the end comes out in ascending order of that
  // text.
  std::map<std::string, usage::UsageDay> days;
  for (usage::UsageDay& day : report.days) {
    // Copied first, because the day that owns this text is moved in the same call below.
    std::string date = day.date;
    days.insert_or_assign(std::move(date), std::move(day));
  }
  for (MediaUsage& record : records) {
    usage::UsageDay& day = days[record.day];
    day.date = record.day;
    // Created with empty counts on first sight, then summed: inputs of 10 and 5 for one model on
    // one day give 15.
    usage::Counts& counts = day.models[record.model_id];
    counts.input += record.input;
    counts.output += record.output;
    counts.images.value += record.images;
    report.models[record.model_id] = usage::ModelInfo{record.model, usage::Place::service};
    report.image_models[record.model_id] = std::move(record.service);
  }
  report.days.clear();
  for (auto& [date, day] : days) report.days.push_back(std::move(day));
}

bool tool_filter_is_valid(const addons::ToolLimits& filter) {
  if (!std::all_of(filter.only.begin(), filter.only.end(), is_tool_name) ||
      !std::all_of(filter.ask.begin(), filter.ask.end(), is_tool_name))
    return false;
  if (has_repeats(filter.only) || has_repeats(filter.ask)) return false;
  // An empty `only` sets no bound on `ask`. Otherwise `ask` must be a subset: with `only` {a, b},
  // `ask` {b} passes and {c} fails.
  if (filter.only.empty() || filter.ask.empty()) return true;
  return std::all_of(filter.ask.begin(), filter.ask.end(), [&](const std::string& name) {
    return std::find(filter.only.begin(), filter.only.end(), name) != filter.only.end();
  });
}

}  // namespace zqv::runtime::home
