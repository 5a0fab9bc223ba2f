#pragma once
// Finding the calendar service of a calendar address (RFC 6764): the secure
// service only ("_caldavs", https), SRV targets and redirects kept to the
// address's registrable domain, the context path from TXT "path=", the
// address's own path or "/.well-known/caldav", checked for "calendar-access".

#include <string>
#include <variant>

#include <boost/asio/thread_pool.hpp>

#include "zqv-mail/caldav/client.hpp"
#include "zqv-mail/caldav/dns.hpp"

namespace zqv::mail::caldav {

// "MissingScheme", "UnknownScheme", "MissingHost", "InvalidDomain(..)",
// "Dns(..)", "MalformedRecord(..)", "NotAvailable", "NotFound".
struct DiscoveryError {
  std::string kind;
  std::string detail;
  std::string debug() const { return detail.empty() ? kind : kind + "(" + detail + ")"; }
};

// The calendar address as the client's home: "caldavs" reads as "https";
// any other scheme than https fails.
std::variant<url::Url, DiscoveryError> calendar_home(std::string_view address);

// Moves the client's base to the found context.
async::Task<std::optional<DiscoveryError>> discover_service(Client& client, Resolver& resolver,
                                                            boost::asio::thread_pool& pool);

}  // namespace zqv::mail::caldav
