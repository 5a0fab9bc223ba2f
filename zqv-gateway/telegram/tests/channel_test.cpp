#include "zqv-gateway/telegram/channel.hpp"

#include <gtest/gtest.h>

#include "zqv-core/async/cancel.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/async/timer.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-gateway/render.hpp"
#include "zqv-gateway/reply_records.hpp"
#include "zqv-gateway/telegram/tests/fake_bot_api.hpp"

namespace zqv::gateway::telegram {
namespace {

using namespace std::chrono_literals;

const wire::ChatRef kChat{"telegram", "77", "42", wire::ChatKind::dm, std::nullopt};

wire::ToGateway stream(wire::StreamEvent event, std::string turn = "turn-1") {
  return wire::Stream{kChat, std::move(turn), std::move(event)};
}

class ChannelTest : public http::testing::Loopback {
 protected:
  // Runs the channel task over `messages` (with a pause after each), then
  // closes its queue and waits for it to end.
  void run_channel(std::vector<std::pair<wire::ToGateway, std::chrono::milliseconds>> messages) {
    api.reply(method_path("getMe"), 200,
              R"({"ok":true,"result":{"id":77,"is_bot":true,"first_name":"Z","username":"zqv_bot"}})");
    api.reply(method_path("getUpdates"), 200, R"({"ok":true,"result":[]})");
    auto made = TelegramClient::create(url(serve(api.router()), ""), std::string(kToken), {.connect = 2s, .call = 5s});
    ASSERT_TRUE(made);
    auto inbox = async::make_bounded_channel<wire::ToGateway>(kQueueCapacity);
    auto out = async::make_bounded_channel<wire::FromGateway>(kQueueCapacity);
    TelegramTask task{*made, {}, 0, std::move(inbox.receiver), std::move(out.sender), nullptr, {}};
    run([](TelegramTask task, async::BoundedSender<wire::ToGateway> in,
           std::vector<std::pair<wire::ToGateway, std::chrono::milliseconds>> messages) -> async::Task<void> {
      using namespace boost::asio::experimental::awaitable_operators;
      auto feed = [](async::BoundedSender<wire::ToGateway> in,
                     std::vector<std::pair<wire::ToGateway, std::chrono::milliseconds>> messages) -> async::Task<void> {
        for (auto& [message, pause] : messages) {
          co_await in.send(std::move(message));
          co_await async::sleep_for(pause);
        }
      };
      co_await (run_telegram_task(std::move(task)) && feed(std::move(in), std::move(messages)));
    }(std::move(task), std::move(inbox.sender), std::move(messages)));
  }

  FakeBotApi api;
};

TEST_F(ChannelTest, TypingAndDraftsRunUntilTheFinalAnswer) {
  api.reply(method_path("sendMessage"), 200, R"({"ok":true,"result":{"message_id":5}})");
  run_channel({{stream(wire::Typing{}), 100ms},
               {stream(wire::DraftEvent{"one"}), 0ms},
               {stream(wire::DraftEvent{"two"}), 0ms},
               {stream(wire::DraftEvent{"   "}), 400ms},
               {stream(wire::FinalEvent{"**done**", {}}), 600ms}});
  auto typing = api.requests("sendChatAction");
  ASSERT_EQ(typing.size(), 1u);
  EXPECT_EQ(typing[0].body, R"({"action":"typing","chat_id":42})");
  auto drafts = api.requests("sendMessageDraft");
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].body,
            R"({"chat_id":42,"draft_id":)" + std::to_string(draft_id_for("turn-1")) + R"(,"text":"two"})");
  auto sent = api.requests("sendMessage");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].body.find(R"("parse_mode":"HTML")"), std::string::npos);
  EXPECT_NE(sent[0].body.find(R"("text":"<b>done</b>")"), std::string::npos) << sent[0].body;
}

