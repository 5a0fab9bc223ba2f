/*
 * Checks the updater's decision rules on literal inputs: version order, install ids, rollout
 * shares, feed fields, addresses, configuration and date texts. Feed rules take their document
 * from the `feed` helper, which parses a JSON literal first, so those tests exercise the parser as
 * well. The tests share no state and can run in any order. Loops over tables stream their input
 * into the failure message, which tells one failing row from the others. The expected platform
 * entry and feed address are those of a Linux x86_64 build.
 */
#include <gtest/gtest.h>

#include "apps/desktop/update/feed.hpp"
#include "apps/desktop/update/version.hpp"

namespace zqv::update {
namespace {

TEST(UpdateVersion, FullOrderAndStrictParsing) {
  struct Case {
    const char* a;
    const char* b;
    bool newer;
  };
  // A false `newer` covers three outcomes: `a` is equal, `a` is lower, or a text doesn't parse.
  // The malformed rows would all rank above 0.1.6 if their bad part were ignored, so false there
  // shows a refusal and not an order.
  for (const Case& c : std::vector<Case>{
           {"0.2.0", "0.1.6", true},
           {"0.1.6", "0.1.6", false},
           {"0.1.10", "0.1.9", true},
           {"0.1.6", "0.1.6-rc.1", true},         // a release is above its pre-releases
           {"0.1.6-rc.2", "0.1.6-rc.10", false},  // numeric identifiers compare as numbers
           {"0.1.6-rc.a", "0.1.6-rc.9", true},    // alphanumeric above numeric
           {"0.1.6-rc.1.1", "0.1.6-rc.1", true},
           {"0.1.6+2", "0.1.6+1", true},  // build metadata breaks ties
           {"0.1.6+1", "0.1.6", true},
           {"v0.2.0", "0.1.6", false},  // not a version
           {"0.2", "0.1.6", false},
           {"00.2.0", "0.1.6", false},
           {"0.2.0-01", "0.1.6", false},
           {"0.2.0-", "0.1.6", false},
           {"0.2.0+", "0.1.6", false},
           {"0.2.0/..", "0.1.6", false},
           {"0.2.0 ", "0.1.6", false},
       })
    EXPECT_EQ(version_newer(c.a, c.b), c.newer) << c.a << " vs " << c.b;

  // These are far below the length limit and fail in the parser: a number that is empty or holds
  // another character ("0/x"), a missing dot, or an empty identifier between two dots ("a..b").
  for (const char* hostile : {"../0.2.0", "0.2.0/x", "0.2.0\\x", ".0.2.0", "..", "", "0.2.0-a..b"})
    EXPECT_FALSE(is_safe_version_text(hostile)) << hostile;
  // Both suffixes at once: cutting at "+" and then at "-" leaves 0.2.0, rc.1 and build.7.
  EXPECT_TRUE(is_safe_version_text("0.2.0-rc.1+build.7"));
}

TEST(UpdateRollout, AnInstallIdIsFortyEightLowercaseHexDigits) {
  EXPECT_TRUE(is_install_id(std::string(48, 'f')));
  EXPECT_TRUE(is_install_id("0123456789abcdef0123456789abcdef0123456789abcdef"));
  // The last two texts have the full 48 characters, as `+ '\0'` appends a real NUL to the string;
  // the final character alone must get them refused. A check that stopped at NUL or ignored a line
  // end would let them through.
  for (const std::string& other :
       {std::string(), std::string(47, 'a'), std::string(49, 'a'), std::string(48, 'F'), std::string(48, 'g'),
        std::string("../../../../etc/passwd"), std::string(47, 'a') + "\n", std::string(47, 'a') + '\0'})
    EXPECT_FALSE(is_install_id(other)) << other;
}

TEST(UpdateRollout, BucketsSharesAndAskedChecks) {
  // The first byte of SHA-256("") is 0xe3 = 227 -> 227*100/256 = 88.
  EXPECT_EQ(rollout_bucket(""), 88);
  struct Case {
    std::optional<double> rollout;
    std::optional<std::uint8_t> bucket;
    bool asked;
    bool allows;
  };
  // A share lets in the buckets below share * 100: 0.25 admits 24 and holds back 25. `asked` lifts
  // that limit, as the two rows with 0.5 and bucket 50 show. No share at all admits everyone, and
  // one above 1 acts like 1.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, 99, false, true},
           {0.0, 0, true, false},  // 0 withholds even from a user who asks
           {0.5, 49, false, true},
           {0.5, 50, false, false},
           {0.5, 50, true, true},
           {0.25, 24, false, true},
           {0.25, 25, false, false},
           {1.0, 99, false, true},
           {7.0, 99, false, true},
           {0.01, std::nullopt, false, true},  // no bucket: any positive share
           {-1.0, std::nullopt, false, false},
       })
    EXPECT_EQ(rollout_allows(c.rollout, c.bucket, c.asked), c.allows)
        << c.rollout.value_or(-9) << " " << int(c.bucket.value_or(255)) << " " << c.asked;
}

