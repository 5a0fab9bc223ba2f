/*
 * Drives the reply half of the Slack channel, and at the end the whole task, against a scripted
 * API on a local server, and checks which requests arrive there. In the reply tests time is a
 * plain field: flush_at() sets it and runs one flush, and the sleeper only notes the waits, so
 * throttling, expiry and rate limits need no real time. Typing, draft and status events wait for a
 * flush, while final answers, notices and questions are sent within handle() itself. The last test
 * runs on the real clock, because it checks how closing a queue ends running coroutines.
 */
#include "zqv-gateway/slack/channel.hpp"

#include <gtest/gtest.h>

#include "zqv-core/async/select.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/url/url.hpp"
#include "zqv-gateway/slack/tests/fake_slack_api.hpp"
#include "zqv-gateway/slack_text.hpp"

namespace zqv::gateway::slack {
namespace {

using namespace std::chrono_literals;
using Scripted = FakeSlackApi::Scripted;

const wire::ChatRef kChat{"slack", "T1", "D1", wire::ChatKind::dm, std::nullopt};

// Events that name no turn share "turn-1" and so belong to one reply; a test that needs separate
// replies passes its own turn.
wire::ToGateway stream(wire::StreamEvent event, std::string turn = "turn-1") {
  return wire::Stream{kChat, std::move(turn), std::move(event)};
}

// A form body's pairs, decoded.
std::map<std::string, std::string> form_of(const http::ServerRequest& request) {
  std::map<std::string, std::string> pairs;
  std::string_view body = request.body;
  while (!body.empty()) {
    std::string_view pair = body.substr(0, body.find('&'));
    // The extra 1 drops the '&', and the minimum covers the last pair, which has none: "a=1&b=2"
    // loses 4 characters, then 3.
    body.remove_prefix(std::min(body.size(), pair.size() + 1));
    const auto eq = pair.find('=');
    pairs[url::form_decode(pair.substr(0, eq))] = url::form_decode(pair.substr(eq + 1));
  }
  return pairs;
}

class SlackRepliesTest : public http::testing::Loopback {
 protected:
  // Sets up replies that succeed; a test that needs a failure scripts its own over them.
  void SetUp() override {
    server = &serve(api.router());
    replies = std::make_unique<SlackReplies>(
        fake_client(*server),
        [this](std::chrono::nanoseconds wait) -> async::Task<void> {
          // Noted but not slept, so the rate-limit test can compare the waits asked for.
          waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait));
          co_return;
        },
        [this] { return now; });
    // The ts that later edits and deletions of the progress message must name.
    api.ok("chat.postMessage", R"("ts":"100.1")");
    api.ok("chat.update");
    api.ok("chat.delete");
  }

  // The coroutine has run to its end when this returns, so its requests can be checked at once.
  void handle(wire::ToGateway message) { run(replies->handle(std::move(message))); }
  void flush_at(Clock::duration at) {
    // An absolute time since the clock's epoch, not a step. It stays set, so events handled
    // afterwards happen at the time of the last flush.
    now = Clock::time_point{} + at;
    run(replies->flush());
  }
  std::vector<std::map<std::string, std::string>> forms(std::string_view method) const {
    std::vector<std::map<std::string, std::string>> found;
    for (const auto& request : api.requests(method)) found.push_back(form_of(request));
    return found;
  }
  // Runs `work` and gives what it wrote on standard error.
  template <class Work>
  std::string logged(Work work) {
    ::testing::internal::CaptureStderr();
    work();
    return ::testing::internal::GetCapturedStderr();
  }

  FakeSlackApi api;
  http::Server* server = nullptr;
  std::unique_ptr<SlackReplies> replies;
  std::vector<std::chrono::seconds> waits;
  Clock::time_point now{};
};

