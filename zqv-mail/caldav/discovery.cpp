/*
 * Finds the calendar service behind an address and leaves its URL in the client's base. The typed
 * address is first turned into an accepted URL. Discovery then asks DNS for SRV records and
 * perhaps a TXT path, falls back on the address's own host, and tries the candidates in order
 * until one answers as a calendar server. The resolver's calls block, so they run on the thread
 * pool. No error returned means that the base was set; after an error it is as it was before.
 */
#include "zqv-mail/caldav/discovery.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/caldav/texts.hpp"
#include "zqv-mail/servers.hpp"

namespace zqv::mail::caldav {

std::variant<url::Url, DiscoveryError> calendar_home(std::string_view address) {
  std::string text(text::trim(address));
  const std::string lower = text::ascii_lower(text.substr(0, 10));
  if (lower.starts_with("caldavs://")) text = "https://" + text.substr(10);
  auto parsed = url::parse(text);
  if (!parsed) {
    // The kind of failure is told from the parser's message, so this depends on the word "scheme"
    // staying in it. Other parse failures are reported as a missing host.
    if (parsed.error().message().find("scheme") != std::string::npos) return DiscoveryError{"MissingScheme", {}};
    return DiscoveryError{"MissingHost", {}};
  }
  // A plain calendar service is never used, but a test run's own.
  if (parsed->scheme == "http" && is_test_calendar_origin(text)) return std::move(*parsed);
  if (parsed->scheme == "http" || parsed->scheme == "caldav") return DiscoveryError{"NotAvailable", {}};
  if (parsed->scheme != "https") return DiscoveryError{"UnknownScheme", {}};
  if (std::holds_alternative<url::NoHost>(parsed->host)) return DiscoveryError{"MissingHost", {}};
  return std::move(*parsed);
}

namespace {

std::string origin_at(std::string_view host, std::uint16_t port) {
  return port == 443 ? fmt::format("https://{}", host) : fmt::format("https://{}:{}", host, port);
}

// Whether the context answers OPTIONS as a calendar server. A server that
// refuses the sign-in is taken as found, so the listing can say so.
async::Task<bool> serves_calendars(Client& client, const std::string& context) {
  auto reply = co_await client.options(context);
  if (const auto* ok = std::get_if<std::pair<int, std::string>>(&reply)) {
    if (ok->first == 401 || ok->first == 403) co_return true;
    // A success status is not enough, since an ordinary web server may answer OPTIONS as well. The
    // DAV header must name calendar-access.
    co_return ok->first >= 200 && ok->first <= 299 && ok->second.find("calendar-access") != std::string::npos;
  }
  // A request that failed counts as no calendar server, which lets the caller go on to the next
  // candidate.
  co_return false;
}

struct Candidate {
  std::string origin;
  bool own;  // the calendar address's own host
};

// The SRV targets that may be asked, best first. Targets outside the
// address's domain are never asked; "." says there is no service.
std::variant<std::vector<Candidate>, DiscoveryError> candidates_of(const Client& client,
                                                                   std::vector<SrvRecord> records) {
  // The lowest priority number comes first, and among equals the highest weight: priority/weight
  // pairs 10/5, 0/1, 10/60 are tried as 0/1, 10/60, 10/5.
  std::sort(records.begin(), records.end(), [](const SrvRecord& a, const SrvRecord& b) {
    return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
  });
  std::vector<Candidate> out;
  for (const auto& r : records) {
    std::string target = r.target;
    while (!target.empty() && target.back() == '.') target.pop_back();
    // One such record ends the discovery, even when records before it gave usable candidates.
    if (target.empty()) return DiscoveryError{"NotAvailable", {}};
    std::string origin = origin_at(target, r.port);
    if (!client.may_send_to(origin + "/")) {
      log_calendar_line("service discovery: a service host outside the address's domain was not asked");
      continue;
    }
    out.push_back({std::move(origin), false});
  }
  // Records that were all refused are an error, unlike having no records: an empty list without an
  // error sends discover_service to the address's own host.
  if (!records.empty() && out.empty()) return DiscoveryError{"NotAvailable", {}};
  return out;
}

std::variant<std::optional<std::string>, DiscoveryError> path_of_texts(const std::vector<std::string>& texts) {
  if (texts.empty()) return std::optional<std::string>();
  if (!texts.front().starts_with("path="))
    return DiscoveryError{"MalformedRecord", "missing expected prefix path= from TXT record"};
  // Only the first text counts. "path=/dav" gives "/dav", and a bare "path=" gives empty text,
  // which is later handled as no path.
  return std::optional<std::string>(texts.front().substr(5));
}

// Returns the error, or none on success. The output is assigned only on success, so the caller's
// list stays as it was after a failure.
std::optional<DiscoveryError> take_candidates(const Client& client, Result<std::vector<SrvRecord>> records,
                                              std::vector<Candidate>& out) {
  if (!records) return DiscoveryError{"Dns", records.error().full_text()};
  auto chosen = candidates_of(client, std::move(*records));
  if (auto* error = std::get_if<DiscoveryError>(&chosen)) return std::move(*error);
  out = std::move(std::get<std::vector<Candidate>>(chosen));
  return std::nullopt;
}

std::optional<DiscoveryError> take_path(Result<std::vector<std::string>> texts, std::optional<std::string>& out) {
  if (!texts) return DiscoveryError{"Dns", texts.error().full_text()};
  auto path = path_of_texts(*texts);
  if (auto* error = std::get_if<DiscoveryError>(&path)) return std::move(*error);
  out = std::move(std::get<std::optional<std::string>>(path));
  return std::nullopt;
}

// Where "/.well-known/caldav" sends the client, when it does.
std::optional<std::string> redirect_of(const std::string& origin, const Outcome<std::pair<int, std::string>>& probe) {
  const auto* ok = std::get_if<std::pair<int, std::string>>(&probe);
  if (!ok || ok->first < 300 || ok->first > 399 || ok->second.empty()) return std::nullopt;
  return ok->second.starts_with("/") ? origin + ok->second : ok->second;
}

}  // namespace

async::Task<std::optional<DiscoveryError>> discover_service(Client& client, Resolver& resolver,
                                                            boost::asio::thread_pool& pool) {
  // A copy held by the coroutine, because domain points into it and is used across the code below.
  const url::Url home = client.home();
  const auto* domain = std::get_if<url::Domain>(&home.host);
  // An IP address has no service name to look up, so the DNS steps are skipped for it.
  const std::string name = domain ? "_caldavs._tcp." + domain->name : std::string();
  std::vector<Candidate> candidates;
  std::optional<std::string> txt_path;
  std::optional<DiscoveryError> failed;
  if (domain) {
    // The name is copied into the task, but the resolver is held by reference and must outlive the
    // lookup.
    auto ask = [&resolver, name] { return resolver.srv(name); };
    auto records = co_await async::run_blocking(pool, std::move(ask));
    failed = take_candidates(client, std::move(records), candidates);
  }
  // The TXT path belongs to the SRV service, so it is not asked for when the address's own host
  // will be used.
  if (!failed && !candidates.empty()) {
    auto ask = [&resolver, name] { return resolver.txt(name); };
    auto texts = co_await async::run_blocking(pool, std::move(ask));
    failed = take_path(std::move(texts), txt_path);
  }
  if (failed) co_return failed;
  if (candidates.empty()) {
    const std::string host = url::host_text(home.host);
    // Only a test run's own calendar server is plain HTTP (calendar_home).
    candidates.push_back({home.scheme == "http" ? fmt::format("http://{}:{}", host, home.port.value_or(80))
                                                : origin_at(host, home.port.value_or(443)),
                          true});
  }

  const std::string home_path = path_of(client.base());
  for (const auto& c : candidates) {
    std::string context = c.origin + "/";
    // The path is chosen by precedence: the TXT path first, then the path the user gave if this is
    // the address's own host, then the redirect of the well-known address, and "/" when none of
    // them applies.
    if (txt_path && !txt_path->empty()) {
      context = c.origin + (txt_path->starts_with("/") ? *txt_path : "/" + *txt_path);
    } else if (c.own && home_path != "/") {
      context = c.origin + home_path;
    } else {
      auto probe = co_await client.probe(c.origin + "/.well-known/caldav");
      if (auto moved = redirect_of(c.origin, probe)) context = std::move(*moved);
    }
    // A redirect may name another host, so the final URL is checked again before the sign-in is
    // sent. A refusal here ends the discovery and leaves the remaining candidates unasked.
    if (!client.may_send_to(context)) co_return DiscoveryError{"NotAvailable", {}};
    if (co_await serves_calendars(client, context)) {
      client.set_base(context);
      co_return std::nullopt;
    }
  }
  // Reached when each candidate was asked and none answered as a calendar server.
  co_return DiscoveryError{"NotFound", {}};
}

}  // namespace zqv::mail::caldav
