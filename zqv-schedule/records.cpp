/*
 * Linear searches over a loaded document, by record id or by turn id, where the first match in
 * list order wins.
 */
#include "zqv-schedule/records.hpp"

#include <algorithm>

namespace zqv::schedule {
namespace {

// Serves const and mutable lists alike; the returned pointer is const when the list is.
template <class List>
auto* find_by_id(List& list, std::string_view id) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.id == id; });
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

Task* find_task(Doc& doc, std::string_view id) { return find_by_id(doc.tasks, id); }
const Task* find_task(const Doc& doc, std::string_view id) { return find_by_id(doc.tasks, id); }
Run* find_run(Doc& doc, std::string_view id) { return find_by_id(doc.runs, id); }
Followup* find_followup(Doc& doc, std::string_view id) { return find_by_id(doc.followups, id); }

bool turn_started_by_run(const Doc& doc, std::string_view turn_id) {
  // A run that has no turn yet holds an empty optional, which equals no text, so it never matches.
  return std::any_of(doc.runs.begin(), doc.runs.end(), [&](const Run& r) { return r.turn_id == turn_id; });
}

const Followup* check_for_turn(const Doc& doc, std::string_view turn_id) {
  for (const Followup& f : doc.followups)
    if (f.kind == FollowupKind::check && f.turn_id == turn_id) return &f;
  return nullptr;
}

}  // namespace zqv::schedule
