#include "zqv-gateway/telegram/channel.hpp"

#include <gtest/gtest.h>

#include "zqv-core/async/timer.hpp"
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
    TelegramTask task{*made, {}, 0, std::move(inbox.receiver), std::move(out.sender), nullptr};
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
  EXPECT_EQ(drafts[0].body, R"({"chat_id":42,"draft_id":)" + std::to_string(draft_id_for("turn-1")) +
                                R"(,"text":"two"})");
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

}  // namespace
}  // namespace zqv::gateway::telegram
