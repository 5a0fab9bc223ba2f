/*
 * Checks how the models a service offers are fetched, filtered and sorted, and how failures are
 * reported. The first tests run the list logic on a loop of their own against FakeService, a table
 * of canned replies, and compare the addresses asked, the key headers sent and the ids that
 * remain. ProbeEndpointTest sends real HTTP requests to loopback servers instead, because
 * statuses, failed connections and redirects are handled below the fetch function that the fake
 * replaces.
 */
#include "zqv-runtime/manager/detail/offered_models.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include <boost/asio/io_context.hpp>

#include "zqv-core/async/block_on.hpp"
#include "zqv-core/async/runtime.hpp"
#include "zqv-core/http/client.hpp"
#include "zqv-core/http/server.hpp"
#include "zqv-core/problem/problem.hpp"
#include "zqv-core/version/app_version.hpp"

namespace zqv::runtime {
namespace {

// Bad JSON marks the test as failed but still yields a null value: gtest's ASSERT macros return
// without a value, so they can't be used in a function that returns one.
json::Value parse_json(std::string_view text) {
  Result<json::Value> value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

std::string problem_text(const Error& error) { return Problem::from_error(error).text(); }

// Answers each list address from a table and records what was asked.
struct FakeService {
  std::map<std::string, std::string> replies;  // url -> JSON; others are refused
  std::vector<std::string> urls;
  std::vector<std::string> auth;  // the key header sent, or "-"

  // The coroutine reaches the fake through the lambda's captured `this`, so both the returned
  // function and the FakeService must live until the task has finished.
  ListFetch fetch() {
    return [this](const std::string& url, const http::Headers& headers) -> async::Task<Result<json::Value>> {
      // Recorded before the lookup, so refused requests count too; the fallback test relies on
      // that to see both attempts.
      urls.push_back(url);
      // The first header found wins, and its value is stored whole, so a "Bearer " prefix shows up
      // in the comparison.
      auto key = headers.find("Authorization");
      if (!key) key = headers.find("x-api-key");
      if (!key) key = headers.find("x-goog-api-key");
      auth.push_back(key ? std::string(*key) : "-");
      auto it = replies.find(url);
      // An address without a reply fails like a service with no list, so a test provokes a failure
      // just by leaving the entry out.
      if (it == replies.end()) co_return fail(Problem("endpointNoModels").with_str_param("url", url).into_error());
      co_return parse_json(it->second);
    };
  }
};

// The list logic on a loop of this thread.
Result<std::vector<OfferedModel>> listed(const ModelService* service, std::string_view address,
                                         std::optional<std::string> key, Purpose purpose, ListFetch fetch) {
  // The loop lives only for this call. That is enough because block_on returns the finished
  // result, and so `address`, a view, also stays valid throughout.
  boost::asio::io_context io;
  return async::block_on(io, list_offered_models(service, address, std::move(key), purpose, std::move(fetch)));
}

// Keeps the order of the list, so comparing the result checks the sorting as well.
std::vector<std::string> ids(const std::vector<OfferedModel>& models) {
  std::vector<std::string> out;
  for (const OfferedModel& m : models) out.push_back(m.id);
  return out;
}

TEST(ListOfferedModels, EachServiceAsksItsOwnAddressWithItsKeyHeader) {
  struct Case {
    const char* service;
    std::string url;
    std::string reply;
    std::string auth;
    std::vector<std::string> want;
  };
  // The expected ids show the filtering: the first reply comes back sorted and without "x", whose
  // supported parameters are only "top_p". Google's names lose their "models/" prefix, and the
  // embedding model is dropped although it claims generateContent. A slash inside an id, as in
  // "meta/llama", stays.
  const std::vector<Case> cases = {
      {"openai",
       "https://api.openai.com/v1/models",
       R"({"data":[{"id":"gpt-b"},{"id":"Gpt-a"},{"id":"x","supported_parameters":["top_p"]}]})",
       "Bearer sk",
       {"Gpt-a", "gpt-b"}},
      {"anthropic",
       "https://api.anthropic.com/v1/models?limit=1000",
       R"({"data":[{"id":"claude-z","display_name":"Claude"}]})",
       "sk",
       {"claude-z"}},
      {"google",
       "https://generativelanguage.googleapis.com/v1beta/models?pageSize=1000",
       R"({"models":[{"name":"models/gemini-2.5-flash","supportedGenerationMethods":["generateContent"]},
                     {"name":"models/gemini-embedding-001","supportedGenerationMethods":["generateContent"]}]})",
       "sk",
       {"gemini-2.5-flash"}},
      {"openrouter",
       "https://openrouter.ai/api/v1/models",
       R"({"data":[{"id":"meta/llama"}]})",
       "Bearer sk",
       {"meta/llama"}},
  };
  for (const Case& c : cases) {
    FakeService fake;
    fake.replies[c.url] = c.reply;
    // The empty address selects the service's own, and the spaces around the key must be gone from
    // the header.
    auto got = listed(provider_by_id(c.service), "", std::string("  sk "), Purpose::chat, fake.fetch());
    // Has to be an ASSERT, since the lines below dereference the result.
    ASSERT_TRUE(got) << c.service << ": " << got.error().full_text();
    EXPECT_EQ(ids(*got), c.want) << c.service;
    // Comparing the whole list also proves that just one request was made.
    EXPECT_EQ(fake.urls, std::vector<std::string>{c.url}) << c.service;
    EXPECT_EQ(fake.auth, std::vector<std::string>{c.auth}) << c.service;
  }
}

