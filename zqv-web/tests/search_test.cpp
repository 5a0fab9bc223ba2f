/*
 * Tests the reading of result pages by itself, then Searcher with the network and the clock
 * replaced. A test queues replies in the order the services will be asked, and an empty queue acts
 * as a failed connection. The posts are recorded, so their count shows whether an answer came from
 * memory or from a service. Time moves only when a test adds to it or the searcher sleeps, which
 * lets expiry be checked to the second.
 */
#include "zqv-web/detail/search.hpp"
#include "zqv-core/url/form.hpp"

#include <gtest/gtest.h>

#include <deque>

namespace zqv::web {
namespace {

using namespace std::chrono_literals;

// Seven blocks, of which two are hits. The others drop out for an ad class, an ad link through
// y.js, a blank title, a missing href and a DuckDuckGo link that carries no uddg target.
constexpr std::string_view kPage = R"(<html><body>
<div class="result results_links result--ad"><a class="result__a" href="https://ads.example/">Ad</a></div>
<div class="result"><h2><a class="result__a" href="//duckduckgo.com/l/?uddg=https%3A%2F%2Fone.example%2Fa%3Fb%3D1&amp;rut=x"> One
  <b>title</b></a></h2><a class="result__snippet">First   snippet</a></div>
<div class="web-result"><a class="result__a" href="https://two.example/p">Two</a></div>
<div class="result"><a class="result__a" href="https://duckduckgo.com/y.js?ad_provider=x">Ad two</a></div>
<div class="result"><a class="result__a" href="https://three.example/">   </a></div>
<div class="result"><a class="result__a">No href</a></div>
<div class="result"><a class="result__a" href="https://links.duckduckgo.com/d.js?q=1">No uddg</a></div>
</body></html>)";

TEST(DuckDuckGoPage, ReadsBlocksSkipsAdsAndUnwrapsLinks) {
  const std::vector<SearchHit> hits = parse_duckduckgo_results(kPage);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].title, "One title");
  // The link is unwrapped: the value of uddg is percent-decoded into the real address, and the rut
  // parameter after it is left behind.
  EXPECT_EQ(hits[0].url, "https://one.example/a?b=1");
  EXPECT_EQ(hits[0].snippet, "First snippet");
  EXPECT_EQ(hits[1].title, "Two");
  EXPECT_EQ(hits[1].url, "https://two.example/p");
  EXPECT_EQ(hits[1].snippet, "");
  // A page is read only as deep as pages nest: past that it is cut before
  // parsing, whose time and memory grow with the square of the nesting.
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<div>";
  // Placed after the results the deep nesting costs nothing, as the hits come before the cut.
  // Placed in front, it pushes them past the cut and none is found.
  EXPECT_EQ(parse_duckduckgo_results(std::string(kPage) + deep).size(), 2u);
  EXPECT_TRUE(parse_duckduckgo_results(deep + std::string(kPage)).empty());
}

TEST(DuckDuckGoPage, BotPagesAndTavilyElements) {
  EXPECT_TRUE(is_duckduckgo_bot_page("<div class=\"Anomaly-Modal\">"));
  EXPECT_TRUE(is_duckduckgo_bot_page("Unfortunately, bots use DuckDuckGo too."));
  EXPECT_FALSE(is_duckduckgo_bot_page(kPage));
  // A result without an address is no hit, since there would be nothing to fetch.
  EXPECT_FALSE(read_tavily_result(*json::parse(R"({"title":"t"})")));
  const std::optional<SearchHit> hit =
      read_tavily_result(*json::parse(R"({"title":"t","url":"u","content":")" + std::string(500, 'c') + "\"}"));
  ASSERT_TRUE(hit);
  // This cut to 400 comes first; the answer text later shortens a snippet further, to 300.
  EXPECT_EQ(hit->snippet.size(), 400u);
  // A space becomes a plus, the accented letter its two UTF-8 bytes, and a field with an empty
  // value is still sent as "df=".
  EXPECT_EQ(url::form_body({{"q", "a b&c/é"}, {"df", ""}}), "q=a+b%26c%2F%C3%A9&df=");
}

// A body error stands for a reply whose status arrived but whose body couldn't be read.
SearchReply reply(int status, std::string body, std::optional<std::string> body_error = std::nullopt) {
  return SearchReply{status, std::move(body), std::move(body_error)};
}

// A transport that answers from a script and records what it was asked, on a
// clock that moves only when told to (or when the searcher sleeps).
class SearcherTest : public ::testing::Test {
 protected:
  SearcherTest()
      : searcher_(
            SearchConfig{}, [this](const SearchPost& post) { return send(post); },
            SearchClock{[this] { return now_; },
                        [this](std::chrono::milliseconds d) {
                          slept_.push_back(d);
                          // Sleeping moves the clock on instead of waiting, so a pause in the
                          // searcher takes no real time but still counts towards expiry.
                          now_ += d;
                        }}) {}

