/*
 * Works out which servers an account talks to, from fixed presets or from the account's own IMAP
 * host, and checks what a user typed for a password account. The Google calendar functions all
 * build on google_principal_url: when it refuses an address, google_calendar_paths returns
 * nothing, while calendar_accounts falls back to the preset root. Fingerprints are converted
 * between text and bytes here too.
 */
#include "zqv-mail/servers.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-mail/text_filters.hpp"

namespace zqv::mail {

namespace {

constexpr std::string_view kGoogleCaldavRoot = "https://apidata.googleusercontent.com/caldav/v2/";

// For user and password only their presence is kept, never the value.
struct UrlParts {
  std::string scheme, host, path;
  bool has_user = false, has_password = false;
};

std::optional<UrlParts> parse_absolute_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // The flag lets schemes libcurl doesn't support through, so callers judge the scheme themselves.
  // Text without a scheme fails, as no default is given.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return std::nullopt;
  }
  UrlParts out;
  // libcurl allocates each part, so it is copied and freed here. False means the part is absent.
  auto part = [&](CURLUPart which, std::string& into) {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK) return false;
    into = value ? value : "";
    curl_free(value);
    return true;
  };
  std::string ignored;
  // Only the scheme is required; a missing host stays empty for the caller to test.
  if (!part(CURLUPART_SCHEME, out.scheme)) return std::nullopt;
  part(CURLUPART_HOST, out.host);
  part(CURLUPART_PATH, out.path);
  out.has_user = part(CURLUPART_USER, ignored);
  out.has_password = part(CURLUPART_PASSWORD, ignored);
  return out;
}

bool is_ascii_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ipv4(std::string_view host) {
  int parts = 0;
  std::size_t from = 0;
  while (from <= host.size()) {
    std::size_t dot = host.find('.', from);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view piece = host.substr(from, dot - from);
    // The length test comes before stoi, so the number can't overflow. An empty piece isn't
    // digits, so "1..2.3" fails.
    if (!is_ascii_digits(piece) || piece.size() > 3 || std::stoi(std::string(piece)) > 255) return false;
    ++parts;
    from = dot + 1;
  }
  return parts == 4;
}

// Accepts an IPv4 address or an ASCII DNS name of at most 253 characters with labels of at most
// 63. Names in other scripts must come in their "xn--" form, and IPv6 literals fail on the colon.
bool host_ok(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  const std::size_t last_dot = host.rfind('.');
  const std::string_view last = last_dot == std::string_view::npos ? host : host.substr(last_dot + 1);
  // A last label that is empty, numeric or starts with "0x" can only pass as a full IPv4 address,
  // so "1.2.3" and a name with a trailing dot are refused.
  if (last.empty() || is_ascii_digits(last) || text::equal_ascii_ci(last.substr(0, 2), "0x")) return is_ipv4(host);
  std::size_t from = 0;
  while (from <= host.size()) {
    std::size_t dot = host.find('.', from);
    if (dot == std::string_view::npos) dot = host.size();
    const std::string_view label = host.substr(from, dot - from);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
      if (!ok) return false;
    }
    from = dot + 1;
  }
  return true;
}

// Checks the shape only: one "@" with something before it, a dot somewhere after it, and no white
// space or control characters inside.
bool address_ok(std::string_view raw) {
  const std::string_view address = text::trim(raw);
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  if (address.substr(at + 1).find('.') == std::string_view::npos) return false;
  if (address.find('@', at + 1) != std::string_view::npos) return false;
  bool ok = true;
  text::for_each_char(address, [&](char32_t c) {
    if (text::is_white_space(c) || is_control_char(c)) ok = false;
  });
  return ok;
}

}  // namespace

Server server_preset(Provider provider) {
  switch (provider) {
    case Provider::google: return {"imap.gmail.com", 993, Security::tls, std::string(kGoogleCaldavRoot)};
    case Provider::microsoft: return {"outlook.office365.com", 993, Security::tls, ""};
    case Provider::icloud: return {"imap.mail.me.com", 993, Security::tls, "https://caldav.icloud.com"};
    case Provider::yahoo: return {"imap.mail.yahoo.com", 993, Security::tls, ""};
    case Provider::other: break;
  }
  // The empty host fails check_password_request until one is filled in.
  return {"", 993, Security::tls, ""};
}

std::optional<std::string> google_principal_url(std::string_view raw) {
  const std::string_view address = text::trim(raw);
  if (address.empty()) return std::nullopt;
  bool refused = false;
  text::for_each_char(address, [&](char32_t c) {
    // Placed in a path, these would end it, split it or read as an escape, so the address is
    // refused instead of encoded.
    if (is_control_char(c) || text::is_white_space(c) || c == '#' || c == '%' || c == '/' || c == '?' || c == '\\') {
      refused = true;
    }
  });
  if (refused) return std::nullopt;
  std::string url(kGoogleCaldavRoot);
  if (url.back() != '/') url += '/';
  static constexpr std::string_view kEncoded = "\"<>`{}";
  // Unsigned, so that bytes of UTF-8 sequences compare as 0x80 and above and shift correctly: "é"
  // is C3 A9 and becomes "%C3%A9".
  for (unsigned char c : address) {
    if (c >= 0x80 || kEncoded.find(static_cast<char>(c)) != std::string_view::npos) {
      static constexpr char hex[] = "0123456789ABCDEF";
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    } else {
      url += static_cast<char>(c);
    }
  }
  url += "/user/";
  return url;
}

