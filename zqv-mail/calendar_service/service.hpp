#pragma once
// The calendars of the mail accounts: the signed-in connection of each
// account (kept for 300 seconds, a failure for 10), the events of all its
// calendars in a window, and the per-account steps of the Mail page's
// "calendars" and "events" methods.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-mail/accounts.hpp"
#include "zqv-mail/caldav/client.hpp"
#include "zqv-mail/caldav/dns.hpp"
#include "zqv-mail/caldav/listing.hpp"
#include "zqv-mail/calendar_service/records.hpp"
#include "zqv-mail/icalendar/bounded_expand.hpp"
#include "zqv-mail/icalendar/zones.hpp"

namespace zqv::mail {

enum class LoginFailure { needs_sign_in, unreachable };

// The credentials of an account, as its sign-in gives them.
using CalendarLogin =
    std::function<async::Task<std::variant<caldav::Credentials, LoginFailure>>(const Record& account)>;

struct CalendarLimits {
  std::chrono::steady_clock::duration exchange = std::chrono::seconds(30);
  std::chrono::steady_clock::duration connect = std::chrono::seconds(30);
  std::chrono::steady_clock::duration account = std::chrono::seconds(45);
  // The repeat rules of one account's events are worked out within this,
  // from the start of its step: one share of the account's time, whatever
  // the number of objects. Past it the reading goes on without them.
  std::chrono::steady_clock::duration rules = std::chrono::seconds(20);
  // Each object's first go at its rules, before the objects that ran out of
  // theirs get a second: an even part of the rule time left, at least the
  // first and at most the second of these (calendar/rule_rounds.hpp).
  std::chrono::milliseconds rule_first_share{100};
  std::chrono::milliseconds rule_first_share_most{500};
};

struct CalendarConnection {
  std::vector<caldav::CalendarEntry> calendars;
  std::vector<std::string> problems;
  std::chrono::steady_clock::time_point made_at;
  std::shared_ptr<caldav::Client> client;
};

// What one account's events step gives: its events, or why its calendars
// could not be reached (the connection's failure text, host first), or a
// time-out.
struct AccountEvents {
  EventsReply reply;
};
struct EventsUnreachable {
  std::string problem;
};
struct EventsTimedOut {};
using EventsOutcome = std::variant<AccountEvents, EventsUnreachable, EventsTimedOut>;

class CalendarService {
 public:
  struct Options {
    CalendarLogin login;
    // The accounts of "accounts.json" now (to check an account still exists
    // before its connection is kept).
    std::function<std::vector<Record>()> accounts;
    boost::asio::thread_pool* pool = nullptr;
    http::ClientOptions http;                    // roots for tests; the system's otherwise
    std::shared_ptr<caldav::Resolver> resolver;  // none: c-ares with the system's servers
    CalendarLimits limits;
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    const calendar::Zone* local = nullptr;  // none: the computer's zone
  };

  explicit CalendarService(Options options);

  // -- the connection (sign-in, discovery, listing) and its cache
  async::Task<std::variant<CalendarConnection, std::string>> connect_calendars(const Record& account);
  async::Task<std::variant<CalendarConnection, std::string>> connect_calendars_in_time(const Record& account);
  void forget_account(std::string_view id);
  void clear();

  // -- events
  // The reply and whether every calendar's listing failed, or the text of
  // why the account could not be connected.
  // The window is in milliseconds since the Unix epoch; repeat rules are
  // worked out until `rules_until` (see expand_events_bounded).
  using Deadline = std::chrono::steady_clock::time_point;
  async::Task<std::variant<std::pair<EventsReply, bool>, std::string>> read_account_events(
      const Record& account, std::int64_t from_ms, std::int64_t to_ms, Deadline rules_until = Deadline::max());
  async::Task<std::variant<EventsReply, std::string>> read_events_of_calendars(const Record& account,
                                                                               std::int64_t from_ms, std::int64_t to_ms,
                                                                               Deadline rules_until = Deadline::max());

  // -- the per-account steps, each within the account limit
  async::Task<std::variant<CalendarConnection, std::string>> calendars_for_account(Record account);
  async::Task<EventsOutcome> events_for_account(Record account, std::int64_t from_ms, std::int64_t to_ms);

  const CalendarLimits& limits() const { return options_.limits; }

 private:
  struct Failed {
    std::string message;
    std::chrono::steady_clock::time_point at;
  };
  using Entry = std::variant<CalendarConnection, Failed>;

  const calendar::Zone& local() const;
  void report_problem(EventsReply& reply, const Record& account, std::string prefix, const std::string& failure) const;
  // One problem naming the objects whose repeat rules weren't worked out.
  void report_stopped_rules(EventsReply& reply, const Record& account, std::string prefix, std::string_view reason,
                            const std::vector<std::string>& names) const;
  // One object expanded on the blocking pool within `share` of rule time.
  async::Task<calendar::BoundedExpansion> expand_in_pool(std::string data, std::int64_t lo, std::int64_t hi,
                                                         Deadline rules_until, std::chrono::milliseconds share);

  Options options_;
  std::shared_ptr<http::Client> http_;
  std::mutex cache_lock_;
  std::map<std::string, Entry, std::less<>> cache_;
};

}  // namespace zqv::mail
