/*
 * Finds a client's calendars by walking PROPFIND answers from principal to home sets to
 * collections, and then asks each collection for its name. list_calendars picks the road: with
 * Google paths given, failed steps are logged and passed over, otherwise the first failure ends
 * the walk with a prefixed text. Requests run through caldav_in_time, so the limit applies to a
 * step and not to the whole listing. Both roads share the helpers that read home sets and
 * calendars out of the responses.
 */
#include "zqv-mail/caldav/listing.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "zqv-mail/caldav/in_time.hpp"
#include "zqv-mail/caldav/texts.hpp"
#include "zqv-mail/caldav/together.hpp"

namespace zqv::mail::caldav {
namespace {

using Duration = std::chrono::steady_clock::duration;
using Responses = std::vector<Response>;

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The principal, asked of the base path and then of "/": one limit for both.
async::Task<Outcome<std::optional<std::string>>> find_principal(Client& client) {
  const std::string base_path = path_of(client.base());
  // An answer without a principal and a 404 both lead on to "/"; any other error ends the search
  // here, and the root is not tried.
  auto first = co_await client.propfind(base_path, 0, principal_request());
  if (const auto* responses = std::get_if<Responses>(&first)) {
    for (const auto& r : *responses)
      if (auto p = href_in(r, xml::kDav, "current-user-principal")) co_return p;
  } else if (std::get<Error>(first).debug() != "BadStatusCode(404)") {
    co_return std::get<Error>(first);
  }
  auto root = co_await client.propfind("/", 0, principal_request());
  if (auto* error = std::get_if<Error>(&root)) co_return *error;
  for (const auto& r : std::get<Responses>(root))
    if (auto p = href_in(r, xml::kDav, "current-user-principal")) co_return p;
  // Both places answered but named no principal. That is a success with an empty value, which
  // ordinary_road treats differently from a failure.
  co_return std::optional<std::string>();
}

std::vector<std::string> home_sets_of(const Responses& responses) {
  std::vector<std::string> out;
  for (const auto& r : responses)
    for (auto& h : hrefs_in(r, xml::kCaldav, "calendar-home-set")) out.push_back(path_of(h));
  return out;
}

std::vector<std::string> calendars_of(const Responses& responses) {
  std::vector<std::string> out;
  for (const auto& r : responses)
    if (is_calendar(r) && !r.href.empty()) out.push_back(r.href);
  return out;
}

// Each failure text gets the name of its step in front, as in "principal: BadStatusCode(500)". A
// calendar found before a later home fails is dropped with the rest, since only the text is
// returned.
async::Task<std::variant<Listing, std::string>> ordinary_road(Client& client, Duration limit) {
  auto principal = co_await caldav_in_time(find_principal(client), limit);
  if (auto* f = std::get_if<Failure>(&principal)) co_return "principal: " + f->text;
  std::vector<std::string> homes;
  if (const auto& p = std::get<std::optional<std::string>>(principal)) {
    auto sets = co_await caldav_in_time(client.propfind(*p, 0, home_set_request()), limit);
    if (auto* f = std::get_if<Failure>(&sets)) co_return "calendar home set: " + f->text;
    homes = home_sets_of(std::get<Responses>(sets));
  }
  // Without a principal, or with a home set that lists nothing, the base path itself is searched
  // as the only home.
  if (homes.empty()) homes.push_back(path_of(client.base()));

  Listing listing;
  for (const auto& home : homes) {
    // Depth 1 covers the home and its direct members, so a home that is itself a calendar is
    // listed too.
    auto found = co_await caldav_in_time(client.propfind(home, 1, collections_request()), limit);
    if (auto* f = std::get_if<Failure>(&found)) co_return "find calendars: " + f->text;
    for (auto& href : calendars_of(std::get<Responses>(found))) {
      // The names are asked one after another, so slow look-ups add up: five calendars may take up
      // to five times the limit. The href is copied into the call because it is moved into the
      // entry afterwards.
      auto name = co_await calendar_display_name(client, href, limit);
      listing.calendars.push_back({std::move(href), std::move(name)});
    }
  }
  co_return listing;
}

async::Task<Listing> google_road(Client& client, const GooglePaths& google, Duration limit) {
  // The principal path is always searched, first and without its trailing slashes; home sets are
  // added behind it unless the same text is already there.
  std::vector<std::string> paths{strip_trailing_slashes(google.principal_path)};
  // A failure here is only logged and doesn't reach listing.problems, because the principal path
  // is still left to search.
  auto sets = co_await caldav_in_time(client.propfind(google.principal_path, 0, home_set_request()), limit);
  if (auto* f = std::get_if<Failure>(&sets)) {
    log_calendar_line(fmt::format("the account's home set ({}): {}", redact_path_for_log(paths.front()), f->text));
  } else {
    for (auto& h : home_sets_of(std::get<Responses>(sets)))
      if (std::find(paths.begin(), paths.end(), h) == paths.end()) paths.push_back(h);
  }
  Listing listing;
  std::vector<std::string> found;
  for (const auto& path : paths) {
    auto answer = co_await caldav_in_time(client.propfind(path, 1, collections_request()), limit);
    // Any failure, a time-out included, earns one second try with a slash added, so one path can
    // take twice the limit. Only the second failure is reported.
    if (std::holds_alternative<Failure>(answer))
      answer = co_await caldav_in_time(client.propfind(path + "/", 1, collections_request()), limit);
    if (auto* f = std::get_if<Failure>(&answer)) {
      log_calendar_line(fmt::format("listing from {}: {}", redact_path_for_log(path), f->text));
      listing.problems.push_back("listing the calendars from the account's own address: " + f->text);
      continue;
    }
    for (auto& href : calendars_of(std::get<Responses>(answer)))
      if (std::find(found.begin(), found.end(), href) == found.end()) found.push_back(std::move(href));
  }
  // With no calendar found, even when every path failed, the known calendar path is offered under
  // the account's address as its name. The problems gathered so far stay in the listing.
  if (found.empty()) {
    listing.calendars.push_back({google.calendar_path, google.address});
    co_return listing;
  }
  // The display names are asked all at once.
  std::vector<async::Task<std::optional<std::string>>> lookups;
  for (const auto& href : found) lookups.push_back(calendar_display_name(client, href, limit));
  auto names = co_await all_together(std::move(lookups), std::optional<std::string>());
  // Names are matched to hrefs by position, so lookups has to be filled in the order of found.
  for (std::size_t i = 0; i < found.size(); ++i) listing.calendars.push_back({found[i], std::move(names[i])});
  co_return listing;
}

}  // namespace

// The href is taken by value so that the coroutine keeps its own copy while it waits in a list of
// look-ups. The client is held by reference and must outlive the task.
async::Task<std::optional<std::string>> calendar_display_name(Client& client, std::string href, Duration limit) {
  auto answer = co_await caldav_in_time(client.propfind(href, 0, display_name_request()), limit);
  if (const auto* responses = std::get_if<Responses>(&answer))
    for (const auto& r : *responses)
      if (auto name = display_name(r)) co_return name;
  co_return std::nullopt;
}

async::Task<std::variant<Listing, std::string>> list_calendars(Client& client, const std::optional<GooglePaths>& google,
                                                               Duration limit) {
  if (google) co_return co_await google_road(client, *google, limit);
  co_return co_await ordinary_road(client, limit);
}

}  // namespace zqv::mail::caldav