std::optional<GooglePaths> google_calendar_paths(std::string_view address) {
  auto principal = google_principal_url(address);
  if (!principal) return std::nullopt;
  auto url = parse_absolute_url(*principal);
  if (!url) return std::nullopt;
  // With X for the encoded address, "/caldav/v2/X/user/" gives the principal path
  // "/caldav/v2/X/user" and the calendar path "/caldav/v2/X/events/". Percent escapes stay, as
  // libcurl isn't asked to decode them.
  std::string path = url->path;
  while (!path.empty() && path.back() == '/') path.pop_back();
  std::string calendar = path;
  while (calendar.size() >= 4 && calendar.compare(calendar.size() - 4, 4, "user") == 0)
    calendar.resize(calendar.size() - 4);
  calendar += "events/";
  return GooglePaths{path, calendar, std::string(text::trim(address))};
}

std::vector<Record> calendar_accounts(std::vector<Record> accounts) {
  std::vector<Record> out;
  for (Record& r : accounts) {
    // For a Google sign-in the address is built anew each time, replacing whatever the record
    // held.
    if (r.via == Via::oauth && r.provider == Provider::google) {
      r.server.caldav_url = google_principal_url(r.address).value_or(server_preset(Provider::google).caldav_url);
    }
    // Other accounts count only when their record has a calendar address that isn't blank. The
    // order of accounts is kept.
    if (!text::trim(r.server.caldav_url).empty()) out.push_back(std::move(r));
  }
  return out;
}

// Stops at the first failure, in the order address, host, port, calendar. The calendar address is
// optional, so a blank one passes.
std::optional<AccountField> check_password_request(std::string_view address, const Server& server) {
  if (!address_ok(address)) return AccountField::address;
  if (!host_ok(server.imap_host)) return AccountField::host;
  if (server.imap_port == 0) return AccountField::port;
  const std::string caldav(text::trim(server.caldav_url));
  if (!caldav.empty()) {
    auto url = parse_absolute_url(caldav);
    // A failed parse is tested first, because the later conditions read through url. Credentials
    // inside the address are refused.
    if (!url || !(text::equal_ascii_ci(url->scheme, "https") || is_test_calendar_origin(caldav)) || url->host.empty() ||
        url->has_user || url->has_password) {
      return AccountField::caldav;
    }
  }
  return std::nullopt;
}

bool is_test_calendar_origin(std::string_view address) {
  // Read once per process; later changes to the environment have no effect.
  static const std::optional<std::string> origin = url::test_origin_from_env("ZQV_TEST_CALDAV_ORIGIN", "[mail] ");
  if (!origin) return false;
  auto parsed = url::parse(text::trim(address));
  // Rebuilt from its parts, so the path plays no role, while a port must be written out.
  return parsed && parsed->scheme == "http" && parsed->username.empty() && parsed->password.empty() && parsed->port &&
         "http://" + url::host_text(parsed->host) + ":" + std::to_string(*parsed->port) == *origin;
}

std::optional<Fingerprint> parse_fingerprint(std::string_view text) {
  const std::string digits = strip_fingerprint_separators(text);
  // Counted after the separators are gone: two digits for each of the 32 bytes.
  if (digits.size() != 64) return std::nullopt;
  Fingerprint out{};
  for (std::size_t i = 0; i < 32; ++i) {
    const int hi = text::hex_digit_value(digits[2 * i]), lo = text::hex_digit_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "AB" gives 10 * 16 + 11 = 171.
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

// Gives 64 digits and 31 colons, 95 characters, which parse_fingerprint reads back.
std::string format_fingerprint(const Fingerprint& fingerprint) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < fingerprint.size(); ++i) {
    if (i) out += ':';
    out += hex[fingerprint[i] >> 4];
    out += hex[fingerprint[i] & 15];
  }
  return out;
}

// On port 465 TLS starts with the connection; on 587 it begins in plain text and is upgraded by
// STARTTLS. The pin is left empty on every path.
ServerEndpoint smtp_server_preset(const Record& account) {
  switch (account.provider) {
    case Provider::google: return {"smtp.gmail.com", 465, Security::tls, std::nullopt};
    case Provider::microsoft: return {"smtp.office365.com", 587, Security::starttls, std::nullopt};
    case Provider::icloud: return {"smtp.mail.me.com", 587, Security::starttls, std::nullopt};
    case Provider::yahoo: return {"smtp.mail.yahoo.com", 465, Security::tls, std::nullopt};
    case Provider::other: break;
  }
  std::string host = text::to_lower(text::trim(account.server.imap_host));
  // Lower-casing first lets "IMAP." match too. A host without this prefix is used unchanged for
  // sending.
  if (host.rfind("imap.", 0) == 0) host.replace(0, 5, "smtp.");
  if (account.server.security == Security::starttls) return {std::move(host), 587, Security::starttls, std::nullopt};
  return {std::move(host), 465, Security::tls, std::nullopt};
}

}  // namespace zqv::mail
