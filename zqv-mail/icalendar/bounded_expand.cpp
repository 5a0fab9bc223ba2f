/*
 * Expands a calendar object under a hard time limit by choosing where the work runs. An object
 * with no repeat rule is expanded in this process; one with a rule goes to a forked child, whose
 * result comes back as JSON text and is read into the same variant. An error of the object itself
 * stays a plain string, while a child that ran out of time or gave no usable answer becomes
 * ExpandStopped.
 */
#include "zqv-mail/icalendar/bounded_expand.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "zqv-core/json/record.hpp"
#include "zqv-core/proc/forked.hpp"

namespace zqv::mail::calendar {

// How an occurrence crosses from the child.
static json::Fields<ExpandedEvent> describe(json::Tag<ExpandedEvent>) {
  return json::Fields<ExpandedEvent>("ExpandedEvent")
      .req("uid", &ExpandedEvent::uid)
      .req("title", &ExpandedEvent::title)
      .opt("location", &ExpandedEvent::location)
      .req("start", &ExpandedEvent::start)
      .req("end", &ExpandedEvent::end)
      .req("allDay", &ExpandedEvent::all_day);
}

namespace {

// The child's answer: the object's error, or its expansion.
struct ChildAnswer {
  std::optional<std::string> error;
  std::vector<ExpandedEvent> events;
  std::uint32_t skipped = 0;
};
json::Fields<ChildAnswer> describe(json::Tag<ChildAnswer>) {
  return json::Fields<ChildAnswer>("ChildAnswer")
      .opt("error", &ChildAnswer::error)
      .def("events", &ChildAnswer::events)
      .def("skipped", &ChildAnswer::skipped);
}

std::string answer_text(std::variant<std::string, Expanded> expanded) {
  ChildAnswer answer;
  if (auto* error = std::get_if<std::string>(&expanded)) {
    answer.error = std::move(*error);
  } else {
    Expanded& x = std::get<Expanded>(expanded);
    answer.events = std::move(x.events);
    answer.skipped = x.skipped;
  }
  // An answer that can't be written becomes an empty string, which from_answer then has to judge
  // like any other text.
  return json::write_compact(answer).value_or(std::string());
}

BoundedExpansion from_answer(const std::string& text) {
  auto answer = json::read<ChildAnswer>(text);
  if (!answer) return ExpandStopped{std::string(kRulesStopped)};
  if (answer->error) return std::move(*answer->error);
  return Expanded{std::move(answer->events), answer->skipped};
}

BoundedExpansion here(std::variant<std::string, Expanded> expanded) {
  if (auto* error = std::get_if<std::string>(&expanded)) return std::move(*error);
  return std::get<Expanded>(std::move(expanded));
}

}  // namespace

BoundedExpansion expand_events_bounded(std::string_view text, std::int64_t from, std::int64_t to, const Zone& local,
                                       ExpandBudget budget, std::chrono::steady_clock::time_point rules_until,
                                       std::chrono::milliseconds share) {
  // This also takes the objects expand_events turns down by shape or parsing, so their error is
  // found without a fork.
  if (!uses_rule_engine(text)) return here(expand_events(text, from, to, local, budget));
  const auto left = rules_until - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return ExpandStopped{std::string(kRulesTookTooLong)};
  const auto allowed = std::min<std::chrono::nanoseconds>(budget.time + kChildGrace, left);
  // With a budget of 3000 ms and 10 s left, allowed is 4000 ms and the rules keep 3000, which
  // leaves the child its grace. With 2500 ms left, both become 2500.
  budget.time = std::min(budget.time, std::chrono::duration_cast<std::chrono::milliseconds>(allowed));
  // A share stops the child only: the rules keep their own time.
  const bool shared = share < std::chrono::duration_cast<std::chrono::milliseconds>(allowed);
  // The share is converted only once it is known to be the smaller, because its default,
  // milliseconds::max(), would overflow as nanoseconds.
  const std::chrono::nanoseconds whole = shared ? std::chrono::nanoseconds(share) : allowed;
  proc::ForkedOptions options;
  options.time_limit = whole;
  options.quiet = true;
  options.close_inherited = true;
  const proc::ForkedEnd end =
      proc::run_forked([&] { return answer_text(expand_events(text, from, to, local, budget)); }, options);
  switch (end.kind) {
    case proc::ForkedEnd::Kind::answered: return from_answer(end.answer);
    case proc::ForkedEnd::Kind::timed_out: return ExpandStopped{std::string(kRulesTookTooLong)};
    case proc::ForkedEnd::Kind::stopped:
    case proc::ForkedEnd::Kind::not_run: break;
  }
  return ExpandStopped{std::string(kRulesStopped)};
}

}  // namespace zqv::mail::calendar