// The post goes out at 0 s. At 1499 ms the edit is still held back; at 1500 ms it carries "two",
// as the later draft replaced "one" and the blank one was ignored. The status follows at 3 s, and
// the flush at 5 s finds nothing new: one post and two edits.
TEST_F(SlackRepliesTest, ProgressIsPostedOnceThenEditedAtMostEveryOneAndAHalfSeconds) {
  handle(stream(wire::Typing{}));
  flush_at(0s);
  handle(stream(wire::DraftEvent{"one"}));
  handle(stream(wire::DraftEvent{"**two**"}));
  handle(stream(wire::DraftEvent{" \n "}));  // nothing to show: the last text stays
  flush_at(1499ms);
  flush_at(1500ms);
  handle(stream(wire::StatusEvent{"reading <a> & b"}));
  handle(stream(wire::Typing{}));  // never hides a status
  flush_at(3s);
  handle(stream(wire::Typing{}));  // the message is posted: nothing changes
  flush_at(5s);

  auto posts = forms("chat.postMessage");
  ASSERT_EQ(posts.size(), 1u);
  // Compared as a whole map, so a "blocks" pair in the progress post would fail the test too.
  EXPECT_EQ(posts[0],
            (std::map<std::string, std::string>{{"channel", "D1"}, {"text", "\u2026"}, {"unfurl_links", "false"}}));
  auto edits = forms("chat.update");
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[0].at("text"), "two");
  EXPECT_EQ(edits[0].at("ts"), "100.1");
  EXPECT_EQ(edits[0].at("blocks"), "[]");
  EXPECT_EQ(edits[1].at("text"), "_reading &lt;a&gt; &amp; b_");
}

// The failed try counts for the throttle, so the flush at 1 s sends nothing. It left no ts to
// edit, which is why the draft at 1500 ms goes out as a second post and not as an update.
TEST_F(SlackRepliesTest, AFailedFirstPostIsLoggedAndTheNextDraftPostsAgain) {
  api.script(api_path("chat.postMessage"),
             {{200, R"({"ok":false,"error":"channel_not_found"})"}, {200, R"({"ok":true,"ts":"7.7"})"}});
  handle(stream(wire::DraftEvent{"one"}));
  const std::string log = logged([&] { flush_at(0s); });
  EXPECT_EQ(log, "[gateway] slack: reply not started: Slack refused chat.postMessage: channel_not_found\n");
  handle(stream(wire::DraftEvent{"two"}));
  flush_at(1s);  // still within 1.5 s of the failed post
  flush_at(1500ms);
  EXPECT_EQ(forms("chat.postMessage").size(), 2u);
  EXPECT_TRUE(api.requests("chat.update").empty());
}

// The idle time runs from the last event, here at 0 s, and not from the flush at 1199.9 s. The
// limit itself is already too old: at exactly 1200 s the draft is gone.
TEST_F(SlackRepliesTest, IdleRepliesAreForgottenAfterTwentyMinutes) {
  handle(stream(wire::DraftEvent{"one"}, "a"));
  flush_at(1199900ms);
  EXPECT_EQ(replies->drafts().size(), 1u);
  flush_at(1200s);
  EXPECT_TRUE(replies->drafts().empty());
}

TEST_F(SlackRepliesTest, TheFinalAnswerTakesOverTheProgressMessageAndContinues) {
  // Two of these paragraphs with their blank line make 12002 characters, and the expected split
  // sends each one alone. The first replaces the progress text by an edit; the others follow as
  // posts in order.
  const std::string a(6000, 'a'), b(6000, 'b'), c(6000, 'c');
  handle(stream(wire::Typing{}));
  flush_at(0s);
  handle(stream(wire::FinalEvent{a + "\n\n" + b + "\n\n" + c, {}}));
  auto edits = forms("chat.update");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].at("text"), a);
  EXPECT_EQ(edits[0].at("blocks"), json::to_compact(markdown_blocks(a)));
  auto posts = forms("chat.postMessage");
  ASSERT_EQ(posts.size(), 3u);  // the progress message, then the two further parts
  EXPECT_EQ(posts[1].at("text"), b);
  EXPECT_EQ(posts[2].at("text"), c);
  EXPECT_TRUE(replies->drafts().empty());
}

