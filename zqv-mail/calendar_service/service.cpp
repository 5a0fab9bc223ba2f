/*
 * Connects calendar accounts over CalDAV and reads their events for a time window.
 * events_for_account sets the deadline for repeat rules and the account's time limit,
 * read_events_of_calendars reads a second time if every calendar failed, and read_account_events
 * lists, fetches and expands the objects, with the expansion itself run on the blocking pool. Both
 * public reads go through connect_calendars_in_time, which caches a connection or failure per
 * account. The cache is touched only under cache_lock_, which is never held during a network wait.
 */
#include "zqv-mail/calendar_service/service.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/caldav/discovery.hpp"
#include "zqv-mail/caldav/in_time.hpp"
#include "zqv-mail/caldav/texts.hpp"
#include "zqv-mail/calendar_service/detail/events.hpp"
#include "zqv-mail/calendar_service/detail/problems.hpp"
#include "zqv-mail/calendar_service/detail/rule_rounds.hpp"
#include "zqv-mail/icalendar/bounded_expand.hpp"
#include "zqv-mail/servers.hpp"

namespace zqv::mail {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One day in seconds, added to both ends of the window that is queried and expanded. The surplus
// events are dropped again when read_account_events compares each one with the exact window.
constexpr std::int64_t kWidening = 86'400;
// Objects asked for in one multiget: 45 hrefs become requests of 20, 20 and 5.
constexpr std::size_t kPerReport = 20;
// 524,288 bytes; a larger object is skipped without being parsed and leaves the reply incomplete.
constexpr std::size_t kMaxObjectBytes = 0x80000;
// Checked after a whole object has been added, so a reply can end somewhat above this number;
// merge_events makes the final cut.
constexpr std::size_t kMaxEvents = 5'000;
// The most object data held for the second round of repeat rules.
constexpr std::size_t kMaxDeferredBytes = 16 << 20;

bool is_google_sign_in(const Record& account) {
  return account.via == Via::oauth && account.provider == Provider::google;
}

std::string clip300(std::string_view text) { return text::one_line_clipped(text, 300); }

// Rounds down where plain division rounds towards zero: -1,500 by 1,000 gives -2, not -1. The
// divisor must not be zero.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if (a % b != 0 && (a < 0) != (b < 0)) --q;
  return q;
}

}  // namespace

// connect_calendars dereferences the resolver without a check, so it is filled in here if the
// options bring none.
CalendarService::CalendarService(Options options) : options_(std::move(options)) {
  if (!options_.resolver) options_.resolver = caldav::make_resolver();
}

// The reference is also handed to pool workers as a pointer, so the zone must stay alive and in
// place while expansions run.
const calendar::Zone& CalendarService::local() const {
  return options_.local ? *options_.local : calendar::local_zone();
}

// Returns either a ready connection or an error text without the host, which
// connect_calendars_in_time adds. The cheap checks of the address come before the sign-in, so a
// malformed one costs no network call.
async::Task<std::variant<CalendarConnection, std::string>> CalendarService::connect_calendars(const Record& account) {
  const std::string address(text::trim(account.server.caldav_url));
  // Worked out here but judged only after the sign-in, so a sign-in failure is reported ahead of a
  // discovery error in the address.
  auto home = caldav::calendar_home(address);
  // An address that doesn't parse as a URL at all is invalid; one that parses
  // but can't serve calendars fails in discovery.
  if (!url::parse(address)) co_return std::string(kCalendarAddressInvalid);
  const bool google = is_google_sign_in(account);
  // Stays empty for other accounts. For Google the paths come from the account's address, which is
  // why service discovery is skipped below.
  std::optional<GooglePaths> paths;
  if (google) {
    if (!google_principal_url(account.address)) co_return std::string(kCalendarGoogleAddress);
    paths = google_calendar_paths(account.address);
    if (!paths) co_return std::string(kCalendarGoogleAddress);
  }
  auto login = co_await options_.login(account);
  if (const auto* failure = std::get_if<LoginFailure>(&login))
    co_return std::string(*failure == LoginFailure::needs_sign_in ? kCalendarNoSignIn : kCalendarSignInUnreachable);
  caldav::Credentials credentials = std::move(std::get<caldav::Credentials>(login));

  auto discovery_failed = [](std::string text) {
    return describe_calendar_error("finding the calendar service: " + text);
  };
  if (auto* bad = std::get_if<caldav::DiscoveryError>(&home))
    co_return discovery_failed("service discovery: " + bad->debug());
  auto made = http::Client::create(options_.http);
  if (!made) co_return discovery_failed("service discovery: NotAvailable(" + made.error().message() + ")");
  auto http = std::make_shared<http::Client>(std::move(*made));
  auto client = std::make_shared<caldav::Client>(std::get<url::Url>(home), address, std::move(credentials), http);

  if (!google) {
    // Two layers of optional: an empty outer one means the time ran out, and a filled inner one
    // holds the discovery error. Success is a filled outer one with nothing inside.
    auto found = co_await async::with_timeout(caldav::discover_service(*client, *options_.resolver, *options_.pool),
                                              options_.limits.exchange);
    if (!found) co_return discovery_failed(std::string(kCalendarTimeoutText));
    if (*found) co_return discovery_failed("service discovery: " + (*found)->debug());
  }
  auto listed = co_await caldav::list_calendars(*client, paths, options_.limits.exchange);
  if (auto* text = std::get_if<std::string>(&listed))
    co_return describe_calendar_error("listing the calendars: " + *text);
  auto& listing = std::get<caldav::Listing>(listed);
  // connect_calendars_in_time reuses a connection while its age in whole seconds is at most 299.
  // Moving made_at back by 290 s leaves ten: one made at 1,000 s is dated 710 s, still serves at
  // 1,009 s and is made again at 1,010 s. The comparison with 290 s keeps the time from falling to
  // the clock's epoch or before it.
  CalendarConnection connection{std::move(listing.calendars), std::move(listing.problems), options_.now(), client};
  // A listing with problems is made again after about ten seconds.
  if (!connection.problems.empty() && connection.made_at.time_since_epoch() > 290s) connection.made_at -= 290s;
  co_return connection;
}

