/*
 * Turns the values stamped at configure time into the description of this build that the page and
 * the summary line use. The stored time is checked as a real calendar date before its day is
 * shown, and a time that fails is left out instead of failing the whole description.
 */
#include "apps/desktop/build_info.hpp"

#include <cctype>

#include "apps/desktop/build_stamp.hpp"
#include "apps/desktop/update/feed.hpp"
#include "zqv-core/version/app_version.hpp"

namespace zqv::desktop {
namespace {

// Reads `count` digits from `at` and checks the number against both limits, inclusive. The caller
// must have checked the length, since the positions aren't. The cast matters because `isdigit` is
// undefined for negative characters.
bool digits_in_range(std::string_view text, std::size_t at, std::size_t count, int low, int high) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    value = value * 10 + (text[i] - '0');
  }
  return value >= low && value <= high;
}

// `month` must already be 1 to 12, as it indexes the table. February has 28 days in 1900, which
// divides by 100 but not by 400, and 29 in 2000.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<std::string> build_day(std::string_view stored) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (stored.size() != 20 || stored[4] != '-' || stored[7] != '-' || stored[10] != 'T' || stored[13] != ':' ||
      stored[16] != ':' || stored[19] != 'Z') {
    return std::nullopt;
  }
  // The month is checked here, before it is used to look up the length of a month. Seconds may
  // reach 60, which leaves room for a leap second.
  if (!digits_in_range(stored, 0, 4, 1, 9999) || !digits_in_range(stored, 5, 2, 1, 12) ||
      !digits_in_range(stored, 11, 2, 0, 23) || !digits_in_range(stored, 14, 2, 0, 59) ||
      !digits_in_range(stored, 17, 2, 0, 60)) {
    return std::nullopt;
  }
  const int year = std::stoi(std::string(stored.substr(0, 4)));
  const int month = std::stoi(std::string(stored.substr(5, 2)));
  // The day comes last because its limit depends on the year and month: "2023-02-29T10:00:00Z"
  // gives nothing, as that February ends at 28, while the same day in 2024 gives "2024-02-29".
  if (!digits_in_range(stored, 8, 2, 1, days_in_month(year, month))) return std::nullopt;
  return std::string(stored.substr(0, 10));
}

std::string build_summary(const BuildInfo& info) {
  std::string text = "Quorlin " + info.version + " (" + info.describe;
  if (info.built_at) text += ", built " + *info.built_at;
  text += ") " + info.brand + "/" + info.variant + "/" + info.channel;
  return text;
}

std::string build_describe(std::string_view tag, std::string_view version) {
  return tag.empty() ? "v" + std::string(version) : std::string(tag);
}

BuildInfo build_info() {
  const std::string version(app_version());
  BuildInfo info{
      .version = version,
      .git_sha = std::string(stamp::kGitSha),
      .describe = build_describe(stamp::kGitTag, version),
      .built_at = build_day(stamp::kBuiltAt),
      .brand = "vemra",
      .variant = "std",
      .channel = "stable",
      .feed = update::updater_feed_urls(update::build_updater_section(), version),
      .summary = {},
  };
  // Filled in last because it is put together from the fields above.
  info.summary = build_summary(info);
  return info;
}

std::string build_summary_text() { return build_info().summary; }

}  // namespace zqv::desktop
