#pragma once
// An account's servers: the providers' presets, the Google calendar
// addresses of a Google sign-in, which accounts have calendars, the check of
// a password account's request, and certificate fingerprints.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-mail/accounts.hpp"
#include "zqv-mail/errors.hpp"

namespace zqv::mail {

using Fingerprint = std::array<std::uint8_t, 32>;

// Where a login connects: host and port, how TLS starts, and the pinned
// certificate when the account trusts one.
struct ServerEndpoint {
  std::string host;
  std::uint16_t port = 0;
  Security security = Security::tls;
  std::optional<Fingerprint> pin;
  // The pin was made for another host (the account's IMAP server, when mail
  // goes out through a host derived from it): a certificate then passes on
  // the pin or on the built-in roots and this host's name.
  bool pin_or_roots = false;
};

Server server_preset(Provider provider);

// Where an account sends mail: the provider's SMTP server, or for other
// accounts the IMAP host with "imap." read as "smtp." (587 with STARTTLS
// when the IMAP server uses it, else 465 with TLS).
ServerEndpoint smtp_server_preset(const Record& account);

std::optional<std::string> google_principal_url(std::string_view address);

struct GooglePaths {
  std::string principal_path;
  std::string calendar_path;
  std::string address;
};
std::optional<GooglePaths> google_calendar_paths(std::string_view address);

// The accounts that have calendars, each with its calendar address as its caldavUrl.
std::vector<Record> calendar_accounts(std::vector<Record> accounts);

// The first field of a password account's request that fails its check.
// A calendar address is HTTPS, but for a test run's own calendar server.
std::optional<AccountField> check_password_request(std::string_view address, const Server& server);

// Whether `address` lies on the calendar server of a test run, named by
// "ZQV_TEST_CALDAV_ORIGIN" (http://127.0.0.1:<port>; its use is logged): the
// only calendar address that is read over plain HTTP.
bool is_test_calendar_origin(std::string_view address);

// Accepts 64 hex digits, upper or lower case, with spaces, "-" or ":" anywhere.
std::optional<Fingerprint> parse_fingerprint(std::string_view text);
// 32 upper-case hex pairs joined by ":".
std::string format_fingerprint(const Fingerprint& fingerprint);

}  // namespace zqv::mail