// Answers from the cache if it can, otherwise connects within the connect limit and stores the
// result. Failures are stored too, so repeated calls don't contact a broken server each time.
async::Task<std::variant<CalendarConnection, std::string>> CalendarService::connect_calendars_in_time(
    const Record& account) {
  {
    // The block ends the lock before connecting. Two callers can therefore connect for the same
    // account at once, and the later result replaces the earlier one.
    std::lock_guard lock(cache_lock_);
    if (auto it = cache_.find(account.id); it != cache_.end()) {
      const auto now = options_.now();
      if (const auto* failed = std::get_if<Failed>(&it->second)) {
        // The cast drops fractions, so a failure is repeated from the cache until a full ten
        // seconds have passed.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - failed->at).count() <= 9) co_return failed->message;
      } else {
        const auto& ready = std::get<CalendarConnection>(it->second);
        if (std::chrono::duration_cast<std::chrono::seconds>(now - ready.made_at).count() <= 299) co_return ready;
      }
    }
  }
  const std::string host = url_host(account);
  auto outcome = co_await async::with_timeout(connect_calendars(account), options_.limits.connect);
  std::variant<CalendarConnection, std::string> result =
      outcome ? std::move(*outcome) : std::variant<CalendarConnection, std::string>(std::string(kCalendarTimeoutText));
  // Host and clipping are applied before storing, so a cached failure reads the same as a fresh
  // one.
  if (auto* detail = std::get_if<std::string>(&result)) {
    *detail = clip300(host + ": " + *detail);
    log_calendar_line(*detail);
  }
  {
    std::lock_guard lock(cache_lock_);
    // Without an accounts callback the account itself forms the list, so the check below passes
    // and the result is stored.
    const auto accounts = options_.accounts ? options_.accounts() : std::vector<Record>{account};
    // The account may have been removed while the connection was being made. Comparing added_ms as
    // well keeps an old result from being stored for an account added again under the same id.
    // Check and store share one lock, so a forget_account call that follows the removal can't be
    // undone by a late store.
    const bool still_there = std::any_of(accounts.begin(), accounts.end(), [&](const Record& r) {
      return r.id == account.id && r.added_ms == account.added_ms;
    });
    if (still_there) {
      if (auto* connection = std::get_if<CalendarConnection>(&result)) cache_.insert_or_assign(account.id, *connection);
      else cache_.insert_or_assign(account.id, Failed{std::get<std::string>(result), options_.now()});
    }
  }
  co_return result;
}

// An unknown id does nothing. A read already under way goes on with its own copy of the
// connection.
void CalendarService::forget_account(std::string_view id) {
  std::lock_guard lock(cache_lock_);
  if (auto it = cache_.find(id); it != cache_.end()) cache_.erase(it);
}

void CalendarService::clear() {
  std::lock_guard lock(cache_lock_);
  cache_.clear();
}