TEST_F(ChannelTest, RefusedHtmlFallsBackToPlainTextAndQuestionsGetButtons) {
  api.script(method_path("sendMessage"),
             {{400, R"({"ok":false,"error_code":400,"description":"can't parse entities"})"},
              {200, R"({"ok":true,"result":{"message_id":6}})"}});
  api.reply(method_path("editMessageText"), 200, R"({"ok":true,"result":true})");
  std::vector<wire::Choice> choices{{"yes", "Allow"}, {std::string(80, 'x'), "Too long"}};
  run_channel({{stream(wire::FinalEvent{"*hi*", {}}), 0ms},
               {wire::Ask{kChat, "t1", "Run it?", choices}, 0ms},
               {wire::Resolve{kChat, "t1", "Allowed"}, 0ms},
               {wire::Resolve{kChat, "unknown", "x"}, 50ms}});
  auto sent = api.requests("sendMessage");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].body, R"({"chat_id":42,"link_preview_options":{"is_disabled":true},"text":"hi"})");
  EXPECT_EQ(sent[2].body,
            R"({"chat_id":42,"link_preview_options":{"is_disabled":true},"reply_markup":{"inline_keyboard":)"
            R"([[{"callback_data":"t1:yes","text":"Allow"}]]},"text":"Run it?"})");
  auto edits = api.requests("editMessageText");
  ASSERT_EQ(edits.size(), 1u);
  EXPECT_EQ(edits[0].body,
            R"({"chat_id":42,"link_preview_options":{"is_disabled":true},"message_id":6,"text":"Run it?\n\nAllowed"})");
}

// The process stops a channel task that won't end from outside: the poller
// it started must stop with it, so that no sender of the process's queue is
// left behind.
TEST_F(ChannelTest, StoppedFromOutsideMidDeliveryTheListenerStopsToo) {
  api.reply(method_path("getMe"), 200,
            R"({"ok":true,"result":{"id":77,"is_bot":true,"first_name":"Z","username":"zqv_bot"}})");
  api.reply(method_path("getUpdates"), 200, R"({"ok":true,"result":[]})");
  api.handle(method_path("sendMessage"), http::testing::stalled());
  auto made = TelegramClient::create(url(serve(api.router()), ""), std::string(kToken), {.connect = 2s, .call = 20s});
  ASSERT_TRUE(made);
  auto inbox = async::make_bounded_channel<wire::ToGateway>(kQueueCapacity);
  auto out = async::make_bounded_channel<wire::FromGateway>(kQueueCapacity);
  TelegramTask task{*made, {}, 0, std::move(inbox.receiver), std::move(out.sender), nullptr, {}};
  const bool queue_closed = run([](TelegramTask task, async::BoundedSender<wire::ToGateway> in,
                                   async::BoundedReceiver<wire::FromGateway> out) -> async::Task<bool> {
    using namespace boost::asio::experimental::awaitable_operators;
    async::CancelSource stop;
    wire::ToGateway answer = stream(wire::FinalEvent{"stuck", {}});
    const bool queued = co_await in.send(std::move(answer));
    (void)queued;
    { auto closed = std::move(in); }
    auto stop_later = [](async::CancelSource stop) -> async::Task<void> {
      co_await async::sleep_for(300ms);
      stop.cancel();
    };
    auto channel = async::until_cancelled(stop.token(), run_telegram_task(std::move(task)));
    co_await (std::move(channel) && stop_later(stop));
    for (;;) {
      auto line = co_await async::with_timeout(out.receive(), 3s);
      if (!line) co_return false;  // a sender is still alive
      if (!*line) co_return true;
    }
  }(std::move(task), std::move(inbox.sender), std::move(out.receiver)));
  // The poller held a sender: the queue closing shows it has stopped.
  EXPECT_TRUE(queue_closed);
}

}  // namespace
}  // namespace zqv::gateway::telegram

namespace zqv::gateway::telegram {
namespace {

using namespace std::chrono_literals;

const std::string kRateLimited =
    R"({"ok":false,"error_code":429,"description":"Too Many Requests","parameters":{"retry_after":)";
const std::string kSent = R"({"ok":true,"result":{"message_id":5}})";
const std::string kTrue = R"({"ok":true,"result":true})";

const wire::ChatRef kOtherChat{"telegram", "77", "43", wire::ChatKind::dm, std::nullopt};

// One channel on a clock the test sets, its waits recorded and skipped.
class TelegramChannelTest : public http::testing::Loopback {
 protected:
  void SetUp() override {
    auto made = TelegramClient::create(url(serve(api.router()), ""), std::string(kToken), {.connect = 2s, .call = 5s});
    ASSERT_TRUE(made);
    ChannelTime time{[this] { return Clock::time_point{} + clock; },
                     [this](std::chrono::nanoseconds wait) -> async::Task<void> {
                       waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait));
                       co_return;
                     }};
    channel.emplace(*made, std::move(time));
  }

