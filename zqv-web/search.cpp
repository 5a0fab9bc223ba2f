/*
 * Answers a web search by trying providers in order: Tavily first when a key is given, then
 * DuckDuckGo. Searcher::search first looks for a recent answer to the same question, then calls
 * try_tavily or try_duckduckgo, whose outcome is either hits or a failure that sets the provider
 * aside for a while. Each failure leaves a note, which ends up under a later provider's answer or
 * in the final error. The maps of recent answers and set-aside providers and the time of the last
 * search are shared under mutex_, which is released while sleeping and while a request runs.
 */
#include "zqv-web/detail/search.hpp"

#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-core/url/form.hpp"
#include "zqv-core/url/url.hpp"

#include "zqv-web/detail/ascii.hpp"
#include "zqv-web/detail/body_text.hpp"

namespace zqv::web {
namespace {

using Clock = std::chrono::steady_clock;

// Applies to failures that aren't refusals, such as a lost connection or an unreadable answer;
// refusals last config_.set_aside_for instead.
constexpr std::chrono::seconds kShortSetAside{10};

// Tavily gets these words as time_range and DuckDuckGo gets their first letter as df, so rewording
// one changes the requests as well as the memory key.
const char* when_word(When when) {
  switch (when) {
    case When::day: return "day";
    case When::week: return "week";
    case When::month: return "month";
    case When::year: break;
  }
  return "year";
}

std::string shown_name(std::string_view id) { return id == "tavily" ? "Tavily" : "DuckDuckGo"; }

}  // namespace

// The origin must come without a trailing slash, since both paths bring their own.
// duckduckgo_domain keeps its default even then.
SearchConfig SearchConfig::for_origin(const std::optional<std::string>& test_origin) {
  SearchConfig config;
  if (test_origin) {
    config.duckduckgo_url = *test_origin + "/html/";
    config.tavily_url = *test_origin + "/search";
  }
  return config;
}

// The page is lowercased before the comparison, so a new mark must be written in lower case or it
// can't match.
bool is_duckduckgo_bot_page(std::string_view page) {
  const std::string lower = ascii_lower(page);
  for (std::string_view mark :
       {"anomaly-modal", "bots use duckduckgo too", "select all squares", "unfortunately, bots"})
    if (lower.find(mark) != std::string::npos) return true;
  return false;
}

// An element without a string title and a string url is dropped. A missing or non-string content
// only leaves the snippet empty.
std::optional<SearchHit> read_tavily_result(const json::Value& element) {
  if (!element.is_object()) return std::nullopt;
  const auto title = element.find("title");
  const auto url = element.find("url");
  if (title == element.end() || url == element.end() || !title->is_string() || !url->is_string()) return std::nullopt;
  SearchHit hit{title->get<std::string>(), url->get<std::string>(), {}};
  if (const auto content = element.find("content"); content != element.end() && content->is_string())
    hit.snippet = std::string(text::take_chars(content->get_ref<const std::string&>(), 400));
  return hit;
}

Searcher::Searcher(SearchConfig config, SearchTransport transport, SearchClock clock)
    : config_(std::move(config)), transport_(std::move(transport)), clock_(std::move(clock)) {
  const Clock::time_point now = clock_.now();
  // A minute back, so that the first search never waits.
  last_search_ = now.time_since_epoch() > std::chrono::minutes(1) ? now - std::chrono::minutes(1) : now;
}

// Both alternatives are strings, so the index alone tells them apart: 0 is an answer to show, 1 is
// an error text.
std::variant<std::string, std::string> Searcher::search(std::string_view raw_query, std::uint64_t max_results,
                                                        std::optional<When> when,
                                                        const std::optional<std::string>& key) {
  using Answer = std::variant<std::string, std::string>;
  const std::string query(text::trim(raw_query));
  if (query.empty()) return Answer(std::in_place_index<1>, "Say what to search for, in query.");
  // "Cats" with 5 results, no key and a week gives "cats|5|nokey|week". A "|" inside the query
  // can't cause a mix-up, because the three fields after it never contain one.
  const std::string memory_key = text::to_lower(query) + "|" + std::to_string(max_results) + "|" +
                                 (key ? "key" : "nokey") + "|" + (when ? when_word(*when) : "any");
  {
    // A reused answer is formatted with the present spelling of the query and without notes. The
    // lock is held throughout because the hits are read straight from the map.
    std::lock_guard lock(mutex_);
    if (auto it = recent_.find(memory_key);
        it != recent_.end() && clock_.now() - it->second.stored_at < config_.recent_for)
      return Answer(std::in_place_index<0>, format_search_answer(query, shown_name(it->second.provider), when, true,
                                                                 it->second.hits, {}, today_text()));
  }
  std::vector<std::string> notes;
  std::vector<std::string> providers;
  // The id "tavily" enters the list only with a key, which is what makes the later *key valid.
  if (key) providers.push_back("tavily");
  providers.push_back("duckduckgo");
  for (const std::string& id : providers) {
    std::chrono::milliseconds wait{0};
    {
      std::lock_guard lock(mutex_);
      const Clock::time_point now = clock_.now();
      if (auto it = set_aside_.find(id); it != set_aside_.end() && it->second > now) {
        notes.push_back(id + " was set aside for a minute after it refused");
        continue;
      }
      // With a gap of 1000 ms and a last search 400 ms ago, the wait is 600 ms. A Tavily attempt
      // that has just failed counts as a last search too.
      const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_search_);
      if (since < config_.min_gap) wait = config_.min_gap - since;
    }
    // Only DuckDuckGo is paced. Sleeping happens outside the lock so that other callers can still
    // get remembered answers.
    if (id == "duckduckgo" && wait.count() > 0 && clock_.sleep) clock_.sleep(wait);
    {
      std::lock_guard lock(mutex_);
      last_search_ = clock_.now();
    }
    ProviderOutcome outcome =
        id == "tavily" ? try_tavily(query, max_results, when, *key) : try_duckduckgo(query, max_results, when);
    if (auto* failure = std::get_if<ProviderFailure>(&outcome)) {
      notes.push_back(id + ": " + failure->message);
      std::lock_guard lock(mutex_);
      set_aside_[id] =
          clock_.now() + (failure->refused ? std::chrono::duration_cast<Clock::duration>(config_.set_aside_for)
                                           : std::chrono::duration_cast<Clock::duration>(kShortSetAside));
      continue;
    }
    std::vector<SearchHit>& hits = std::get<std::vector<SearchHit>>(outcome);
    {
      std::lock_guard lock(mutex_);
      const Clock::time_point now = clock_.now();
      // Expired entries are cleared before each insert, so old queries don't pile up. An empty
      // list of hits is remembered like any other answer.
      prune(now);
      recent_[memory_key] = Recent{now, id, hits};
    }
    return Answer(std::in_place_index<0>,
                  format_search_answer(query, shown_name(id), when, false, hits, notes, today_text()));
  }
  std::string error = "No search service answered. ";
  for (std::size_t i = 0; i < notes.size(); ++i) error += (i ? "; " : "") + notes[i];
  error += "\nThe web can't be searched right now. Tell the person; don't make up an answer.";
  return Answer(std::in_place_index<1>, std::move(error));
}

