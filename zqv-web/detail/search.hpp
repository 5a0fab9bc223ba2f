#pragma once
// The search engine behind the `search` tool: Tavily with the person's key,
// else DuckDuckGo's HTML results page; a memory of recent answers (15
// minutes) and of providers that refused (set aside for a minute), pruned as
// new answers come; a courtesy gap of a second before DuckDuckGo is asked.
//
// It runs on a tools call's own thread and blocks it; the requests go through
// `SearchTransport`, the time through `SearchClock`, so tests drive both.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-web/detail/search_answer.hpp"
#include "zqv-web/detail/tool_args.hpp"

namespace zqv::web {

struct SearchConfig {
  std::string duckduckgo_url = "https://html.duckduckgo.com/html/";
  std::string tavily_url = "https://api.tavily.com/search";
  std::chrono::milliseconds min_gap{1000};
  std::chrono::milliseconds set_aside_for{60'000};
  std::chrono::milliseconds recent_for{900'000};
  // The domain whose result links are unwrapped ("uddg") or skipped ("/y.js").
  std::string duckduckgo_domain = "duckduckgo.com";

  // The fixed services, or both on one loopback test origin.
  static SearchConfig for_origin(const std::optional<std::string>& test_origin);
};

struct SearchPost {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
struct SearchReply {
  int status = 0;
  std::string body;  // at most 2 MiB, its content encoding undone
  // Why the body couldn't be read (its head arrived); the body is then empty.
  std::optional<std::string> body_error;
};
// Sends the POST; a failure's text is the client's description of it.
using SearchTransport = std::function<Result<SearchReply>(const SearchPost&)>;

struct SearchClock {
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
  std::function<void(std::chrono::milliseconds)> sleep;
};

struct ProviderFailure {
  bool refused = false;
  std::string message;
};
using ProviderOutcome = std::variant<std::vector<SearchHit>, ProviderFailure>;

class Searcher {
 public:
  Searcher(SearchConfig config, SearchTransport transport, SearchClock clock = {});

  // The answer text, or the error text for the model.
  std::variant<std::string, std::string> search(std::string_view query, std::uint64_t max_results,
                                                std::optional<When> when, const std::optional<std::string>& key);

  ProviderOutcome try_tavily(std::string_view query, std::uint64_t max_results, std::optional<When> when,
                             const std::string& key);
  ProviderOutcome try_duckduckgo(std::string_view query, std::uint64_t max_results, std::optional<When> when);

  // How many answers and set-aside providers are remembered (for tests).
  std::size_t remembered();

 private:
  // Drops answers past their 15 minutes and set-asides that have ended.
  void prune(std::chrono::steady_clock::time_point now);

  struct Recent {
    std::chrono::steady_clock::time_point stored_at;
    std::string provider;
    std::vector<SearchHit> hits;
  };
  SearchConfig config_;
  SearchTransport transport_;
  SearchClock clock_;
  std::mutex mutex_;
  std::map<std::string, std::chrono::steady_clock::time_point> set_aside_;
  std::map<std::string, Recent> recent_;
  std::chrono::steady_clock::time_point last_search_;
};

// Results and helpers of the two replies.
std::vector<SearchHit> parse_duckduckgo_results(std::string_view page, std::string_view domain = "duckduckgo.com");
bool is_duckduckgo_bot_page(std::string_view page);
std::optional<SearchHit> read_tavily_result(const json::Value& element);

}  // namespace zqv::web