TEST_F(SlackRepliesTest, TheStartOfAnAnswerIsNeverLost) {
  struct Case {
    std::deque<Scripted> edit_replies;
    std::vector<std::string> edit_blocks;  // what each edit sent as blocks
    std::size_t new_posts;                 // chunk 0 posted anew
  };
  const std::string blocks = json::to_compact(markdown_blocks("**hi**"));
  const std::vector<Case> cases = {
      // Blocks refused: once more without them.
      {{{200, R"({"ok":false,"error":"invalid_blocks"})"}, {200, R"({"ok":true})"}}, {blocks, "[]"}, 0},
      // The message is gone: the answer's start goes out as a message of its own.
      {{{200, R"({"ok":false,"error":"message_not_found"})"}}, {blocks}, 1},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string turn = "t" + std::to_string(i);
    api.script(api_path("chat.update"), cases[i].edit_replies);
    // The fake server keeps requests from earlier cases, so each case is judged by what it adds.
    const std::size_t posts_before = api.requests("chat.postMessage").size();
    const std::size_t edits_before = api.requests("chat.update").size();
    handle(stream(wire::Typing{}, turn));
    flush_at(std::chrono::seconds(10 * i));
    handle(stream(wire::FinalEvent{"**hi**", {}}, turn));
    auto edits = forms("chat.update");
    std::vector<std::string> sent_blocks;
    for (std::size_t e = edits_before; e < edits.size(); ++e) sent_blocks.push_back(edits[e].at("blocks"));
    EXPECT_EQ(sent_blocks, cases[i].edit_blocks) << i;
    auto posts = forms("chat.postMessage");
    // The 1 is this case's own progress message.
    ASSERT_EQ(posts.size(), posts_before + 1 + cases[i].new_posts) << i;
    if (cases[i].new_posts) {
      // The plain text has lost its markdown, while the blocks still carry it.
      EXPECT_EQ(posts.back().at("text"), "hi");
      EXPECT_EQ(posts.back().at("blocks"), blocks);
    }
  }
}

TEST_F(SlackRepliesTest, AnEmptyAnswerRemovesTheProgressAndUploadsItsImages) {
  // The client sends the bytes to whatever address the reservation returns, so the reply has to
  // point back at this server.
  const std::string upload_url = url(*server, "/upload");
  api.ok("files.getUploadURLExternal", R"("upload_url":")" + upload_url + R"(","file_id":"F1")");
  api.reply("/upload", 200, "OK", "text/plain");
  api.ok("files.completeUploadExternal");
  handle(stream(wire::Typing{}));
  flush_at(0s);
  // Whitespace alone counts as an empty answer: the progress message is deleted, not edited, and
  // the images are still uploaded.
  handle(stream(wire::FinalEvent{" \n", {{"image/png", {"png-bytes"}, 1, 1}, {"image/jpg", {"jpg"}, {}, {}}}}));
  EXPECT_EQ(forms("chat.delete"),
            (std::vector<std::map<std::string, std::string>>{{{"channel", "D1"}, {"ts", "100.1"}}}));
  auto reserved = forms("files.getUploadURLExternal");
  ASSERT_EQ(reserved.size(), 2u);
  EXPECT_EQ(reserved[0].at("filename"), "image-1.png");
  // Names are numbered from 1; "image/jpg", unlike "image/png", gets the general extension.
  EXPECT_EQ(reserved[1].at("filename"), "image-2.bin");
  EXPECT_EQ(api.requests("/upload").at(0).body, "png-bytes");
  EXPECT_EQ(forms("files.completeUploadExternal").at(1).at("channel_id"), "D1");
  // Without progress and without images an empty answer sends nothing.
  const std::size_t before = api.request_count();
  // A turn of its own, so there is no progress message to remove.
  handle(stream(wire::FinalEvent{"", {}}, "other"));
  EXPECT_EQ(api.request_count(), before);
}

// A wait of 5 s is taken twice, which makes three tries before giving up. 31 s is over the limit
// and "soon" is not a number, so both fail on the first try without a wait.
TEST_F(SlackRepliesTest, RateLimitsAreWaitedOutTwiceAtMostAndOnlyUpToThirtySeconds) {
  const struct {
    std::string retry_after;
    std::vector<std::chrono::seconds> waits;
    std::size_t attempts;
  } cases[] = {{"5", {5s, 5s}, 3}, {"31", {}, 1}, {"soon", {}, 1}};
  for (const auto& c : cases) {
    waits.clear();
    // One scripted reply is enough for all three tries: the last one repeats.
    api.script(api_path("chat.postMessage"), {{429, "", {{"Retry-After", c.retry_after}}}});
    const std::size_t before = api.requests("chat.postMessage").size();
    const std::string log = logged([&] { handle(stream(wire::NoticeEvent{"a <b>"})); });
    EXPECT_EQ(waits, c.waits) << c.retry_after;
    EXPECT_EQ(api.requests("chat.postMessage").size() - before, c.attempts) << c.retry_after;
    EXPECT_EQ(log, "[gateway] slack: notice not sent: Slack refused chat.postMessage: ratelimited\n");
  }
  EXPECT_EQ(forms("chat.postMessage").back().at("text"), "a &lt;b&gt;");
}