TEST(ListOfferedModels, XaiFallsBackToTheGeneralList) {
  FakeService fake;
  // Only the general list has a reply, so the first request fails. The image model in it must not
  // appear among the chat models.
  fake.replies["https://api.x.ai/v1/models"] = R"({"data":[{"id":"grok-4"},{"id":"grok-imagine"}]})";
  auto got = listed(provider_by_id("xai"), "", std::nullopt, Purpose::chat, fake.fetch());
  ASSERT_TRUE(got);
  EXPECT_EQ(ids(*got), std::vector<std::string>{"grok-4"});
  EXPECT_EQ(fake.urls.size(), 2u);  // the language-model list was asked and failed
  // Without a key neither attempt sends a key header.
  EXPECT_EQ(fake.auth, (std::vector<std::string>{"-", "-"}));
}

TEST(ListOfferedModels, ImageListsAndTheirRefusals) {
  FakeService fake;
  // A null service stands for an address of the person's own. Such an address has no image list,
  // so the refusal comes before any request, as the empty `urls` below confirms.
  EXPECT_EQ(problem_text(listed(nullptr, "http://box:1", std::nullopt, Purpose::image, fake.fetch()).error()),
            "noImageModels");
  EXPECT_EQ(problem_text(listed(provider_by_id("anthropic"), "", std::nullopt, Purpose::image, fake.fetch()).error()),
            "noImageModels");
  EXPECT_TRUE(fake.urls.empty());

  // OpenRouter checks the key first; a refusal ends there.
  auto refused = listed(provider_by_id("openrouter"), "", std::string("k"), Purpose::image, fake.fetch());
  EXPECT_FALSE(refused);
  // The fake has no reply for the key check, so it fails and the model list is never asked.
  EXPECT_EQ(fake.urls, std::vector<std::string>{"https://openrouter.ai/api/v1/key"});

  fake.urls.clear();
  // The same address serves chat and image lists here; the purpose decides which ids stay, so
  // "gpt-5" is dropped this time.
  fake.replies["https://api.openai.com/v1/models"] = R"({"data":[{"id":"gpt-image-1"},{"id":"gpt-5"}]})";
  auto images = listed(provider_by_id("openai"), "", std::string("k"), Purpose::image, fake.fetch());
  ASSERT_TRUE(images);
  EXPECT_EQ(ids(*images), std::vector<std::string>{"gpt-image-1"});
  EXPECT_TRUE(images->at(0).edits);
}

TEST(ImageModelsUrl, ByService) {
  // The "/openai" ending of the base gives way to the service's own list path.
  EXPECT_EQ(image_models_url("google", "https://g/v1beta/openai"), "https://g/v1beta/models?pageSize=1000");
  // A base without a version gets "/v1" added.
  EXPECT_EQ(image_models_url("xai", "https://x"), "https://x/v1/image-generation-models");
  EXPECT_EQ(image_models_url("anthropic", "https://a"), std::nullopt);
}

// Real requests against servers on 127.0.0.1: statuses become problems, and
// a redirect is never followed, so a key can't travel to another address.
class ProbeEndpointTest : public ::testing::Test {
 protected:
  // The handlers use `this` and run on the runtime's executor. Stopping the servers and draining
  // the runtime here, before any member is destroyed, keeps keyed_requests_ alive for them; by
  // declaration order alone the counter would go first.
  ~ProbeEndpointTest() override {
    servers_.clear();
    runtime_.drain();
  }