  Result<SearchReply> send(const SearchPost& post) {
    // Recorded before the queue is looked at, so a post that fails to connect counts as well.
    posts_.push_back(post);
    if (replies_.empty()) return fail("couldn't connect to the site");
    SearchReply reply = replies_.front();
    replies_.pop_front();
    return reply;
  }
  std::string ok(std::string_view query, std::optional<std::string> key = std::nullopt,
                 std::optional<When> when = std::nullopt, std::uint64_t max = 6) {
    auto answer = searcher_.search(query, max, when, key);
    // The error text is only read when the check fails, so a successful answer never reaches the
    // get for the other alternative.
    EXPECT_EQ(answer.index(), 0u) << std::get<1>(answer);
    return answer.index() == 0 ? std::get<0>(answer) : std::string();
  }
  std::string error(std::string_view query, std::optional<std::string> key = std::nullopt) {
    auto answer = searcher_.search(query, 6, std::nullopt, key);
    EXPECT_EQ(answer.index(), 1u);
    return answer.index() == 1 ? std::get<1>(answer) : std::string();
  }

  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::time_point{} + 1h;
  std::deque<SearchReply> replies_;
  std::vector<SearchPost> posts_;
  std::vector<std::chrono::milliseconds> slept_;
  // Declared last, so the clock, queue and records its callbacks use are built before it and
  // destroyed after it.
  Searcher searcher_;
};

TEST_F(SearcherTest, EmptyQueryAsksNobody) {
  // A query of spaces is trimmed to nothing and refused before a service is asked.
  EXPECT_EQ(error("   "), "Say what to search for, in query.");
  EXPECT_TRUE(posts_.empty());
}

TEST_F(SearcherTest, DuckDuckGoRequestAndMemoryByLowerCasedQuery) {
  replies_.push_back(reply(200, std::string(kPage)));
  const std::string first = ok(" Paris Weather ", std::nullopt, std::nullopt, 1);
  ASSERT_EQ(posts_.size(), 1u);
  EXPECT_EQ(posts_[0].url, "https://html.duckduckgo.com/html/");
  // The query is trimmed but keeps its capitals when sent; lower case serves only to find it in
  // memory. Without a time limit df is sent empty.
  EXPECT_EQ(posts_[0].body, "q=Paris+Weather&kl=wt-wt&df=");
  EXPECT_EQ(posts_[0].headers[1], (std::pair<std::string, std::string>{"Referer", "https://html.duckduckgo.com/"}));
  EXPECT_NE(first.find("\n1. One title\n"), std::string::npos);
  EXPECT_EQ(first.find("\n2. "), std::string::npos);  // max_results 1

  now_ += 899s;
  // Found at 899 s although the capitals differ, and the header shows the query as typed this
  // time.
  const std::string again = ok("paris weather", std::nullopt, std::nullopt, 1);
  EXPECT_EQ(posts_.size(), 1u);
  EXPECT_TRUE(again.starts_with("Search results for \"paris weather\" (from DuckDuckGo, as asked a moment ago)."));
  // At exactly 900 s the answer has expired, so this search needs a second reply.
  now_ += 1s;
  // A page that says it found nothing counts as an answer, even with the words spaced unevenly.
  replies_.push_back(reply(200, "<p>No  results found</p>"));
  EXPECT_NE(ok("paris weather", std::nullopt, std::nullopt, 1).find("Nothing found. Try other words."),
            std::string::npos);
  EXPECT_EQ(posts_.size(), 2u);
}

TEST_F(SearcherTest, TavilyRefusalFallsBackAndIsSetAsideForAMinute) {
  // The first reply goes to Tavily and the second to DuckDuckGo, which is asked because Tavily
  // refused.
  replies_.push_back(reply(429, ""));
  replies_.push_back(reply(200, std::string(kPage)));
  const std::string answer = ok("q", "tvly", When::week);
  ASSERT_EQ(posts_.size(), 2u);
  EXPECT_EQ(posts_[0].url, "https://api.tavily.com/search");
  EXPECT_EQ(posts_[0].body,
            R"({"include_answer":false,"max_results":6,"query":"q","search_depth":"basic","time_range":"week"})");
  EXPECT_EQ(posts_[0].headers[0], (std::pair<std::string, std::string>{"Authorization", "Bearer tvly"}));
  // The same limit is written differently for each service: "week" for Tavily, "w" for DuckDuckGo.
  EXPECT_EQ(posts_[1].body, "q=q&kl=wt-wt&df=w");
  EXPECT_EQ(slept_, std::vector<std::chrono::milliseconds>{1000ms});  // DuckDuckGo right after Tavily waits
  EXPECT_TRUE(answer.ends_with("before relying on them.\n[tavily: Tavily's limit for the key is used up]\n"));

  // Still inside the minute, so Tavily is skipped. The one queued reply goes to DuckDuckGo, which
  // brings the posts to three, and the note says why.
  now_ += 30s;
  replies_.push_back(reply(200, std::string(kPage)));
  EXPECT_TRUE(ok("other", "tvly").ends_with("[tavily was set aside for a minute after it refused]\n"));
  EXPECT_EQ(posts_.size(), 3u);
}