  void handle(wire::ToGateway message) { run(channel->handle(std::move(message))); }
  void tick_at(std::chrono::milliseconds at) {
    clock = at;
    run(channel->tick());
  }
  std::vector<std::string> bodies(std::string_view method) {
    std::vector<std::string> out;
    for (const auto& request : api.requests(method)) out.push_back(request.body);
    return out;
  }
  // The file names of the uploads of `method`, in order.
  std::vector<std::string> file_names(std::string_view method) {
    std::vector<std::string> names;
    for (const auto& request : api.requests(method)) {
      for (std::size_t at = request.body.find("filename=\""); at != std::string::npos;
           at = request.body.find("filename=\"", at + 1)) {
        const std::size_t start = at + 10;
        names.push_back(request.body.substr(start, request.body.find('"', start) - start));
      }
    }
    return names;
  }
  static std::string draft(const std::string& chat, const std::string& turn, const std::string& text) {
    return R"({"chat_id":)" + chat + R"(,"draft_id":)" + std::to_string(draft_id_for(turn)) + R"(,"text":")" + text +
           "\"}";
  }
  static std::string typing(const std::string& chat) { return R"({"action":"typing","chat_id":)" + chat + "}"; }

  FakeBotApi api;
  std::optional<TelegramChannel> channel;
  std::chrono::milliseconds clock{0};
  std::vector<std::chrono::seconds> waits;
};

wire::Media image(std::string mime) { return {std::move(mime), {"bytes"}, std::nullopt, std::nullopt}; }

TEST_F(TelegramChannelTest, TypingRenewsEveryFourSecondsAndDraftsGoOutAtMostOnceASecond) {
  api.reply(method_path("sendChatAction"), 200, kTrue);
  api.reply(method_path("sendMessageDraft"), 200, kTrue);
  api.reply(method_path("sendMessage"), 200, kSent);
  handle(stream(wire::StatusEvent{"Reading *files*"}));  // a status alone starts typing too
  tick_at(0ms);
  handle(stream(wire::DraftEvent{"one"}));
  handle(stream(wire::DraftEvent{"two"}));
  tick_at(500ms);                            // under a second since the last draft: held
  tick_at(1000ms);                           // sends the newest
  handle(stream(wire::DraftEvent{"  \n"}));  // blank: "two" isn't replaced, and isn't sent again
  tick_at(2000ms);
  tick_at(3999ms);
  tick_at(4000ms);
  // Cut to 4096 UTF-16 units: the emoji that would straddle the limit is left out whole.
  handle(stream(wire::DraftEvent{std::string(4095, 'x') + "\U0001F600" + std::string(900, 'y')}, "turn-2"));
  tick_at(4250ms);
  handle(stream(wire::NoticeEvent{"note"}));  // a notice leaves the turn running
  handle(stream(wire::DraftEvent{"three"}));
  handle(stream(wire::FinalEvent{"", {}}));  // the pending "three" is dropped
  tick_at(8250ms);

  EXPECT_EQ(bodies("sendMessageDraft"),
            (std::vector<std::string>{draft("42", "turn-1", "Reading files"), draft("42", "turn-1", "two"),
                                      draft("42", "turn-2", std::string(4095, 'x'))}));
  // turn-1 at 0 s and 4 s, turn-2 at its first tick, and at 8.25 s only turn-2 is left.
  EXPECT_EQ(bodies("sendChatAction"), (std::vector<std::string>(4, typing("42"))));
  EXPECT_EQ(api.requests("sendMessage").size(), 1u);
}

TEST_F(TelegramChannelTest, ATurnQuietForTwentyMinutesIsForgotten) {
  api.reply(method_path("sendChatAction"), 200, kTrue);
  handle(stream(wire::Typing{}));
  tick_at(0ms);
  tick_at(1199999ms);  // still running: typing renewed
  tick_at(1200000ms);  // forgotten
  tick_at(1300000ms);
  EXPECT_EQ(api.requests("sendChatAction").size(), 2u);
  clock = 1400000ms;
  handle(stream(wire::Typing{}));  // a later event starts it afresh
  tick_at(1400000ms);
  EXPECT_EQ(api.requests("sendChatAction").size(), 3u);
}