// The caller must hold mutex_. Both conditions are the exact opposites of the tests in search, so
// nothing still usable is erased.
void Searcher::prune(Clock::time_point now) {
  std::erase_if(recent_, [&](const auto& entry) { return now - entry.second.stored_at >= config_.recent_for; });
  std::erase_if(set_aside_, [&](const auto& entry) { return entry.second <= now; });
}

std::size_t Searcher::remembered() {
  std::lock_guard lock(mutex_);
  return recent_.size() + set_aside_.size();
}

// The query passes through the JSON writer, so quotes and backslashes in it can't break the
// hand-built body. An empty results array is a success, and DuckDuckGo is then not tried.
ProviderOutcome Searcher::try_tavily(std::string_view query, std::uint64_t max_results, std::optional<When> when,
                                     const std::string& key) {
  // Keys in the order Tavily's examples write them.
  std::string body = "{\"include_answer\":false,\"max_results\":" + std::to_string(max_results) +
                     ",\"query\":" + json::to_compact(json::Value(std::string(query))) + ",\"search_depth\":\"basic\"";
  if (when) body += std::string(",\"time_range\":\"") + when_word(*when) + "\"";
  body += "}";
  Result<SearchReply> reply = transport_(
      SearchPost{config_.tavily_url, {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}}, body});
  if (!reply) return ProviderFailure{false, reply.error().message()};
  // Status is judged before the body, so a used-up limit counts as a refusal even when the body
  // couldn't be read.
  if (reply->status == 429 || reply->status == 432 || reply->status == 433)
    return ProviderFailure{true, "Tavily's limit for the key is used up"};
  if (reply->status == 401 || reply->status == 403) return ProviderFailure{false, "Tavily doesn't accept the key"};
  if (reply->body_error) return ProviderFailure{false, *reply->body_error};
  Result<json::Value> parsed = json::parse(reply->body);
  if (!parsed) return ProviderFailure{false, "Tavily's answer was unreadable (" + parsed.error().message() + ")"};
  // For a non-object, end() is only a placeholder: the is_object test on the next line stops
  // before it is used.
  const auto results = parsed->is_object() ? parsed->find("results") : parsed->end();
  if (!parsed->is_object() || results == parsed->end() || !results->is_array())
    return ProviderFailure{false, "Tavily's answer had no results"};
  std::vector<SearchHit> hits;
  for (const json::Value& element : *results)
    if (std::optional<SearchHit> hit = read_tavily_result(element)) hits.push_back(std::move(*hit));
  return hits;
}