// A text that doesn't parse fails the test here but still yields an empty document, so the caller
// goes on without reading the value of a failed result. EXPECT is needed because ASSERT can't be
// used in a function that returns a value.
FeedDocument feed(std::string_view text) {
  Result<FeedDocument> doc = parse_feed(text);
  EXPECT_TRUE(doc.ok()) << text;
  return doc ? std::move(doc).value() : FeedDocument{};
}

TEST(UpdateFeed, FiltersMinimumVersionAndWrongTypes) {
  EXPECT_FALSE(feed_withholds(feed(R"({"brand":"vemra","variant":"std"})"), 10, false));
  // A brand of the wrong type counts as not given, so it filters nobody out.
  EXPECT_FALSE(feed_withholds(feed(R"({"brand":7})"), 10, false));
  EXPECT_TRUE(feed_withholds(feed(R"({"variant":"pro"})"), 10, false));
  // Asking by hand doesn't get past a brand that differs.
  EXPECT_TRUE(feed_withholds(feed(R"({"brand":"other"})"), 10, true));
  // A share of 0.1 covers buckets 0 to 9, which makes 10 the first bucket held back.
  EXPECT_TRUE(feed_withholds(feed(R"({"rollout":0.1})"), 10, false));
  EXPECT_FALSE(feed_withholds(feed(R"({"rollout":"0"})"), 10, false));  // not a number: everyone
  EXPECT_FALSE(feed_withholds(feed(R"({"rollout":1})"), 99, false));

  // The minimum binds only when it is above the running version. Equal asks for nothing, and
  // neither does 0.1.6-rc.1, which ranks below 0.1.6. A minimum that is no version or no string is
  // ignored.
  EXPECT_FALSE(min_version_requires(feed(R"({"minVersion":"0.1.6"})"), "0.1.6"));
  EXPECT_TRUE(min_version_requires(feed(R"({"minVersion":"0.1.7"})"), "0.1.6"));
  EXPECT_FALSE(min_version_requires(feed(R"({"minVersion":"0.1.6-rc.1"})"), "0.1.6"));
  EXPECT_FALSE(min_version_requires(feed(R"({"minVersion":"latest"})"), "0.1.6"));
  EXPECT_FALSE(min_version_requires(feed(R"({"minVersion":17})"), "0.1.6"));

  // An array is valid JSON, but a feed has to be an object; the second text is cut off and isn't
  // JSON.
  EXPECT_FALSE(parse_feed("[1]").ok());
  EXPECT_FALSE(parse_feed("{").ok());
}

