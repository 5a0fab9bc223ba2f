/*
 * Parses version texts strictly and puts them in one full order. `parse_semver` cuts a text into
 * its numbers, pre-release and build parts and returns nothing unless each is well formed;
 * `compare` goes through the same parts in turn and stops at the first difference. The folder-name
 * check rests on the same parser, so accepting more texts there would also widen what may name a
 * folder.
 */
#include "apps/desktop/update/version.hpp"

#include <charconv>

namespace zqv::update {
namespace {

bool is_ident_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::uint64_t> number(std::string_view s) {
  // "0" passes, "00" and "01" don't. A value past 64 bits, such as 18446744073709551616, makes
  // `from_chars` report an error, so it is refused and never wraps.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_no_leading_zero) {
  std::vector<std::string> out;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is closed as if a dot followed: "rc.1" closes
  // parts at 2 and 4. An empty text gives one empty part and is refused, which is how "0.2.0-"
  // fails.
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i < s.size() && s[i] != '.') {
      if (!is_ident_char(s[i])) return std::nullopt;
      continue;
    }
    const std::string_view part = s.substr(start, i - start);
    if (part.empty()) return std::nullopt;
    if (numeric_no_leading_zero && all_digits(part) && part.size() > 1 && part[0] == '0') return std::nullopt;
    out.emplace_back(part);
    start = i + 1;
  }
  return out;
}

// Numeric identifiers compare as numbers and below alphanumeric ones.
int compare_identifier(const std::string& a, const std::string& b) {
  const bool an = all_digits(a), bn = all_digits(b);
  if (an && bn) {
    // Identifiers have no length limit here, so they are compared as digits and not converted.
    // Without leading zeros the longer one is larger (2 is below 10), and at equal length text
    // order is number order. For "00" the search finds nothing, and `min` turns that into the
    // text's end, as `substr` would throw beyond it.
    const std::string_view x = std::string_view(a).substr(std::min(a.find_first_not_of('0'), a.size()));
    const std::string_view y = std::string_view(b).substr(std::min(b.find_first_not_of('0'), b.size()));
    if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
    if (const int c = x.compare(y); c != 0) return c < 0 ? -1 : 1;
    // Equal values: the shorter writing (fewer leading zeros) first.
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  if (an != bn) return an ? -1 : 1;
  const int c = a.compare(b);
  return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

int compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (const int c = compare_identifier(a[i], b[i]); c != 0) return c;
  // When one list begins with the other, the longer is higher: rc.1.1 is above rc.1, and a build
  // of "1" is above none.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  std::string_view build_text, pre_text;
  bool has_build = false, has_pre = false;
  // "+" has to be cut first, since build metadata may contain "-": in "1.0.0+a-b" the dash would
  // otherwise start a pre-release.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    build_text = text.substr(plus + 1);
    text = text.substr(0, plus);
    has_build = true;
  }
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre_text = text.substr(dash + 1);
    text = text.substr(0, dash);
    has_pre = true;
  }
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const std::optional<std::uint64_t> n = number(text.substr(0, dot));
    if (!n) return std::nullopt;
    *parts[i] = *n;
    text = i < 2 ? text.substr(dot + 1) : std::string_view();
  }
  if (has_pre) {
    auto ids = identifiers(pre_text, true);
    if (!ids) return std::nullopt;
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = identifiers(build_text, false);
    if (!ids) return std::nullopt;
    v.build = std::move(*ids);
  }
  return v;
}

int compare(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  // Decided before the lists are compared, because `compare_lists` puts an empty list lowest and
  // would rank 0.1.6 below 0.1.6-rc.1.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  if (const int c = compare_lists(a.pre, b.pre); c != 0) return c;
  return compare_lists(a.build, b.build);
}

bool version_newer(std::string_view a, std::string_view b) {
  const std::optional<SemVer> x = parse_semver(a), y = parse_semver(b);
  return x && y && compare(*x, *y) > 0;
}

bool is_safe_version_text(std::string_view text) { return text.size() <= 128 && parse_semver(text).has_value(); }

}  // namespace zqv::update