TEST_F(TelegramChannelTest, AnyDraftRefusedWith400TurnsDraftsOffForThatChatOnly) {
  api.reply(method_path("sendChatAction"), 200, kTrue);
  api.script(method_path("sendMessageDraft"),
             {{429, kRateLimited + "3}}"},  // any other failure only loses that draft
              {400, R"({"ok":false,"error_code":400,"description":"Bad Request: method is unavailable"})"},
              {200, kTrue}});
  handle(stream(wire::DraftEvent{"a"}));
  tick_at(0ms);
  handle(stream(wire::DraftEvent{"b"}));
  tick_at(1000ms);
  handle(stream(wire::DraftEvent{"c"}));
  handle(stream(wire::DraftEvent{"d"}, "turn-2"));
  handle(wire::Stream{kOtherChat, "turn-3", wire::DraftEvent{"e"}});
  tick_at(5000ms);
  EXPECT_EQ(
      bodies("sendMessageDraft"),
      (std::vector<std::string>{draft("42", "turn-1", "a"), draft("42", "turn-1", "b"), draft("43", "turn-3", "e")}));
  EXPECT_TRUE(waits.empty());  // drafts are never retried
  // Typing goes on in the chat without drafts.
  EXPECT_EQ(bodies("sendChatAction"),
            (std::vector<std::string>{typing("42"), typing("42"), typing("42"), typing("43")}));
}

TEST_F(TelegramChannelTest, RateLimitsAreWaitedOutAtMostTwiceAndUpToThirtySeconds) {
  struct Case {
    std::deque<FakeBotApi::Scripted> replies;
    std::vector<std::chrono::seconds> waits;
    std::size_t calls;
    bool logged;
  };
  const std::vector<Case> cases = {
      {{{429, kRateLimited + "30}}"}, {200, kSent}}, {30s}, 2, false},
      {{{429, kRateLimited + "0}}"}, {200, kSent}}, {0s}, 2, false},
      {{{429, kRateLimited + "31}}"}, {200, kSent}}, {}, 1, true},
      {{{429, kRateLimited + "5}}"}, {429, kRateLimited + "6}}"}, {429, kRateLimited + "7}}"}, {200, kSent}},
       {5s, 6s},
       3,
       true},
      // Without "retry_after", and for transport failures, nothing is retried.
      {{{429, R"({"ok":false,"error_code":429})"}, {200, kSent}}, {}, 1, true},
  };
  for (const Case& c : cases) {
    api.clear();
    waits.clear();
    api.script(method_path("sendMessage"), c.replies);
    ::testing::internal::CaptureStderr();
    handle(stream(wire::NoticeEvent{"hello"}));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(waits, c.waits) << c.replies.front().body;
    EXPECT_EQ(api.requests("sendMessage").size(), c.calls) << c.replies.front().body;
    EXPECT_EQ(log.find("[gateway] telegram: notice not sent: Telegram refused sendMessage (429)") != std::string::npos,
              c.logged)
        << log;
  }
}