// names must not be empty, since front() is read and size() - 1 would wrap. With "Standup" and
// "Gym" the problem carries the event "Standup" and others 1, while the detail text lists both
// unless it is clipped.
void CalendarService::report_stopped_rules(EventsReply& reply, const Record& account, std::string prefix,
                                           std::string_view reason, const std::vector<std::string>& names) const {
  const std::string text = prefix + calendar::stopped_rules_text(reason, names);
  std::string problem = clip300(url_host(account) + ": " + text);
  log_calendar_line(problem);
  add_problem_once(reply.problems, calendar_problem(account, problem)
                                       .with_string_param("event", names.front())
                                       .with_u64_param("others", names.size() - 1));
}

// Unlike report_stopped_rules, this passes prefix and failure through describe_calendar_error
// before the host is put in front.
void CalendarService::report_problem(EventsReply& reply, const Record& account, std::string prefix,
                                     const std::string& failure) const {
  const std::string text = describe_calendar_error(prefix + failure);
  std::string problem = clip300(url_host(account) + ": " + text);
  log_calendar_line(problem);
  add_problem_once(reply.problems, calendar_problem(account, problem));
}

// A string means that no connection was made. Otherwise the pair holds the reply and whether every
// calendar failed to be listed, which read_events_of_calendars takes as the sign to reconnect.
async::Task<std::variant<std::pair<EventsReply, bool>, std::string>> CalendarService::read_account_events(
    const Record& account, std::int64_t from_ms, std::int64_t to_ms, Deadline rules_until) {
  auto connected = co_await connect_calendars_in_time(account);
  if (auto* failed = std::get_if<std::string>(&connected)) co_return std::move(*failed);
  const CalendarConnection connection = std::move(std::get<CalendarConnection>(connected));
  caldav::Client& client = *connection.client;

  // Milliseconds are rounded outwards to whole seconds: a window from 1,500 to 2,001 becomes 1 to
  // 3 before the widening, so no part of it is lost.
  const std::int64_t lo = floor_div(from_ms, 1000) - kWidening;
  const std::int64_t hi = floor_div(to_ms + 999, 1000) + kWidening;
  const std::string lo_text = caldav_utc_text(lo);
  const std::string hi_text = caldav_utc_text(hi);
  EventsReply reply;
  std::size_t failed = 0;

  // Every calendar is listed first, so the rule time can be shared out
  // among all the account's objects.
  struct Listed {
    std::string calendar_id;
    // Points into connection.calendars, which is const and lives until the coroutine ends.
    const caldav::CalendarEntry* calendar;
    std::vector<std::string> hrefs;
  };
  std::vector<Listed> listings;
  std::size_t objects_left = 0;
  for (const auto& cal : connection.calendars) {
    Listed listed{account.id + ":" + cal.href, &cal, {}};
    std::optional<std::string> refused;
    // The bounds are checked before a request is built; a bad one counts as a failure of each
    // calendar, and nothing is sent.
    if (!is_caldav_utc_text(lo_text)) refused = "from: InvalidTimestamp";
    else if (!is_caldav_utc_text(hi_text)) refused = "to: InvalidTimestamp";
    if (!refused) {
      auto answer = co_await caldav::caldav_in_time(
          client.report(cal.href, 1, caldav::event_query_request(lo_text, hi_text)), options_.limits.exchange);
      if (auto* f = std::get_if<caldav::Failure>(&answer)) {
        refused = f->text == kCalendarTimeoutText ? f->text : "list: " + f->text;
      } else {
        for (auto& item : caldav::listed_objects(std::get<std::vector<caldav::Response>>(answer)))
          listed.hrefs.push_back(std::move(item.href));
      }
    }
    if (refused) {
      // Only failed listings are counted. A failed fetch further down marks the reply incomplete
      // but doesn't lead to a second read.
      ++failed;
      reply.incomplete = true;
      report_problem(reply, account, "reading the events of a calendar: ", *refused);
      continue;
    }
    objects_left += listed.hrefs.size();
    listings.push_back(std::move(listed));
  }

  // The objects whose first share of the rule time ran out, for a second
  // round with a whole object's budget; their data is kept up to a bound.
  struct Deferred {
    // Points into listings, which must not grow once fetching has begun, or the pointer would
    // dangle.
    const Listed* listing;
    std::string href;
    std::string data;
  };
  std::vector<Deferred> deferred;
  std::size_t deferred_bytes = 0;
  std::vector<std::string> stopped_names;
  std::string stopped_reason;
  // The time of a default expansion budget plus the grace for the child; a first share as long as
  // this would gain nothing from a second round.
  const std::chrono::milliseconds whole_share = calendar::ExpandBudget{}.time + calendar::kChildGrace;
  bool stop = false;

  // Takes one object's expansion into the reply; an object whose rules
  // weren't worked out is named.
  const auto take = [&](const Listed& listing, const std::string& href, const std::string& data,
                        calendar::BoundedExpansion& expanded) {
    if (auto* stopped = std::get_if<calendar::ExpandStopped>(&expanded)) {
      reply.incomplete = true;
      stopped_names.push_back(calendar::object_name(data, href));
      // The first reason speaks for all the names, since they are reported together as one
      // problem.
      if (stopped_reason.empty()) stopped_reason = stopped->reason;
    } else if (auto* x = std::get_if<calendar::Expanded>(&expanded)) {
      if (x->skipped) reply.incomplete = true;
      for (const auto& occurrence : x->events) {
        auto event = calendar::event_from_expanded(listing.calendar_id, href, occurrence, local());
        // Keeps events that overlap the window, whose end is exclusive. The test on start_ms
        // admits an event without length: one that starts and ends exactly at from_ms has no end
        // after it but still belongs.
        if (event && event->start_ms < to_ms && (event->end_ms > from_ms || event->start_ms >= from_ms))
          reply.events.push_back(std::move(*event));
      }
    } else {
      // The remaining case is an expansion that failed with a text, such as a failed worker; it
      // isn't reported by name.
      reply.incomplete = true;
    }
    if (reply.events.size() > kMaxEvents) {
      reply.incomplete = true;
      stop = true;
    }
  };

  for (const Listed& listing : listings) {
    const std::vector<std::string>& hrefs = listing.hrefs;
    for (std::size_t first = 0; first < hrefs.size() && !stop; first += kPerReport) {
      const std::vector<std::string> slice(hrefs.begin() + first,
                                           hrefs.begin() + std::min(hrefs.size(), first + kPerReport));
      auto fetched = co_await caldav::caldav_in_time(
          client.report(listing.calendar->href, 1, caldav::multiget_request(slice)), options_.limits.exchange);
      if (auto* f = std::get_if<caldav::Failure>(&fetched)) {
        // Objects that will never arrive leave the count, so those still to come get larger
        // shares.
        objects_left -= std::min(objects_left, slice.size());
        reply.incomplete = true;
        report_problem(reply, account, "reading events from a calendar: ",
                       f->text == kCalendarTimeoutText ? f->text : "fetch: " + f->text);
        continue;
      }
      auto objects = caldav::fetched_objects(std::get<std::vector<caldav::Response>>(fetched));
      // Entries without data are removed first, which lets the loop below dereference data
      // unchecked and lets the size comparison notice them.
      std::erase_if(objects, [](const caldav::Fetched& o) { return !o.data; });
      if (objects.size() < slice.size()) reply.incomplete = true;
      // A server may answer with other objects than those asked for.
      objects_left -= std::min(objects_left, slice.size() - std::min(slice.size(), objects.size()));
      for (auto& object : objects) {
        // Counts this object and all after it, and is read before the decrement so that the
        // current object has a part in the division. Oversized objects are counted down too.
        const std::size_t here_and_after = std::max<std::size_t>(objects_left, 1);
        if (objects_left > 0) --objects_left;
        if (object.data->size() > kMaxObjectBytes) {
          reply.incomplete = true;
          continue;
        }
        const std::chrono::milliseconds share =
            calendar::first_share(rules_until - Clock::now(), here_and_after, options_.limits.rule_first_share,
                                  std::min(whole_share, options_.limits.rule_first_share_most));
        // expand_in_pool gets its own copy, because the data is needed afterwards to name the
        // object or to defer it.
        std::string data = std::move(*object.data);
        calendar::BoundedExpansion expanded = co_await expand_in_pool(data, lo, hi, rules_until, share);
        // A second round is worthwhile only if time was what ran out, the share was shorter than a
        // whole one and the account's rule time isn't over. Other stops would only repeat
        // themselves.
        const bool ran_out = std::holds_alternative<calendar::ExpandStopped>(expanded) &&
                             std::get<calendar::ExpandStopped>(expanded).reason == calendar::kRulesTookTooLong &&
                             share < whole_share && Clock::now() < rules_until;
        // When the held data would pass the bound, the object isn't deferred but goes to take,
        // which names it as stopped.
        if (ran_out && deferred_bytes + data.size() <= kMaxDeferredBytes) {
          deferred_bytes += data.size();
          deferred.push_back(Deferred{&listing, object.href, std::move(data)});
          continue;
        }
        take(listing, object.href, data, expanded);
        if (stop) break;
      }
    }
    if (stop) break;
  }
  // Runs after every calendar has been fetched, so slow rules hold up no other object. Nothing is
  // deferred again: what stops now is named. These events land at the end of the reply, and
  // merge_events puts them in order.
  for (Deferred& object : deferred) {
    if (stop) break;
    calendar::BoundedExpansion expanded = co_await expand_in_pool(object.data, lo, hi, rules_until, whole_share);
    take(*object.listing, object.href, object.data, expanded);
  }
  if (!stopped_names.empty())
    report_stopped_rules(reply, account, "reading events from a calendar: ", stopped_reason, stopped_names);
  // Requires at least one failure, so an account without calendars doesn't count as failed.
  const bool all_failed = failed > 0 && failed == connection.calendars.size();
  co_return std::pair<EventsReply, bool>(std::move(reply), all_failed);
}