  // A server answering every GET with `status` and `body`; with `location`,
  // a redirect there. It counts the requests that carry the key and answers
  // 400 to any without the app's User-Agent.
  std::string serve(int status, std::string body, std::string location = {}) {
    http::Router router;
    router.add_prefix(
        "GET", "/",
        [this, status, body, location](http::ServerRequest request) -> boost::asio::awaitable<http::ServerResponse> {
          // Counted ahead of the User-Agent check, so a request answered with 400 still counts if
          // it carried the key.
          if (request.headers.find("Authorization")) ++keyed_requests_;
          if (request.headers.find("User-Agent") != app_user_agent())
            co_return http::ServerResponse::text(400, R"({"error":"who is asking?"})", "application/json");
          http::ServerResponse response = http::ServerResponse::text(status, body, "application/json");
          if (!location.empty()) response.headers.set("Location", location);
          co_return response;
        });
    auto server = http::Server::start(runtime_.executor(), std::move(router));
    EXPECT_TRUE(server);
    servers_.push_back(std::move(*server));
    // The port is read back from the running server, so several servers can exist side by side in
    // one test.
    return "http://127.0.0.1:" + std::to_string(servers_.back()->port());
  }

  // The chat models offered at the address the person typed, asked with a key.
  Result<std::vector<OfferedModel>> offered(const std::string& address) {
    // Blocks the test's thread while the runtime runs both the client and the servers that answer
    // it.
    return async::wait_on(runtime_.executor(), offered_models(nullptr, address, std::string("secret"), Purpose::chat));
  }

  async::Runtime runtime_;
  std::vector<std::unique_ptr<http::Server>> servers_;
  // Shared by all servers of a test and atomic because handlers add to it while the test's thread
  // reads it. gtest builds a new fixture for each test, so it starts at zero.
  std::atomic<int> keyed_requests_{0};
};

TEST_F(ProbeEndpointTest, StatusesNameTheAddressThePersonTyped) {
  const std::string ok = serve(200, R"({"data":[{"id":"m-1"}]})");
  // The message asks the server again, but gtest evaluates it only when the assertion fails.
  ASSERT_TRUE(offered(ok)) << problem_text(offered(ok).error());
  EXPECT_EQ(ids(*offered(ok)), std::vector<std::string>{"m-1"});

  const std::string rejected = serve(401, "{}");
  // The problem names the address as typed, without the "/v1/models" that was requested.
  EXPECT_EQ(problem_text(offered(rejected).error()),
            R"(endpointKeyRejected {"status":401,"url":")" + rejected + R"("})");
  // A status of 400 alone doesn't say that the key is wrong; the reason in the body does.
  const std::string google_style = serve(400, R"({"error":{"reason":"API_KEY_INVALID"}})");
  EXPECT_EQ(Problem::from_error(offered(google_style).error()).code, "endpointKeyRejected");
  const std::string broken = serve(500, "not json");
  EXPECT_EQ(problem_text(offered(broken).error()),
            R"(endpointNoModels {"status":500,"url":")" + broken + R"("}: null)");
  // No server of the test listens on this port, so there is no status, yet the typed address is
  // still reported.
  EXPECT_EQ(Problem::from_error(offered("http://127.0.0.1:1").error()).params.at("url"), "http://127.0.0.1:1");
}

TEST_F(ProbeEndpointTest, RedirectsAreFollowedAndTheKeyStaysWithItsOrigin) {
  const std::string elsewhere = serve(200, R"({"data":[{"id":"moved"}]})");
  const std::string redirecting = serve(302, "{}", elsewhere + "/v1/models");
  Result<std::vector<OfferedModel>> moved = offered(redirecting);
  ASSERT_TRUE(moved) << problem_text(moved.error());
  EXPECT_EQ(ids(*moved), std::vector<std::string>{"moved"});
  // Both servers add to the same counter, so a key passed on to the second would make it 2.
  // Another port is already another origin.
  EXPECT_EQ(keyed_requests_, 1);  // only the first server saw the key

  // Ten redirects are followed, the eleventh is not.
  std::string chain = serve(200, R"({"data":[{"id":"far"}]})");
  // Each pass puts a new server in front of the previous one. After the loop a request meets ten
  // redirects and then the list, eleven servers in all.
  for (int hop = 0; hop < 10; ++hop) chain = serve(302, "{}", chain + "/v1/models");
  EXPECT_EQ(ids(*offered(chain)), std::vector<std::string>{"far"});
  // One more redirect in front makes eleven, and the failure is reported as an unreachable
  // address, not as a missing list.
  EXPECT_EQ(Problem::from_error(offered(serve(302, "{}", chain + "/v1/models")).error()).code, "endpointUnreachable");
}

}  // namespace
}  // namespace zqv::runtime
