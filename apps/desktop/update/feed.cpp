/*
 * Reads an update feed and decides what it offers this build. An endpoint template is filled in to
 * give the address, parse_feed() turns the feed's JSON into a FeedDocument, the lookups pick an
 * entry by address or platform, and further checks weigh brand, variant, rollout and minimum
 * version. Fields of the wrong type count as absent, so a parse fails only on text that is not a
 * JSON object. No state is kept between calls.
 */
#include "apps/desktop/update/feed.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "apps/desktop/update/version.hpp"
#include "zqv-core/crypto/sha256.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/replace.hpp"
#include "zqv-core/text/unicode.hpp"

namespace zqv::update {
namespace {

// A version given as the number 3 is treated like a missing one, not as an error.
std::optional<std::string> text_of(const json::Value& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

FeedEntry entry_of(const json::Value& obj) {
  FeedEntry e;
  e.url = text_of(obj, "url");
  e.signature = text_of(obj, "signature");
  e.sha256 = text_of(obj, "sha256");
  // Fractions and negative numbers leave the size unset. Unsigned values are taken first, because
  // one above the signed 64-bit maximum would not survive being read as signed.
  if (const auto it = obj.find("size"); it != obj.end() && it->is_number_integer()) {
    if (it->is_number_unsigned()) e.size = it->get<std::uint64_t>();
    else if (it->get<std::int64_t>() >= 0) e.size = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return e;
}

bool url_matches(const std::optional<std::string>& url, std::string_view address) {
  if (!url) return false;
  if (*url == address) return true;
  // Only the feed's side is normalized, so `address` must be the same text or already in
  // normalized form.
  const std::optional<std::string> normal = normalize_url(*url);
  return normal && *normal == address;
}

// Reads exactly n ASCII digits, so signs and spaces are refused and "09" gives 9. It checks the
// length itself; `out` has a meaning only when the answer is true.
bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

std::optional<UpdaterSection> updater_section_from(std::string_view endpoints, std::string_view pubkey) {
  // Both values blank means that the build has no updater section. With just one of them a section
  // is made, and updater_configured() turns it down.
  if (text::ascii_trim(endpoints).empty() && text::ascii_trim(pubkey).empty()) return std::nullopt;
  UpdaterSection section;
  std::size_t start = 0;
  // Runs one step past the end so that the last piece, which has no semicolon after it, is stored
  // too. Blank pieces are dropped: "a; ;b" gives two endpoints.
  for (std::size_t i = 0; i <= endpoints.size(); ++i) {
    if (i < endpoints.size() && endpoints[i] != ';') continue;
    const std::string_view one = text::ascii_trim(endpoints.substr(start, i - start));
    if (!one.empty()) section.endpoints.emplace_back(one);
    start = i + 1;
  }
  section.pubkey = std::string(pubkey);
  return section;
}

bool updater_configured(const std::optional<UpdaterSection>& section) {
  // The key is trimmed of Unicode white space too.
  return section && !section->endpoints.empty() && !text::is_blank(section->pubkey);
}

std::optional<std::string> updater_feed_urls(const std::optional<UpdaterSection>& section,
                                             std::string_view running_version) {
  // Only the first endpoint is used, and the key is not looked at here, unlike in
  // updater_configured().
  if (!section || section->endpoints.empty()) return std::nullopt;
  return fill_feed_template(section->endpoints.front(), running_version);
}

std::string fill_feed_template(std::string url, std::string_view running_version) {
  url = text::replace_all(url, "{{target}}", kTarget);
  url = text::replace_all(url, "{{arch}}", kArch);
  return text::replace_all(url, "{{current_version}}", running_version);
}

// Splits an address into scheme, host, port and the rest. Scheme and host are lowered for
// comparing, while the rest keeps its case.
std::optional<UrlParts> parse_url(std::string_view text) {
  const std::size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = ascii_lower(text.substr(0, colon));
  for (char c : parts.scheme)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) return std::nullopt;
  std::string_view rest = text.substr(colon + 3);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  parts.rest = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  // The rest always begins with a slash, so an address with a query straight after the host gets
  // "/?" there and compares equal to one written with the slash.
  if (parts.rest.front() != '/') parts.rest.insert(0, "/");
  if (authority.find('@') != std::string_view::npos) return std::nullopt;  // no credentials in update addresses
  std::string_view host = authority, port;
  // A bracketed IPv6 host has colons of its own, so the port is looked for only after the closing
  // bracket. The brackets stay part of the host.
  if (authority.starts_with("[")) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port = authority.substr(c + 1);
  }
  if (host.empty()) return std::nullopt;
  for (char c : host)
    if (c == ' ' || c == '\\' || c == '%' || static_cast<unsigned char>(c) < 0x21) return std::nullopt;
  parts.host = ascii_lower(host);
  // A colon with nothing after it counts as no port given.
  if (!port.empty()) {
    unsigned value = 0;
    const auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is no digit, so "80x" would pass as 80 without
    // the check on where it ended.
    if (ec != std::errc() || p != port.data() + port.size() || value > 65535) return std::nullopt;
    parts.port = static_cast<std::uint16_t>(value);
  }
  return parts;
}

std::optional<std::string> normalize_url(std::string_view text) {
  std::optional<UrlParts> p = parse_url(text);
  if (!p) return std::nullopt;
  // The scheme's usual port is dropped so that an address compares equal with and without it; 443
  // under http is kept.
  const bool default_port =
      p->port && ((p->scheme == "https" && *p->port == 443) || (p->scheme == "http" && *p->port == 80));
  std::string out = p->scheme + "://" + p->host;
  if (p->port && !default_port) out += ":" + std::to_string(*p->port);
  return out + p->rest;
}

// Plain http is accepted only for this machine. The whole host has to match, so a longer name that
// merely begins with "localhost" is refused; capitals don't matter, since parse_url() lowers them.
bool url_is_secure(std::string_view text) {
  const std::optional<UrlParts> p = parse_url(text);
  if (!p) return false;
  if (p->scheme == "https") return true;
  return p->scheme == "http" && (p->host == "localhost" || p->host == "127.0.0.1" || p->host == "[::1]");
}

Result<FeedDocument> parse_feed(std::string_view text) {
  Result<json::Value> parsed = json::parse(text);
  if (!parsed) return fail("the update feed can't be read: " + parsed.error().message());
  const json::Value& doc = *parsed;
  if (!doc.is_object()) return fail("the update feed can't be read: not a JSON object");
  FeedDocument feed;
  feed.text = std::string(text);
  feed.version = text_of(doc, "version");
  feed.notes = text_of(doc, "notes");
  feed.pub_date = text_of(doc, "pub_date");
  feed.brand = text_of(doc, "brand");
  feed.variant = text_of(doc, "variant");
  feed.min_version = text_of(doc, "minVersion");
  // Stored as it comes, whatever its range; rollout_allows() deals with values below 0 or above 1.
  if (const auto it = doc.find("rollout"); it != doc.end() && it->is_number()) feed.rollout = it->get<double>();
  feed.top = entry_of(doc);
  if (const auto it = doc.find("platforms"); it != doc.end() && it->is_object()) {
    // Set even for an empty object, which keeps "no platforms member" apart from "platforms, but
    // none usable".
    feed.has_platforms = true;
    for (const auto& [key, value] : it->items())  // a std::map: keys in byte order
      if (value.is_object()) feed.platforms.emplace_back(key, entry_of(value));
  }
  return feed;
}

std::optional<FeedEntry> feed_entry_for_url(const FeedDocument& feed, std::string_view address) {
  // The top entry wins over the platforms, which are then tried in byte order of their keys.
  if (url_matches(feed.top.url, address)) return feed.top;
  for (const auto& [key, entry] : feed.platforms)
    if (url_matches(entry.url, address)) return entry;
  return std::nullopt;
}

std::optional<FeedEntry> feed_entry_for_platform(const FeedDocument& feed) {
  // An entry counts only with both address and signature. A top entry lacking one falls through to
  // the platforms, and an incomplete kPlatformKey entry falls through to kTarget.
  if (feed.top.url && feed.top.signature) return feed.top;
  for (std::string_view key : {kPlatformKey, kTarget}) {
    const auto it =
        std::find_if(feed.platforms.begin(), feed.platforms.end(), [&](const auto& p) { return p.first == key; });
    if (it != feed.platforms.end() && it->second.url && it->second.signature) return it->second;
  }
  return std::nullopt;
}

// Capital hex digits are refused as well, so an id has one spelling and therefore one bucket.
bool is_install_id(std::string_view text) {
  return text.size() == kInstallIdDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::uint8_t rollout_bucket(std::string_view install_id) {
  const crypto::Sha256Digest digest = crypto::sha256(install_id);
  // Scales the first digest byte from 0–255 to 0–99: 128 gives 50 and 255 gives 99. The same id
  // lands in the same bucket each time, so raising the rollout only ever adds installs.
  return static_cast<std::uint8_t>((static_cast<unsigned>(digest[0]) * 100u) / 256u);
}

bool rollout_allows(std::optional<double> rollout, std::optional<std::uint8_t> bucket, bool asked) {
  if (!rollout) return true;
  const double r = *rollout;
  // A check that was asked for, or an install without a bucket, gets the update as soon as the
  // rollout is above zero.
  if (asked || !bucket) return r > 0;
  // Written as a negation so that NaN is refused too.
  if (!(r > 0)) return false;
  if (r >= 1) return true;
  // A rollout of 0.25 gives 25, which lets in buckets 0 to 24 and leaves out 25.
  return std::max(0.0, r) * 100.0 > static_cast<double>(*bucket);
}

bool min_version_requires(const FeedDocument& feed, std::string_view running_version) {
  if (!feed.min_version) return false;
  const std::optional<SemVer> min = parse_semver(*feed.min_version), running = parse_semver(running_version);
  // Only a strictly older version is required to update. If either version can't be parsed,
  // nothing is required.
  return min && running && compare(*running, *min) < 0;
}

bool feed_withholds(const FeedDocument& feed, std::optional<std::uint8_t> bucket, bool asked) {
  // A brand or variant the feed doesn't name is no restriction. `asked` loosens the rollout alone,
  // never these two.
  if (feed.brand && *feed.brand != kBrand) return true;
  if (feed.variant && *feed.variant != kVariant) return true;
  return !rollout_allows(feed.rollout, bucket, asked);
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
  const auto since = at.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  // The cast to seconds cuts toward zero, so half a second before the epoch arrives as 0 s and
  // -500000000 ns; this turns it into -1 s and +500000000 ns.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= std::chrono::seconds(1);
  }
  const std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  if (nanos != 0) {
    // Room for any long long: under the sanitizers GCC no longer sees that
    // nanos is below a billion, and warns that the text may be cut off.
    char frac[24];
    // Uses the shortest of three, six or nine digits that loses nothing: 250 ms gives ".250", 2000
    // ns gives ".000002" and 1500 ns gives ".000001500".
    if (nanos % 1'000'000 == 0) std::snprintf(frac, sizeof frac, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    else if (nanos % 1'000 == 0) std::snprintf(frac, sizeof frac, ".%06lld", static_cast<long long>(nanos / 1'000));
    else std::snprintf(frac, sizeof frac, ".%09lld", static_cast<long long>(nanos));
    out += frac;
  }
  return out + "+00:00";
}

std::optional<std::string> feed_date_text(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|±HH:MM)
  int year, month, day, hour, minute, second;
  // The length is checked before any character is indexed directly: 19 for date and time, plus at
  // least one for the zone.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't' && s[10] != ' ') || !digits(s, 11, 2, hour) ||
      s[13] != ':' || !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second))
    return std::nullopt;
  // A second of 60 is let through for leap seconds.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t at = 19;
  std::string fraction;
  if (at < s.size() && s[at] == '.') {
    ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') fraction += s[at++];
    if (fraction.empty() || fraction.size() > 9) return std::nullopt;
  }
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  // Trailing zeros are gone by now, down to one digit: "250" has become "25" and "000" is "0". A
  // time without a fraction gets "0" too.
  if (fraction.empty()) fraction = "0";
  std::string offset;
  const std::string_view zone = s.substr(at);
  int oh = 0, om = 0;
  // The zone must take up all the remaining text, so anything after it is refused. The offset is
  // written with seconds: "+02:00" becomes "+02:00:00".
  if (zone == "Z" || zone == "z") offset = "+00:00:00";
  else if (zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, oh) && zone[3] == ':' &&
           digits(zone, 4, 2, om) && oh < 24 && om < 60) {
    offset = std::string(1, zone[0]) + std::string(zone.substr(1, 5)) + ":00";
  } else {
    return std::nullopt;
  }
  // The hour goes through its number and loses a leading zero, while minutes and seconds are
  // copied as they stand: "07:08:09.250Z" ends up as "7:08:09.25 +00:00:00".
  return std::string(s.substr(0, 10)) + " " + std::to_string(hour) + std::string(s.substr(13, 6)) + "." + fraction +
         " " + offset;
}

}  // namespace zqv::update