// Both questions use the token "q1", so the second post's ts, 2.2, replaces 1.1 as the message to
// rewrite. Resolving removes the entry, and the refused "q2" never had one, so three resolves lead
// to a single edit.
TEST_F(SlackRepliesTest, QuestionsArePostedWithButtonsAndRewrittenWhenResolved) {
  api.script(api_path("chat.postMessage"), {{200, R"({"ok":true,"ts":"1.1"})"},
                                            {200, R"({"ok":true,"ts":"2.2"})"},
                                            {200, R"({"ok":false,"error":"not_in_channel"})"}});
  const std::vector<wire::Choice> choices{{"yes", "Yes"}, {"no", "No"}};
  handle(wire::Ask{kChat, "q1", "Run <it>?", choices});
  handle(wire::Menu{kChat, "q1", "Again?", choices});  // the same token: replaces the first
  const std::string log = logged([&] { handle(wire::Ask{kChat, "q2", "Never posted", choices}); });
  EXPECT_EQ(log, "[gateway] slack: question not sent: Slack refused chat.postMessage: not_in_channel\n");
  auto posts = forms("chat.postMessage");
  // The text is escaped by the time it is sent, whereas the blocks are compared with ones built
  // from the raw question.
  EXPECT_EQ(posts[0].at("text"), "Run &lt;it&gt;?");
  EXPECT_EQ(posts[0].at("blocks"), json::to_compact(question_blocks("Run <it>?", "q1", choices)));

  handle(wire::Resolve{kChat, "q1", "Yes & done"});
  handle(wire::Resolve{kChat, "q1", "again"});  // already resolved
  handle(wire::Resolve{kChat, "q2", "never asked"});
  auto edits = forms("chat.update");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].at("ts"), "2.2");
  EXPECT_EQ(edits[0].at("text"), "Again?\n\nYes &amp; done");
  EXPECT_EQ(edits[0].at("blocks"), json::to_compact(notice_blocks("Again?", "Yes & done")));
}

class SlackTaskTest : public http::testing::Loopback {};

TEST_F(SlackTaskTest, ClosingTheQueueEndsTheTaskAndItsSocketHalf) {
  FakeSlackApi api;
  api.ok("auth.test", R"("user_id":"UBOT","user":"zqv","team_id":"T1")");
  // No connection is expected to succeed at this address, so the socket half is still retrying
  // when the queue closes and has to be stopped.
  api.ok("apps.connections.open", R"("url":"ws://127.0.0.1:1/closed")");
  api.ok("chat.postMessage", R"("ts":"1.1")");
  auto& server = serve(api.router());
  auto inbox = async::make_bounded_channel<wire::ToGateway>(kQueueCapacity);
  auto out = async::make_bounded_channel<wire::FromGateway>(kQueueCapacity);
  SlackTask task{fake_client(server), std::move(inbox.receiver), std::move(out.sender), nullptr, {}, {}};
  // The task and the queue go in as parameters, which the coroutine frame owns; captures would
  // live in the lambda object instead.
  const bool ended = run([](SlackTask task, async::BoundedSender<wire::ToGateway> in) -> async::Task<bool> {
    auto feed = [](async::BoundedSender<wire::ToGateway> in) -> async::Task<void> {
      wire::ToGateway draft = stream(wire::DraftEvent{"hello"});
      co_await in.send(std::move(draft));
      // Keeps the queue open long enough for the draft to be flushed. When feed returns, its
      // sender is destroyed, and that closes the queue.
      co_await async::sleep_for(600ms);  // two flush ticks at least
    };
    using namespace boost::asio::experimental::awaitable_operators;
    auto both = run_slack_task(std::move(task)) && feed(std::move(in));
    // Turns a task that never ends into a failed expectation instead of a hanging test.
    const bool done = co_await async::with_timeout(std::move(both), 5s);
    co_return done;
  }(std::move(task), std::move(inbox.sender)));
  EXPECT_TRUE(ended);
  ASSERT_EQ(api.requests("chat.postMessage").size(), 1u);
  EXPECT_EQ(form_of(api.requests("chat.postMessage")[0]).at("text"), "hello");
}

}  // namespace
}  // namespace zqv::gateway::slack
