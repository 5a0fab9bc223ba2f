#pragma once
// The update feed and this installation's view of it: the build's updater
// configuration, the feed document's fields, which offers this installation
// takes (brand, variant, rollout share, minimum version), and the text forms
// of the check's times.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/text/ascii.hpp"

namespace zqv::update {

// The platform this build updates: "{{target}}" and "{{arch}}" of the feed
// address, and the key of its entry in the feed's "platforms".
inline constexpr std::string_view kTarget = "linux";
inline constexpr std::string_view kArch = "x86_64";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
inline constexpr std::string_view kBrand = "vemra";
inline constexpr std::string_view kVariant = "std";

// The build's "updater" section: feed address templates and the Minisign
// public key file in base64. No section: the build doesn't update itself.
struct UpdaterSection {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

// The section of this build, from its fixed configuration values (config/,
// linked into the app by whoever builds it).
std::optional<UpdaterSection> build_updater_section();
// The section made from two configuration texts: the endpoints separated by
// ";" and the key; none when both are empty.
std::optional<UpdaterSection> updater_section_from(std::string_view endpoints, std::string_view pubkey);

bool updater_configured(const std::optional<UpdaterSection>& section);
// An endpoint template with "{{target}}", "{{arch}}" and "{{current_version}}" filled.
std::string fill_feed_template(std::string url, std::string_view running_version);
// The first endpoint with its placeholders filled; none without one.
std::optional<std::string> updater_feed_urls(const std::optional<UpdaterSection>& section,
                                             std::string_view running_version);

// ASCII letters lower-cased (schemes, hosts, hex digests).
using text::ascii_lower;

// http(s) addresses as far as the updater needs them.
struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 in brackets
  std::optional<std::uint16_t> port;
  std::string rest;  // path, query and fragment; "/" at least
};
std::optional<UrlParts> parse_url(std::string_view text);
// Scheme and host lower-cased, a default port left out, an empty path "/".
std::optional<std::string> normalize_url(std::string_view text);
// https, or http to the loopback names only.
bool url_is_secure(std::string_view text);

// One download entry of the feed: the top level or a value of "platforms".
struct FeedEntry {
  std::optional<std::string> url;
  std::optional<std::string> signature;
  std::optional<std::uint64_t> size;  // only a non-negative JSON integer counts
  std::optional<std::string> sha256;  // any text
};

// The fields of a feed document that the updater reads; values of the wrong
// type count as absent.
struct FeedDocument {
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<double> rollout;
  std::optional<std::string> brand;
  std::optional<std::string> variant;
  std::optional<std::string> min_version;
  FeedEntry top;
  bool has_platforms = false;
  std::vector<std::pair<std::string, FeedEntry>> platforms;  // sorted by key
  std::string text;                                          // the document as fetched
};
Result<FeedDocument> parse_feed(std::string_view text);

// The updater's update object: what the feed offers this platform, with
// the document it came from. Install and download both work from it.
struct FeedUpdate {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as the feed wrote it
  std::string download_url;
  std::string signature;  // the Minisign signature file, usually in base64
  FeedDocument feed;
};

// The entry whose "url" is `address` (compared after normalising too):
// the top level first, then the platforms in key order.
std::optional<FeedEntry> feed_entry_for_url(const FeedDocument& feed, std::string_view address);
// The entry this platform downloads from: the top level when it has "url"
// and "signature", else "platforms" under this platform's key or its
// fallback ("linux"). None when the feed names none for this platform.
std::optional<FeedEntry> feed_entry_for_platform(const FeedDocument& feed);

// An install id as the app makes one: 24 random bytes as 48 lowercase
// hexadecimal digits. One of another form stays as the preferences file
// has it, but none is taken from elsewhere: it decides the rollout bucket.
inline constexpr std::size_t kInstallIdDigits = 48;
bool is_install_id(std::string_view text);
// (first byte of SHA-256(install id) × 100) div 256.
std::uint8_t rollout_bucket(std::string_view install_id);
bool rollout_allows(std::optional<double> rollout, std::optional<std::uint8_t> bucket, bool asked);
bool min_version_requires(const FeedDocument& feed, std::string_view running_version);
// Whether brand, variant or rollout keep this version from this installation.
bool feed_withholds(const FeedDocument& feed, std::optional<std::uint8_t> bucket, bool asked);

// "2026-12-17T08:05:03.250+00:00"; the fraction only when not zero (3, 6 or 9 digits).
std::string rfc3339_utc(std::chrono::system_clock::time_point at);
// An RFC 3339 date written the way the status shows it: "2026-01-02 12:00:00.0 +00:00:00".
std::optional<std::string> feed_date_text(std::string_view rfc3339);

}  // namespace zqv::update
