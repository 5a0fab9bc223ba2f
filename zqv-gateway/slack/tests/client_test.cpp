/*
 * Checks the Slack client from both ends: the requests that a fake API on a local server receives,
 * and the outcome that the caller gets back. Errors are flattened into one line of text, so a
 * table row can state message, kind and retry time together. The token and Retry-After tables call
 * their parsers directly and need no server. The streaming and stalling tests serve routers of
 * their own, because they need bodies and delays that the scripted replies do not give.
 */
#include "zqv-gateway/slack/client.hpp"

#include <gtest/gtest.h>

#include "zqv-core/url/form.hpp"
#include "zqv-gateway/slack/tests/fake_slack_api.hpp"

namespace zqv::gateway::slack {
namespace {

using namespace std::chrono_literals;
using Scripted = FakeSlackApi::Scripted;

// The retry time appears only when there is one, as in "Slack refused chat.postMessage:
// ratelimited / rateLimited / after 12".
std::string describe_error(const ChatApiError& error) {
  return error.display() + " / " + std::string(slack_error_kind(error)) +
         (error.retry_after ? " / after " + std::to_string(*error.retry_after) : "");
}

// A success gives just "ok" whatever the record holds, so its fields need checks of their own.
template <class T>
std::string describe_outcome(const Outcome<T>& outcome) {
  if (auto* error = std::get_if<ChatApiError>(&outcome)) return describe_error(*error);
  return "ok";
}

// Done holds an error when it has a value, so true means failure here.
std::string describe_done(const Done& done) { return done ? describe_error(*done) : "ok"; }

class SlackClientTest : public http::testing::Loopback {
 protected:
  std::shared_ptr<SlackClient> client(SlackTimeouts timeouts = {}) {
    // The server pointer is null until this has run, so a test calls client() before it builds
    // addresses from the server.
    server = &serve(api.router());
    return fake_client(*server, timeouts);
  }
  FakeSlackApi api;
  http::Server* server = nullptr;
};

TEST(SlackTokens, OnlyBothPrefixedTokensAreAccepted) {
  // The prefixes are matched from the first character and by case, and nothing needs to follow
  // them. Whitespace after the object is accepted, other text is not, and a repeated key refuses
  // the whole secret.
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"({"app":"xapp-1","bot":"xoxb-2"})", true},
      {R"({"app":"xapp-","bot":"xoxb-","team":"T"})", true},  // bare prefixes; other keys ignored
      {"{\"app\":\"xapp-1\",\"bot\":\"xoxb-2\"} \r\n\t", true},
      {R"({"app":"xoxb-2","bot":"xapp-1"})", false},  // swapped
      {R"({"app":"xapp-1"})", false},
      {R"({"app":"xapp-1","bot":"xoxb-2"} x)", false},
      {R"({"app":" xapp-1","bot":"xoxb-2"})", false},
      {R"({"app":"XAPP-1","bot":"xoxb-2"})", false},
      {R"({"app":"xapp-1","bot":"xoxb-2","bot":"xoxb-3"})", false},  // a key twice
  };
  for (const auto& [secret, accepted] : cases) EXPECT_EQ(parse_slack_tokens(secret).has_value(), accepted) << secret;
}