ProviderOutcome Searcher::try_duckduckgo(std::string_view query, std::uint64_t max_results, std::optional<When> when) {
  std::string df;
  // A week becomes "w". Without a period, df is still sent, but empty.
  if (when) df = std::string(1, when_word(*when)[0]);
  Result<url::Url> site = url::parse(config_.duckduckgo_url);
  // The referer is the root of the configured address, with the port only when the address names
  // one, and empty when the address can't be parsed.
  const std::string referer = site ? site->scheme + "://" + url::host_text(site->host) +
                                         (site->port ? ":" + std::to_string(*site->port) : "") + "/"
                                   : std::string();
  Result<SearchReply> reply =
      transport_(SearchPost{config_.duckduckgo_url,
                            {{"Content-Type", "application/x-www-form-urlencoded"}, {"Referer", referer}},
                            url::form_body({{"q", std::string(query)}, {"kl", "wt-wt"}, {"df", df}})});
  if (!reply) return ProviderFailure{false, reply.error().message()};
  if (reply->body_error) return ProviderFailure{false, *reply->body_error};
  // The page's own charset, as a browser would read it.
  const std::string page = decode_body_text(reply->body, "text/html");
  if (reply->status == 202 || reply->status == 403 || reply->status == 429 || is_duckduckgo_bot_page(page))
    return ProviderFailure{true, "DuckDuckGo wouldn't answer a program (HTTP " + std::to_string(reply->status) + ")"};
  std::vector<SearchHit> hits = parse_duckduckgo_results(page, config_.duckduckgo_domain);
  // The request carries no limit on results, so the list is cut here.
  if (!hits.empty()) {
    if (hits.size() > max_results) hits.resize(max_results);
    return hits;
  }
  // An empty list is believed only if the page itself says so. White space is collapsed first, so
  // the two words are found even when a line break parts them. Otherwise the provider is set aside
  // as if it had refused.
  if (text::collapsed_white_space(ascii_lower(page)).find("no results") != std::string::npos) return hits;
  return ProviderFailure{true, "DuckDuckGo's page had no results the tool could read (it may have changed)"};
}

}  // namespace zqv::web
