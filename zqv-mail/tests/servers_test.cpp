/*
 * Checks the helpers that turn what a person types for a mail account into server settings or into
 * a named bad field. The tests pass in plain values and compare the results, so they need no
 * fixture and share no state. Validation answers with the first field at fault, in a fixed order.
 * The Google, fingerprint and SMTP tests check derived values: URLs and paths from an address, a
 * colon form from hex digits, and a sending host from the IMAP host or the provider.
 */
#include <gtest/gtest.h>

#include "zqv-mail/servers.hpp"

namespace zqv::mail {
namespace {

TEST(CheckPasswordRequest, FieldsInOrder) {
  const Server good{"imap.example.com", 993, Security::tls, ""};
  // Blanks around the address are tolerated. A false result means that no field is at fault.
  EXPECT_FALSE(check_password_request("  ann@example.com ", good));
  // Each row gives the first field expected to fail, or nullopt when the input is accepted. The
  // "bad" row has both a wrong address and port 0 and expects address, which pins that order. The
  // 64-letter label is one over the DNS limit of 63. A full dotted quad passes, while 10.0.1 is
  // refused as a host.
  struct Case {
    const char* address;
    Server server;
    std::optional<AccountField> field;
  } cases[] = {
      {"@example.com", good, AccountField::address},
      {"ann@example", good, AccountField::address},
      {"a nn@example.com", good, AccountField::address},
      {"a@b@example.com", good, AccountField::address},
      {"bad", {"imap.example.com", 0, Security::tls, ""}, AccountField::address},
      {"a@b.c", {"10.0.0.1", 993, Security::tls, ""}, std::nullopt},
      {"a@b.c", {"10.0.1", 993, Security::tls, ""}, AccountField::host},
      {"a@b.c", {"imap.example.com.", 993, Security::tls, ""}, AccountField::host},
      {"a@b.c", {"-imap.example.com", 993, Security::tls, ""}, AccountField::host},
      {"a@b.c", {"imap_x.example.com", 993, Security::tls, ""}, AccountField::host},
      {"a@b.c", {std::string(64, 'a') + ".com", 993, Security::tls, ""}, AccountField::host},
      {"a@b.c", {std::string(250, 'a') + ".com", 993, Security::tls, ""}, AccountField::host},
      {"a@b.c", {"", 993, Security::tls, ""}, AccountField::host},
      {"a@b.c", {"imap.example.com", 0, Security::tls, ""}, AccountField::port},
      {"a@b.c", {"h.example", 993, Security::tls, "http://dav.example/"}, AccountField::caldav},
      // Plain HTTP on loopback only for a test run that names that origin.
      {"a@b.c", {"127.0.0.1", 993, Security::tls, "http://127.0.0.1:5232/"}, AccountField::caldav},
      {"a@b.c", {"h.example", 993, Security::tls, "https://u:p@dav.example/"}, AccountField::caldav},
      {"a@b.c", {"h.example", 993, Security::tls, "https://dav.example/cal/"}, std::nullopt},
      {"a@b.c", {"h.example", 993, Security::tls, "   "}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_password_request(c.address, c.server), c.field) << c.address << " " << c.server.imap_host;
  }
}

TEST(GoogleCalendar, AddressesAndAccounts) {
  EXPECT_EQ(google_principal_url(" ann@gmail.com "),
            "https://apidata.googleusercontent.com/caldav/v2/ann@gmail.com/user/");
  // Put raw into the URL, these would end the path segment, start a query or fragment, or read as
  // an escape. An empty address has no principal.
  for (const char* bad : {"a b@gmail.com", "a/b@gmail.com", "a?b", "a#b", "a%b", "a\\b", "a\x01", ""}) {
    EXPECT_FALSE(google_principal_url(bad)) << bad;
  }
  // The paths leave out scheme and host. The principal path also drops the trailing slash that the
  // URL above carries, while the calendar path keeps its own.
  auto paths = google_calendar_paths("ann@gmail.com");
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->principal_path, "/caldav/v2/ann@gmail.com/user");
  EXPECT_EQ(paths->calendar_path, "/caldav/v2/ann@gmail.com/events/");

  // This address contains a space, which google_principal_url refuses, yet the account is still
  // expected in the calendar list: selection does not test the address.
  Record google{"1", "a b@gmail.com", Provider::google, Via::oauth, server_preset(Provider::google), {}, 0};
  Record google_pw{"2", "x@gmail.com", Provider::google, Via::password, {"imap.gmail.com", 993, Security::tls, ""}, {},
                   0};
  Record ms{"3", "m@outlook.com", Provider::microsoft, Via::oauth, server_preset(Provider::microsoft), {}, 0};
  // A calendar URL of blanks counts as none, so this account must be left out.
  Record blank{"4", "o@x.y", Provider::other, Via::password, {"h", 993, Security::tls, "  "}, {}, 0};
  auto with = calendar_accounts({google, google_pw, ms, blank});
  ASSERT_EQ(with.size(), 1u);
  EXPECT_EQ(with[0].server.caldav_url, server_preset(Provider::google).caldav_url);
  EXPECT_EQ(server_preset(Provider::other).imap_host, "");
}

TEST(Fingerprint, ParseAndFormat) {
  const std::string lower(64, 'a');
  auto a = parse_fingerprint(lower);
  ASSERT_TRUE(a);
  const std::string formatted = format_fingerprint(*a);
  // 64 hex digits are 32 bytes, so 32 pairs and 31 colons make 64 + 31 = 95 characters.
  EXPECT_EQ(formatted.size(), 95u);
  EXPECT_EQ(formatted.substr(0, 6), "AA:AA:");
  EXPECT_EQ(parse_fingerprint(formatted), a);
  // The grouped part holds 12 digits and 52 follow, which makes 64 once the dash and the space are
  // skipped.
  EXPECT_EQ(parse_fingerprint("aaaa-aaaa aaaa" + std::string(52, 'a')), a);
  // 62 and 66 digits are still whole bytes, so it is the count that gets these refused.
  EXPECT_FALSE(parse_fingerprint(std::string(62, 'a')));
  EXPECT_FALSE(parse_fingerprint(std::string(66, 'a')));
  // There are 64 valid digits here, so only the tab can cause the refusal; a space in the same
  // place would be skipped.
  EXPECT_FALSE(parse_fingerprint("aa\t" + std::string(62, 'a')));
  EXPECT_FALSE(parse_fingerprint(std::string(63, 'a') + "g"));
}

TEST(SmtpPreset, ProvidersAndDerivedHosts) {
  Record other;
  // The host is trimmed and lower-cased before its leading "imap" label becomes "smtp". The port
  // follows the security: 587 for STARTTLS, 465 for TLS.
  other.server = {" IMAP.Example.COM ", 993, Security::starttls, ""};
  ServerEndpoint derived = smtp_server_preset(other);
  EXPECT_EQ(derived.host, "smtp.example.com");
  EXPECT_EQ(derived.port, 587);
  EXPECT_EQ(derived.security, Security::starttls);
  // Without an "imap" label there is nothing to swap, so the host stays as it is.
  other.server = {"mail.example.com", 993, Security::tls, ""};
  derived = smtp_server_preset(other);
  EXPECT_EQ(derived.host, "mail.example.com");
  EXPECT_EQ(derived.port, 465);
  // The server still says TLS, but a known provider's preset wins over anything derived from it.
  other.provider = Provider::microsoft;
  EXPECT_EQ(smtp_server_preset(other).security, Security::starttls);
  EXPECT_EQ(smtp_server_preset(other).port, 587);
}

}  // namespace
}  // namespace zqv::mail