// The data is taken by value and moved into the closure, so the worker owns it and doesn't depend
// on the caller's string.
async::Task<calendar::BoundedExpansion> CalendarService::expand_in_pool(std::string data, std::int64_t lo,
                                                                        std::int64_t hi, Deadline rules_until,
                                                                        std::chrono::milliseconds share) {
  const calendar::Zone* zone = &local();
  auto expand = [data = std::move(data), lo, hi, zone, rules_until, share] {
    return calendar::expand_events_bounded(data, lo, hi, *zone, {}, rules_until, share);
  };
  try {
    co_return co_await async::run_blocking(*options_.pool, std::move(expand));
  } catch (const std::exception&) {
    // A thrown exception becomes the text case of the result, so one bad object leaves the reply
    // incomplete instead of ending the whole read.
    co_return calendar::BoundedExpansion(std::string("the worker failed"));
  }
}

async::Task<std::variant<EventsReply, std::string>> CalendarService::read_events_of_calendars(const Record& account,
                                                                                              std::int64_t from_ms,
                                                                                              std::int64_t to_ms,
                                                                                              Deadline rules_until) {
  using Read = std::pair<EventsReply, bool>;
  auto first = co_await read_account_events(account, from_ms, to_ms, rules_until);
  if (auto* failed = std::get_if<std::string>(&first)) co_return std::move(*failed);
  // One calendar that could be listed is enough to keep this reply; its problems tell about the
  // others.
  if (!std::get<Read>(first).second) co_return std::move(std::get<Read>(first).first);
  // A cached connection may have gone stale, so it is dropped and the second read connects anew.
  // Both reads share rules_until, so the retry gets no extra rule time.
  forget_account(account.id);
  auto second = co_await read_account_events(account, from_ms, to_ms, rules_until);
  // If reconnecting fails, the first reply is still returned, because it carries a problem for
  // each calendar.
  if (!std::holds_alternative<Read>(second)) co_return std::move(std::get<Read>(first).first);
  co_return std::move(std::get<Read>(second).first);
}

