/*
 * Turns search hits into the text that the agent reads: a heading with the query, provider and
 * today's date, a numbered list, a closing hint and the notes of providers that failed. The
 * heading also says when an answer is reused or limited to a period.
 */
#include "zqv-web/detail/search_answer.hpp"

#include <ctime>

#include "zqv-core/text/utf8.hpp"

namespace zqv::web {
namespace {

// Titles and snippets are limited in characters but the list in bytes, so 300 Chinese characters
// of snippet take 900 bytes.
constexpr std::size_t kTitleChars = 160;
constexpr std::size_t kSnippetChars = 300;
constexpr std::size_t kListBytes = 10000;

const char* period_label(When when) {
  switch (when) {
    case When::day: return "the past day";
    case When::week: return "the past week";
    case When::month: return "the past month";
    case When::year: break;
  }
  return "the past year";
}

}  // namespace

// Uses the computer's local time zone. tm_year counts from 1900, so 100 becomes 2000, while tm_mon
// and tm_wday start at 0 and index the tables directly.
std::string today_text() {
  static constexpr const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  static constexpr const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  return std::string(kDays[local.tm_wday]) + " " + std::to_string(local.tm_mday) + " " + kMonths[local.tm_mon] + " " +
         std::to_string(local.tm_year + 1900);
}

std::string format_search_answer(std::string_view query, std::string_view provider, std::optional<When> when,
                                 bool reused, const std::vector<SearchHit>& hits, const std::vector<std::string>& notes,
                                 std::string_view today) {
  std::string out = "Search results for \"" + std::string(query) + "\" (from " + std::string(provider);
  if (when) out += std::string(", ") + period_label(*when) + " only";
  if (reused) out += ", as asked a moment ago";
  out += "). Today is " + std::string(today) + ".\n";
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const SearchHit& hit = hits[i];
    const std::string entry = "\n" + std::to_string(i + 1) + ". " +
                              std::string(text::take_chars(hit.title, kTitleChars)) + "\n   " + hit.url + "\n   " +
                              std::string(text::take_chars(hit.snippet, kSnippetChars)) + "\n";
    // The size includes the heading. Stopping at the first entry that doesn't fit, rather than
    // skipping it, keeps the numbers without gaps; the hint and notes come on top of the limit.
    if (out.size() + entry.size() > kListBytes) break;
    out += entry;
  }
  if (!hits.empty())
    out += "\nThese are snippets of pages, not the pages: call fetch on the ones that matter before relying on them.\n";
  else if (!when) out += "\nNothing found. Try other words.\n";
  else out += "\nNothing found in that time. Try other words, or search again without `when`.\n";
  if (!notes.empty()) {
    out += "[";
    for (std::size_t i = 0; i < notes.size(); ++i) out += (i ? "; " : "") + notes[i];
    out += "]\n";
  }
  return out;
}

}  // namespace zqv::web