TEST_F(TelegramChannelTest, RefusedHtmlGoesOnAsPlainTextFromTheChunkThatFailed) {
  // Three paragraphs too long to share a message: three chunks either way.
  const std::string text =
      "**" + std::string(3000, 'a') + "**\n\n" + std::string(3000, 'b') + " <\n\n" + std::string(3000, 'c');
  const auto html = render_telegram_html(text, 4096);
  const auto plain = render_telegram_plain(text, 4096);
  ASSERT_EQ(html.size(), 3u);
  ASSERT_EQ(plain.size(), 3u);
  api.script(method_path("sendMessage"),
             {{200, kSent},
              {400, R"({"ok":false,"error_code":400,"description":"Bad Request: can't parse entities"})"},
              {200, kSent}});
  handle(stream(wire::FinalEvent{text, {}}));
  auto sent = api.requests("sendMessage");
  ASSERT_EQ(sent.size(), 4u);
  auto sent_text = [](const http::ServerRequest& request) {
    auto body = json::parse(request.body);
    return std::make_pair(body->at("text").get<std::string>(), body->contains("parse_mode"));
  };
  EXPECT_EQ(sent_text(sent[0]), std::make_pair(html[0], true));
  EXPECT_EQ(sent_text(sent[1]), std::make_pair(html[1], true));
  EXPECT_EQ(sent_text(sent[2]), std::make_pair(plain[1], false));
  EXPECT_EQ(sent_text(sent[3]), std::make_pair(plain[2], false));
}

TEST_F(TelegramChannelTest, AnotherRefusalEndsTheTextButTheImagesStillGo) {
  api.reply(method_path("sendMessage"), 403, R"({"ok":false,"error_code":403,"description":"Forbidden"})");
  api.reply(method_path("sendPhoto"), 200, kSent);
  ::testing::internal::CaptureStderr();
  handle(stream(wire::FinalEvent{std::string(3000, 'a') + "\n\n" + std::string(3000, 'b'), {image("image/png")}}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(api.requests("sendMessage").size(), 1u);
  EXPECT_NE(log.find("[gateway] telegram: reply not sent: Telegram refused sendMessage (403): Forbidden"),
            std::string::npos)
      << log;
  EXPECT_EQ(file_names("sendPhoto"), std::vector<std::string>{"image-1.png"});
}

TEST_F(TelegramChannelTest, ImagesGoAsPhotosOrDocumentsInOrder) {
  struct Case {
    std::vector<std::string> mimes;
    int photo_status;  // the answer to the photo call
    std::vector<std::string> photos;
    std::vector<std::string> documents;
  };
  const std::vector<Case> cases = {
      {{"image/png", "image/png"}, 200, {"image-1.png", "image-2.png"}, {}},
      {{"image/jpeg", "image/gif"}, 200, {"image-1.jpg"}, {"image-1.gif"}},
      // Photos refused as too large, or refused at all with 400, follow the other images as documents.
      {{"image/gif", "image/png"}, 413, {"image-1.png"}, {"image-1.gif", "image-2.png"}},
      {{"image/png", "image/jpeg"}, 400, {"image-1.png", "image-2.jpg"}, {"image-1.png", "image-2.jpg"}},
      {{"image/webp", "image/svg+xml", "image/PNG"}, 200, {}, {"image-1.webp", "image-2.bin", "image-3.bin"}},
      // Any other failure loses the photos.
      {{"image/png", "image/gif"}, 500, {"image-1.png"}, {"image-1.gif"}},
  };
  for (const Case& c : cases) {
    api.clear();
    const std::string refusal = R"({"ok":false,"error_code":)" + std::to_string(c.photo_status) + "}";
    const std::string answer = c.photo_status == 200 ? kSent : refusal;
    api.reply(method_path("sendPhoto"), c.photo_status, answer);
    api.reply(method_path("sendMediaGroup"), c.photo_status, answer);
    api.reply(method_path("sendDocument"), 200, kSent);
    std::vector<wire::Media> images;
    for (const auto& mime : c.mimes) images.push_back(image(mime));
    // White space alone sends no text.
    handle(stream(wire::FinalEvent{" \n ", images}));
    EXPECT_TRUE(api.requests("sendMessage").empty());
    std::vector<std::string> photos = file_names(c.photos.size() == 1 ? "sendPhoto" : "sendMediaGroup");
    EXPECT_EQ(photos, c.photos) << c.mimes[0];
    EXPECT_EQ(file_names("sendDocument"), c.documents) << c.mimes[0];
  }
}

TEST_F(TelegramChannelTest, AskingTwiceWithOneTokenThenResolvingEditsOnlyTheSecond) {
  api.script(method_path("sendMessage"),
             {{200, R"({"ok":true,"result":{"message_id":1}})"}, {200, R"({"ok":true,"result":{"message_id":2}})"}});
  api.reply(method_path("editMessageText"), 200, kTrue);
  const std::string token(60, 't');
  std::vector<wire::Choice> choices{{"abc", "Fits"}, {"abcd", "One byte over"}};  // 64 and 65 bytes of data
  handle(wire::Menu{kChat, token, "Pick", choices});
  handle(wire::Ask{kChat, token, "Pick again", {}});
  handle(wire::Resolve{kChat, token, "Done"});
  handle(wire::Resolve{kChat, token, "Again"});  // already settled: nothing
  auto asked = bodies("sendMessage");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_NE(
      asked[0].find(R"("reply_markup":{"inline_keyboard":[[{"callback_data":")" + token + R"(:abc","text":"Fits"}]]})"),
      std::string::npos)
      << asked[0];
  EXPECT_NE(asked[1].find(R"("reply_markup":{"inline_keyboard":[]})"), std::string::npos) << asked[1];
  EXPECT_EQ(
      bodies("editMessageText"),
      std::vector<std::string>{
          R"({"chat_id":42,"link_preview_options":{"is_disabled":true},"message_id":2,"text":"Pick again\n\nDone"})"});
}

}  // namespace
}  // namespace zqv::gateway::telegram