TEST_F(SearcherTest, TavilyAnswersAndFailuresThatAreNotRefusals) {
  replies_.push_back(reply(200, R"({"results":[]})"));
  EXPECT_NE(ok("q", "k").find("(from Tavily)"), std::string::npos);
  EXPECT_EQ(posts_.size(), 1u);  // an empty Tavily answer is an answer

  replies_.push_back(reply(401, ""));
  replies_.push_back(reply(403, ""));
  // When both services refuse, the message lists each reason in the order they were asked and
  // tells the model not to invent an answer.
  EXPECT_EQ(error("x", "k"),
            "No search service answered. tavily: Tavily doesn't accept the key; duckduckgo: DuckDuckGo wouldn't "
            "answer a program (HTTP 403)\nThe web can't be searched right now. Tell the person; don't make up an "
            "answer.");
  // DuckDuckGo's own minute is still running, so the single reply below goes to Tavily and nobody
  // is left to fall back on.
  now_ += 11s;  // the key refusal sets Tavily aside for 10 s only
  replies_.push_back(reply(200, "{bad"));
  const std::string unreadable = error("y", "k");
  EXPECT_NE(unreadable.find("tavily: Tavily's answer was unreadable ("), std::string::npos);
  EXPECT_NE(unreadable.find("duckduckgo was set aside for a minute after it refused"), std::string::npos);
}

TEST_F(SearcherTest, DuckDuckGoPagesWithoutHits) {
  // Neither hits nor the words for an empty result: this is reported as an error, so that a
  // changed page layout isn't taken for "nothing found".
  replies_.push_back(reply(200, "<html>changed layout</html>"));
  EXPECT_NE(error("q").find("DuckDuckGo's page had no results the tool could read (it may have changed)"),
            std::string::npos);
  // Longer than the minute a service can be set aside, so the next reply is really asked for.
  now_ += 61s;
  replies_.push_back(reply(200, "<div>bots use DuckDuckGo too</div>"));
  // A bot page counts as a refusal although its status is 200, which is why that number shows up
  // in the message.
  EXPECT_NE(error("q").find("(HTTP 200)"), std::string::npos);
  now_ += 61s;
  // Nothing is queued any more, so this is the failed connection.
  EXPECT_NE(error("q").find("duckduckgo: couldn't connect to the site"), std::string::npos);
}

TEST_F(SearcherTest, PagesAreReadByTheirCharsetAndBodyFailuresAreNamed) {
  // A page in windows-1252 that says so in its head.
  replies_.push_back(
      reply(200,
            "<html><head><meta charset=\"windows-1252\"></head><body><div class=\"result\">"
            "<a class=\"result__a\" href=\"https://cafe.example/\">Caf\xE9 cr\xE8me</a></div></body></html>"));
  // The bytes E9 and E8 are single letters in windows-1252. Read as UTF-8 they would be invalid,
  // so the page's own charset has to be applied before parsing.
  EXPECT_NE(ok("coffee").find("\n1. Caf\u00E9 cr\u00E8me\n"), std::string::npos);
  // Only one reply is queued: Tavily takes it, and DuckDuckGo then meets the empty queue.
  replies_.push_back(reply(429, "", "the site sent its page packed as br, which this tool can't unpack"));
  EXPECT_NE(error("tea", "k").find("tavily: Tavily's limit for the key is used up; duckduckgo: couldn't connect"),
            std::string::npos);  // the status decides before the body
  now_ += 61s;
  // With a good status the body error decides, and its text is passed on as it stands. No key is
  // given, so only DuckDuckGo is asked.
  replies_.push_back(reply(200, "", "the site sent its page packed as br, which this tool can't unpack"));
  EXPECT_NE(error("milk").find("duckduckgo: the site sent its page packed as br, which this tool can't unpack"),
            std::string::npos);
}

TEST_F(SearcherTest, TheMemoryDropsWhatHasExpired) {
  for (const char* query : {"one", "two", "three"}) {
    replies_.push_back(reply(200, std::string(kPage)));
    ok(query);
  }
  replies_.push_back(reply(403, ""));
  error("refused");
  EXPECT_EQ(searcher_.remembered(), 4u);  // three answers and the set-aside provider
  // Long enough for the three answers to expire and for the refusal's minute to end, so DuckDuckGo
  // can be asked again.
  now_ += 900s;
  replies_.push_back(reply(200, std::string(kPage)));
  ok("four");
  // Just the newest answer is left, so the memory doesn't grow with old queries that nobody
  // repeats.
  EXPECT_EQ(searcher_.remembered(), 1u);
}

}  // namespace
}  // namespace zqv::web
