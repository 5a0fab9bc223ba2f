#include "zqv-mail/caldav/discovery.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "zqv-core/async/runtime.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-mail/calendar/texts.hpp"

namespace zqv::mail::caldav {

std::variant<url::Url, DiscoveryError> calendar_home(std::string_view address) {
  std::string text(text::trim(address));
  const std::string lower = text::ascii_lower(text.substr(0, 10));
  if (lower.starts_with("caldavs://")) text = "https://" + text.substr(10);
  auto parsed = url::parse(text);
  if (!parsed) {
    if (parsed.error().message().find("scheme") != std::string::npos) return DiscoveryError{"MissingScheme", {}};
    return DiscoveryError{"MissingHost", {}};
  }
  if (parsed->scheme == "http" || parsed->scheme == "caldav")
    return DiscoveryError{"NotAvailable", {}};  // plain calendar service is never used
  if (parsed->scheme != "https") return DiscoveryError{"UnknownScheme", {}};
  if (std::holds_alternative<url::NoHost>(parsed->host)) return DiscoveryError{"MissingHost", {}};
  return std::move(*parsed);
}

namespace {

std::string origin_of(std::string_view host, std::uint16_t port) {
  return port == 443 ? fmt::format("https://{}", host) : fmt::format("https://{}:{}", host, port);
}

// Whether the context answers OPTIONS as a calendar server. A server that
// refuses the sign-in is taken as found, so the listing can say so.
async::Task<bool> serves_calendars(Client& client, const std::string& context) {
  auto reply = co_await client.options(context);
  if (const auto* ok = std::get_if<std::pair<int, std::string>>(&reply)) {
    if (ok->first == 401 || ok->first == 403) co_return true;
    co_return ok->first >= 200 && ok->first <= 299 && ok->second.find("calendar-access") != std::string::npos;
  }
  co_return false;
}

}  // namespace

async::Task<std::optional<DiscoveryError>> discover_service(Client& client, Resolver& resolver,
                                                            boost::asio::thread_pool& pool) {
  const url::Url home = client.home();
  const std::string home_origin = url::host_text(home.host);
  const std::uint16_t home_port = home.port.value_or(443);
  std::string home_path = path_of(client.base());

  struct Candidate {
    std::string origin;
    bool own;
  };
  std::vector<Candidate> candidates;
  std::optional<std::string> txt_path;
  if (const auto* domain = std::get_if<url::Domain>(&home.host)) {
    const std::string name = "_caldavs._tcp." + domain->name;
    auto records = co_await async::run_blocking(pool, [&resolver, name] { return resolver.srv(name); });
    if (!records) co_return DiscoveryError{"Dns", records.error().full_text()};
    std::sort(records->begin(), records->end(), [](const SrvRecord& a, const SrvRecord& b) {
      return a.priority != b.priority ? a.priority < b.priority : a.weight > b.weight;
    });
    for (const auto& r : *records) {
      std::string target = r.target;
      while (!target.empty() && target.back() == '.') target.pop_back();
      if (target.empty()) co_return DiscoveryError{"NotAvailable", {}};  // "." says there is no service
      const std::string origin = origin_of(target, r.port);
      if (!client.may_send_to(origin + "/")) {
        log_calendar_line(fmt::format("service discovery: a service host outside the address's domain was not asked ({})",
                                      target));
        continue;
      }
      candidates.push_back({origin, false});
    }
    if (!records->empty()) {
      if (candidates.empty()) co_return DiscoveryError{"NotAvailable", {}};
      auto texts = co_await async::run_blocking(pool, [&resolver, name] { return resolver.txt(name); });
      if (!texts) co_return DiscoveryError{"Dns", texts.error().full_text()};
      for (const auto& t : *texts) {
        if (!t.starts_with("path=")) co_return DiscoveryError{"MalformedRecord", "missing expected prefix path= from TXT record"};
        txt_path = t.substr(5);
        break;
      }
    }
  }
  if (candidates.empty()) candidates.push_back({origin_of(home_origin, home_port), true});

  for (const auto& c : candidates) {
    std::string context;
    if (txt_path && !txt_path->empty()) {
      context = c.origin + (txt_path->starts_with("/") ? *txt_path : "/" + *txt_path);
    } else if (c.own && home_path != "/") {
      context = c.origin + home_path;
    } else {
      auto probe = co_await client.probe(c.origin + "/.well-known/caldav");
      context = c.origin + "/";
      if (const auto* ok = std::get_if<std::pair<int, std::string>>(&probe)) {
        if (ok->first >= 300 && ok->first <= 399 && !ok->second.empty()) {
          auto moved = ok->second.starts_with("/") ? std::optional<std::string>(c.origin + ok->second)
                                                   : std::optional<std::string>(ok->second);
          if (!client.may_send_to(*moved)) co_return DiscoveryError{"NotAvailable", {}};
          context = *moved;
        }
      }
    }
    if (!client.may_send_to(context)) co_return DiscoveryError{"NotAvailable", {}};
    if (co_await serves_calendars(client, context)) {
      client.set_base(context);
      co_return std::nullopt;
    }
  }
  co_return DiscoveryError{"NotFound", {}};
}

}  // namespace zqv::mail::caldav