TEST(UpdateFeed, EntryOfTheDownloadAddress) {
  // The fields are judged one by one: a fractional or negative size and a numeric digest come out
  // empty, while their entry is still found. "z-neg" has no signature either, and the lookup by
  // address finds it all the same.
  const FeedDocument doc = feed(R"({"version":"0.2.0","platforms":{
      "linux-x86_64":{"url":"https://Updates.Example/q-0.2.0","signature":"s","size":123,"sha256":"AB"},
      "a-first":{"url":"https://other.example/x","signature":"t","size":12.5},
      "z-neg":{"url":"https://neg.example/x","size":-4,"sha256":5}}})");
  const auto entry = feed_entry_for_url(doc, "https://updates.example/q-0.2.0");  // host case differs
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->size, 123u);
  EXPECT_EQ(entry->sha256, "AB");
  const auto fractional = feed_entry_for_url(doc, "https://other.example/x");
  ASSERT_TRUE(fractional);
  EXPECT_FALSE(fractional->size);
  const auto negative = feed_entry_for_url(doc, "https://neg.example/x");
  ASSERT_TRUE(negative);
  EXPECT_FALSE(negative->size);
  EXPECT_FALSE(negative->sha256);
  EXPECT_FALSE(feed_entry_for_url(doc, "https://nowhere.example/"));

  // The entry is picked by its platform key, not by position, since "a-first" would sort ahead of
  // it. Its address keeps the feed's own spelling, capital letter included.
  const auto mine = feed_entry_for_platform(doc);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->url, "https://Updates.Example/q-0.2.0");
  EXPECT_FALSE(feed_entry_for_platform(feed(R"({"platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})")));
  // The top level wins when it carries its own address and signature.
  EXPECT_EQ(feed_entry_for_platform(feed(R"({"url":"https://a/b","signature":"s","platforms":{}})"))->url,
            "https://a/b");
}

TEST(UpdateFeed, SecureAddresses) {
  for (const char* secure : {"https://updates.example/f.json", "http://127.0.0.1:8123/feed", "http://localhost/x",
                             "http://[::1]:9/x", "HTTPS://X.EXAMPLE"})
    EXPECT_TRUE(url_is_secure(secure)) << secure;
  for (const char* insecure : {"http://updates.example/f.json", "ftp://localhost/x", "http://127.0.0.2/",
                               "http://127.0.0.1.evil.example/", "http://user@127.0.0.1/", "not a url", "file:///x"})
    EXPECT_FALSE(url_is_secure(insecure)) << insecure;
  EXPECT_EQ(normalize_url("HTTPS://Host.Example:443"), "https://host.example/");
}

TEST(UpdateConfig, ConfiguredAndFeedAddress) {
  EXPECT_FALSE(updater_configured(std::nullopt));
  EXPECT_FALSE(updater_section_from("", ""));
  // The key consists of a space, a tab and a UTF-8 no-break space, which counts as blank, so the
  // updater stays unconfigured.
  EXPECT_FALSE(updater_configured(updater_section_from("https://u.example/f", " \t\xc2\xa0")));
  EXPECT_FALSE(updater_configured(updater_section_from("", "key")));
  EXPECT_TRUE(updater_configured(updater_section_from("https://u.example/f", "key")));
  // The setting holds two addresses parted by ";". The first one comes back with its three
  // placeholders filled in.
  EXPECT_EQ(
      updater_feed_urls(
          updater_section_from("https://u.example/{{target}}/{{arch}}/{{current_version}};https://b", "k"), "0.1.6"),
      "https://u.example/linux/x86_64/0.1.6");
  EXPECT_FALSE(updater_feed_urls(std::nullopt, "0.1.6"));
}

TEST(UpdateTimes, LastCheckedAndReleaseDate) {
  using namespace std::chrono;
  const system_clock::time_point whole = system_clock::time_point(seconds(1765958400));  // 2025-12-17T08:00:00Z
  // The fraction is as long as it needs to be: none for a whole second, three digits for 250 ms,
  // six for 1 µs.
  EXPECT_EQ(rfc3339_utc(whole), "2025-12-17T08:00:00+00:00");
  EXPECT_EQ(rfc3339_utc(whole + milliseconds(250)), "2025-12-17T08:00:00.250+00:00");
  EXPECT_EQ(rfc3339_utc(whole + microseconds(1)), "2025-12-17T08:00:00.000001+00:00");
  // The display form drops the hour's leading zero (08 becomes 8) and the fraction's trailing
  // zeros (.250 becomes .25), and writes .0 when there is no fraction. The offset is kept, not
  // converted to UTC.
  EXPECT_EQ(feed_date_text("2026-01-02T12:00:00Z"), "2026-01-02 12:00:00.0 +00:00:00");
  EXPECT_EQ(feed_date_text("2026-01-02T08:05:03.250+02:00"), "2026-01-02 8:05:03.25 +02:00:00");
  EXPECT_FALSE(feed_date_text("yesterday"));
}

}  // namespace
}  // namespace zqv::update