// The record is taken by value because the coroutines it is passed to hold it by reference across
// their waits.
async::Task<std::variant<CalendarConnection, std::string>> CalendarService::calendars_for_account(Record account) {
  auto done = co_await async::with_timeout(connect_calendars_in_time(account), options_.limits.account);
  if (!done) co_return std::string(kCalendarTimeoutText);
  co_return std::move(*done);
}

async::Task<EventsOutcome> CalendarService::events_for_account(Record account, std::int64_t from_ms,
                                                               std::int64_t to_ms) {
  // One budget for all the account's repeat rules, inside its limit: each
  // looping object may take seconds, and many of them would otherwise use
  // up the account's time and lose the events read.
  const Deadline rules_until = Clock::now() + options_.limits.rules;
  auto reading = read_events_of_calendars(account, from_ms, to_ms, rules_until);
  auto done = co_await async::with_timeout(std::move(reading), options_.limits.account);
  // Running out of time gives up the whole reply, even calendars already read. The three outcomes
  // stay distinct because merge_events words a timeout itself but passes on an unreachable
  // account's own text.
  if (!done) co_return EventsTimedOut{};
  if (auto* failed = std::get_if<std::string>(&*done)) co_return EventsUnreachable{std::move(*failed)};
  co_return AccountEvents{std::get<EventsReply>(std::move(*done))};
}

}  // namespace zqv::mail