TEST(SlackRateLimits, RetryAfterIsWholeSecondsOnly) {
  // A leading plus is allowed before digits but not alone, and a leading space is refused. The row
  // of twenty nines exceeds the 64-bit maximum of about 1.8e19 and gives nothing rather than a
  // wrapped or capped number. An HTTP date is not converted.
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>>> cases = {
      {"12", 12},
      {"+12", 12},
      {"0", 0},
      {"1.5", std::nullopt},
      {"-1", std::nullopt},
      {"+", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {" 12", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {std::nullopt, std::nullopt}};
  for (const auto& [header, seconds] : cases) EXPECT_EQ(parse_retry_after(header), seconds) << header.value_or("none");
}

TEST_F(SlackClientTest, RepliesReadAsARecordOrOneError) {
  struct Case {
    Scripted reply;
    std::string expected;
  };
  // Status 429 decides before the body is read: even "ok":true counts as rate limited. Otherwise
  // the body decides, so a 500 with a readable error reports that error. JSON whose "ok" is not
  // the boolean true is a refusal, "unknown" unless the error is a string. Text that is not JSON,
  // or an accepted reply without a string ts, is an unexpected reply.
  const std::vector<Case> cases = {
      {{200, R"({"ok":true,"ts":"1.2","channel":"C1"})"}, "ok"},
      {{429, R"({"ok":true,"ts":"1.2"})", {{"Retry-After", "12"}}},
       "Slack refused chat.postMessage: ratelimited / rateLimited / after 12"},
      {{429, "", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
       "Slack refused chat.postMessage: ratelimited / rateLimited"},
      {{200, R"({"ok":false,"error":"not_in_channel"})"},
       "Slack refused chat.postMessage: not_in_channel / slackError"},
      {{200, R"({"ok":false})"}, "Slack refused chat.postMessage: unknown / slackError"},
      {{200, R"({"ok":"true"})"}, "Slack refused chat.postMessage: unknown / slackError"},
      {{200, R"({"ok":false,"error":7})"}, "Slack refused chat.postMessage: unknown / slackError"},
      {{200, R"([{"ok":true}])"}, "Slack refused chat.postMessage: unknown / slackError"},
      {{500, R"({"ok":false,"error":"invalid_auth"})"}, "Slack refused chat.postMessage: invalid_auth / tokenRejected"},
      {{502, "<html>Bad Gateway</html>", {}, "text/html"}, "Slack chat.postMessage: unexpected reply / slackError"},
      {{200, R"({"ok":true})"}, "Slack chat.postMessage: unexpected reply / slackError"},           // no ts
      {{200, R"({"ok":true,"ts":1.2})"}, "Slack chat.postMessage: unexpected reply / slackError"},  // ts not a text
      {{200, R"({"ok":true,"ts":"1"} junk)"}, "Slack chat.postMessage: unexpected reply / slackError"},
  };
  auto slack = client();
  for (const Case& c : cases) {
    // Each case replaces the script, so its reply is the one the next call gets.
    api.script(api_path("chat.postMessage"), {c.reply});
    auto posted = run(slack->post_message("C1", "hi", std::nullopt));
    EXPECT_EQ(describe_outcome(posted), c.expected) << c.reply.body;
  }
  // A reply nobody reads as a record needs only "ok".
  api.ok("chat.delete");
  EXPECT_EQ(describe_done(run(slack->delete_message("C1", "1.2"))), "ok");
}

TEST_F(SlackClientTest, AuthReadsWithOptionalNames) {
  auto slack = client();
  api.ok("auth.test", R"("user_id":"U1","team_id":"T1")");
  auto auth = run(slack->call<Auth>("auth.test", {}));
  ASSERT_TRUE(std::holds_alternative<Auth>(auth));
  // A missing name reads as empty, but the explicit null below makes the whole reply unreadable.
  EXPECT_EQ(std::get<Auth>(auth).user, "");
  api.ok("auth.test", R"("user_id":"U1","team_id":"T1","user":null)");
  EXPECT_EQ(describe_outcome(run(slack->call<Auth>("auth.test", {}))),
            "Slack auth.test: unexpected reply / slackError");
  // The key is misspelt on purpose: the required "url" is missing, so "ok" alone does not make a
  // record.
  api.ok("apps.connections.open", R"("urls":"wss://x")");
  EXPECT_EQ(describe_outcome(run(slack->call_with_token<Opened>(kTokens.app, "apps.connections.open", {}))),
            "Slack apps.connections.open: unexpected reply / slackError");
}

TEST_F(SlackClientTest, MessagesAreFormsWithTheRightTokenAndPairs) {
  auto slack = client();
  api.ok("chat.postMessage", R"("ts":"1.5")");
  api.ok("chat.update");
  api.ok("apps.connections.open", R"("url":"wss://x")");
  run(slack->post_message("C1", "a & b", std::nullopt));
  run(slack->post_message("C1", "x", json::Value::array({{{"type", "markdown"}, {"text", "*x*"}}})));
  run(slack->update_message("C1", "1.5", "t", std::nullopt));
  run(slack->update_message("C1", "1.5", "t", json::Value::array()));
  run(slack->call_with_token<Opened>(kTokens.app, "apps.connections.open", {}));

  auto posts = api.requests("chat.postMessage");
  ASSERT_EQ(posts.size(), 2u);
  // Spaces become plus signs, and the ampersand is encoded so that it cannot split the pair.
  // Without blocks the pair is left out of a post.
  EXPECT_EQ(posts[0].body, "channel=C1&text=a+%26+b&unfurl_links=false");
  // The keys of the JSON object come out sorted, "text" before "type", though they were given the
  // other way round.
  EXPECT_EQ(posts[1].body,
            "channel=C1&text=x&unfurl_links=false&blocks=" + url::form_encode(R"([{"text":"*x*","type":"markdown"}])"));
  EXPECT_EQ(posts[0].headers.find("authorization"), "Bearer " + kTokens.bot);
  EXPECT_EQ(posts[0].headers.find("content-type"), "application/x-www-form-urlencoded");
  auto edits = api.requests("chat.update");
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].body, "channel=C1&ts=1.5&text=t&blocks=%5B%5D");
  // An update sends the blocks pair even when none were given, so no value and an empty array make
  // the same request.
  EXPECT_EQ(edits[0].body, edits[1].body);
  // Opening a socket takes the app token, where the posts above carry the bot token.
  EXPECT_EQ(api.requests("apps.connections.open").at(0).headers.find("authorization"), "Bearer " + kTokens.app);
}

TEST_F(SlackClientTest, UploadReservesSendsThenShares) {
  auto slack = client();
  const std::string upload_url = url(*server, "/upload/F1");
  api.ok("files.getUploadURLExternal", R"("upload_url":")" + upload_url + R"(","file_id":"F1")");
  api.reply("/upload/F1", 200, "OK - 5", "text/plain");
  api.ok("files.completeUploadExternal");
  EXPECT_EQ(describe_done(run(slack->upload_file("C1", "my pic & é.png", "bytes"))), "ok");
  // The length counts the bytes of the content, 5 for "bytes", and the accented letter in the name
  // goes out as its two UTF-8 bytes.
  EXPECT_EQ(api.requests("files.getUploadURLExternal").at(0).body, "filename=my+pic+%26+%C3%A9.png&length=5");
  auto sent = api.requests("/upload/F1");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, "bytes");
  // The transfer goes to the reserved address without the bot token, unlike the API calls around
  // it.
  EXPECT_FALSE(sent[0].headers.contains("authorization"));
  EXPECT_EQ(api.requests("files.completeUploadExternal").at(0).body,
            "files=" + url::form_encode(R"([{"id":"F1","title":"my pic & é.png"}])") + "&channel_id=C1");

  // An empty file, refused at the transfer: nothing is shared.
  api.reply("/upload/F1", 404, "no", "text/plain");
  EXPECT_EQ(describe_done(run(slack->upload_file("C1", "e.bin", ""))), "Slack refused upload: 404 / slackError");
  EXPECT_EQ(api.requests("files.getUploadURLExternal").at(1).body, "filename=e.bin&length=0");
  EXPECT_EQ(api.requests("/upload/F1").at(1).body, "");
  // Still the 1 from the first upload: the refused transfer stopped the second before its sharing
  // step.
  EXPECT_EQ(api.requests("files.completeUploadExternal").size(), 1u);
}

TEST_F(SlackClientTest, DownloadsStayOnTheFileHostAndUnderTheLimit) {
  auto slack = client();
  // The second server stands for another origin: it must never be asked.
  FakeSlackApi elsewhere;
  elsewhere.reply("/files/x", 200, "stolen", "text/plain");
  const std::string other = url(serve(elsewhere.router()), "/files/x");

  api.reply("/files/ok", 200, "0123456789", "application/octet-stream");
  api.script("/files/moved", {{302, "", {{"Location", other}}}});
  api.script("/files/renamed", {{302, "", {{"Location", "/files/ok"}}}});
  api.reply("/files/gone", 404, "", "text/plain");
  // The limit is inclusive: 10 bytes pass at 10 and fail at 9. Another origin is refused before
  // any request, and so is a path with dot segments, even though it would resolve to the allowed
  // file. A redirect within the host is followed; one that leads away is not, and its status 302
  // becomes the error.
  const struct {
    std::string url;
    std::uint64_t limit;
    std::string expected;
  } cases[] = {
      {url(*server, "/files/ok"), 10, "0123456789"},
      {url(*server, "/files/ok"), 9, "the file is larger than 9 bytes / tooLarge"},
      {other, 10, "Slack refused download: notSlacksFile / slackError"},
      {url(*server, "/api/../files/ok"), 10, "Slack refused download: notSlacksFile / slackError"},
      {url(*server, "/files/moved"), 10, "Slack refused download: 302 / slackError"},
      {url(*server, "/files/renamed"), 10, "0123456789"},
      {url(*server, "/files/gone"), 10, "Slack refused download: 404 / slackError"},
  };
  for (const auto& c : cases) {
    auto bytes = run(slack->download(c.url, c.limit));
    const std::string got = std::holds_alternative<std::string>(bytes) ? std::get<std::string>(bytes)
                                                                       : describe_error(std::get<ChatApiError>(bytes));
    EXPECT_EQ(got, c.expected) << c.url;
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
  // Every fetch of the file, the one reached through the redirect too, carried the token.
  const auto fetched = api.requests("/files/ok");
  // The three are the fetch with limit 10, the one with limit 9 and the one through the redirect;
  // the path with dot segments never reached the server.
  ASSERT_EQ(fetched.size(), 3u);
  for (const auto& request : fetched) EXPECT_EQ(request.headers.find("authorization"), "Bearer " + kTokens.bot);
}

TEST_F(SlackClientTest, AStreamedBodyOverTheLimitStopsAtTheLimit) {
  http::Router router;
  // The pieces add up to 5, 10 and 11 bytes: the second just meets a limit of 10 and the third
  // breaks it, while a limit of 11 lets the whole body through.
  router.add("GET", "/files/big", http::testing::streaming({"12345", "67890", "X"}));
  auto& files = serve(std::move(router));
  auto slack = fake_client(files);
  auto bytes = run(slack->download(url(files, "/files/big"), 10));
  ASSERT_TRUE(std::holds_alternative<ChatApiError>(bytes));
  EXPECT_EQ(std::get<ChatApiError>(bytes).kind, ChatApiError::Kind::TooLarge);
  bytes = run(slack->download(url(files, "/files/big"), 11));
  EXPECT_EQ(std::get<std::string>(bytes), "1234567890X");
}

TEST_F(SlackClientTest, ACallThatNeverAnswersEndsAsTransport) {
  http::Router router;
  router.add("POST", "/api/auth.test", http::testing::stalled());
  auto& stalled = serve(std::move(router));
  // Shortens only the call timeout, so the test ends after about 300 ms.
  auto slack = fake_client(stalled, {.call = 300ms});
  auto auth = run(slack->call<Auth>("auth.test", {}));
  ASSERT_TRUE(std::holds_alternative<ChatApiError>(auth));
  // A timeout has no kind of its own: it counts as a transport failure and is shown as "offline".
  EXPECT_EQ(std::get<ChatApiError>(auth).kind, ChatApiError::Kind::Transport);
  EXPECT_EQ(slack_error_kind(std::get<ChatApiError>(auth)), "offline");
}

}  // namespace
}  // namespace zqv::gateway::slack
