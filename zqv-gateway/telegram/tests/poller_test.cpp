#include "zqv-gateway/telegram/detail/poller.hpp"

#include <gtest/gtest.h>

#include "zqv-core/async/cancel.hpp"
#include "zqv-core/async/select.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-gateway/telegram/tests/fake_bot_api.hpp"

namespace zqv::gateway::telegram {
namespace {

using namespace std::chrono_literals;
using Scripted = FakeBotApi::Scripted;

const std::string kMe = R"({"ok":true,"result":{"id":77,"is_bot":true,"first_name":"Z","username":"zqv_bot"}})";
const std::string kNoUpdates = R"({"ok":true,"result":[]})";

std::string updates(const std::string& items) { return R"({"ok":true,"result":[)" + items + "]}"; }
std::string text_update(int id, const std::string& text, const std::string& extra = "", const std::string& key = "text",
                        bool from_bot = false) {
  return R"({"update_id":)" + std::to_string(id) + R"(,"message":{"message_id":)" + std::to_string(id * 10) +
         R"(,"date":1700000000,"chat":{"id":-1001,"type":"supergroup"},"from":{"id":5,"is_bot":)" +
         (from_bot ? "true" : "false") + R"(,"first_name":"Ann","username":"ann"},")" + key + R"(":")" + text + "\"" +
         extra + "}}";
}

// Runs the poller until `count` lines came out of it, then stops it.
class PollerTest : public http::testing::Loopback {
 protected:
  std::vector<wire::FromGateway> poll(std::size_t count, std::set<std::string> owners = {}) {
    auto made = TelegramClient::create(url(serve(api.router()), ""), std::string(kToken), timeouts);
    EXPECT_TRUE(made);
    auto queue = async::make_bounded_channel<wire::FromGateway>(kQueueCapacity);
    auto sleep = [this](std::chrono::nanoseconds wait) -> async::Task<void> {
      waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(wait));
      co_await async::sleep_for(1ms);
    };
    // Every look at the clock is 0.5 s later than the one before.
    auto now = [this] { return clock += 500ms; };
    PollerSetup setup{*made,
                      telegram_command_menus({}, std::nullopt),
                      50,
                      queue.sender,
                      std::make_shared<std::set<std::string>>(std::move(owners)),
                      nullptr,
                      sleep,
                      now};
    { auto drop = std::move(queue.sender); }
    return run([](PollerSetup setup, async::BoundedReceiver<wire::FromGateway> out,
                  std::size_t count) -> async::Task<std::vector<wire::FromGateway>> {
      async::CancelSource stop;
      std::vector<wire::FromGateway> lines;
      auto collect = [](async::BoundedReceiver<wire::FromGateway>& out, std::vector<wire::FromGateway>& lines,
                        std::size_t count, async::CancelSource stop) -> async::Task<void> {
        while (lines.size() < count) {
          auto line = co_await out.receive();
          if (!line) break;
          lines.push_back(std::move(*line));
        }
        stop.cancel();
      };
      auto collector = collect(out, lines, count, stop);
      auto poller = telegram_poller(std::move(setup));
      using namespace boost::asio::experimental::awaitable_operators;
      // Both run at once; the collector stops the poller once it has enough.
      bool stopped = co_await (async::until_cancelled(stop.token(), std::move(poller)) && std::move(collector));
      (void)stopped;
      co_return lines;
    }(std::move(setup), std::move(queue.receiver), count));
  }

  static std::string status_text(const wire::FromGateway& line) {
    const auto* status = std::get_if<wire::Status>(&line);
    if (!status) return "not a status";
    std::string text = std::string(status->state == wire::ChannelState::connected    ? "connected"
                                   : status->state == wire::ChannelState::connecting ? "connecting"
                                                                                     : "error");
    if (status->detail) text += " " + *status->detail;
    if (status->bot) text += " " + *status->bot;
    return text;
  }

  FakeBotApi api;
  TelegramTimeouts timeouts{.connect = 2s, .call = 5s};
  std::vector<std::chrono::seconds> waits;
  Clock::time_point clock{};
};

TEST_F(PollerTest, StartUpRetriesGetMeAndReportsEachStateOnce) {
  api.script(method_path("getMe"), {{401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})"},
                                    {401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})"},
                                    {200, kMe}});
  // deleteWebhook and setMyCommands aren't scripted: they fail, and that changes nothing.
  api.script(method_path("getUpdates"), {{409, R"({"ok":false,"error_code":409,"description":"Conflict"})"},
                                         {409, R"({"ok":false,"error_code":409,"description":"Conflict"})"},
                                         {200, kNoUpdates}});
  auto lines = poll(5);
  std::vector<std::string> statuses;
  for (const auto& line : lines) statuses.push_back(status_text(line));
  EXPECT_EQ(statuses, (std::vector<std::string>{"connecting", "error tokenRejected", "connected @zqv_bot",
                                                "error otherReader @zqv_bot", "connected @zqv_bot"}));
  ASSERT_GE(waits.size(), 4u);
  EXPECT_EQ(std::vector(waits.begin(), waits.begin() + 4), (std::vector<std::chrono::seconds>{300s, 300s, 15s, 15s}));
  EXPECT_EQ(api.requests("deleteWebhook").at(0).body, R"({"drop_pending_updates":true})");
  ASSERT_EQ(api.requests("setMyCommands").size(), 1u);
  EXPECT_TRUE(api.requests("setMyCommands")[0].body.starts_with(
      R"({"commands":[{"command":"new","description":"Start a new conversation"},)"));
  EXPECT_EQ(api.requests("getUpdates").at(0).body,
            R"({"allowed_updates":["message","callback_query"],"offset":0,"timeout":50})");
}

TEST_F(PollerTest, UpdatesBecomeCommandsMessagesAndCallbacks) {
  api.reply(method_path("getMe"), 200, kMe);
  api.reply(method_path("answerCallbackQuery"), 200, R"({"ok":true,"result":true})");
  const std::string batch = updates(
      text_update(3, "/Status@ZQV_bot") + "," +                           // a command
      R"({"update_id":4,"message":{"message_id":1,"chat":"broken"}},)" +  // doesn't read: skipped
      text_update(5, "/start@other_bot x") + "," +                        // another bot's: plain text
      text_update(6, "hi", R"(,"reply_to_message":{"message_id":41},"photo":[{"file_id":"P","width":9,"height":9}])") +
      "," +
      R"({"update_id":7,"callback_query":{"id":"q1","from":{"id":5,"first_name":"Ann"},)"
      R"("message":{"message_id":2,"chat":{"id":5,"type":"private"}},"data":"t1:yes:no"}},)" +
      R"({"update_id":8,"callback_query":{"id":"q2","from":{"id":5,"first_name":"Ann"},"data":"nomessage:x"}},)" +
      text_update(9, "from a bot", "", "text", true));
  // The next batch's command shows the poller asked again.
  // The second batch ends in an update that doesn't read: the offset passes it all the same.
  api.script(method_path("getUpdates"), {{200, batch},
                                         {200, updates(text_update(20, "/new") + R"(,{"update_id":21,"message":7})")},
                                         {200, updates(text_update(30, "/help"))},
                                         {200, kNoUpdates}});
  auto lines = poll(8);
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(status_text(lines[1]), "connected @zqv_bot");

  const auto& command = std::get<wire::CommandMessage>(lines[2]);
  EXPECT_EQ(command.command, wire::Command(wire::StatusCommand{}));
  EXPECT_EQ(command.msg_id, "30");
  EXPECT_EQ(command.chat, (wire::ChatRef{"telegram", "77", "-1001", wire::ChatKind::group, std::nullopt}));
  EXPECT_EQ(command.sender, (wire::Sender{"5", "Ann (@ann)", std::nullopt}));

  EXPECT_EQ(std::get<wire::Inbound>(lines[3]).parts, (std::vector<wire::Part>{wire::TextPart{"/start@other_bot x"}}));
  // Not an owner: the photo isn't fetched.
  const auto& photo = std::get<wire::Inbound>(lines[4]);
  EXPECT_EQ(photo.parts, (std::vector<wire::Part>{wire::TextPart{"hi"}, wire::UnsupportedPart{"unavailable"}}));
  EXPECT_EQ(photo.reply_to, "41");
  EXPECT_EQ(photo.at_ms, 1700000000000);
  EXPECT_TRUE(api.requests("getFile").empty());

  const auto& callback = std::get<wire::Callback>(lines[5]);
  EXPECT_EQ(callback.token, "t1");
  EXPECT_EQ(callback.choice, "yes:no");
  EXPECT_EQ(callback.chat.kind, wire::ChatKind::dm);

  // Both presses are answered; the offset passed the last update, unreadable ones too.
  auto answers = api.requests("answerCallbackQuery");
  ASSERT_GE(answers.size(), 1u);
  EXPECT_EQ(answers[0].body, R"({"callback_query_id":"q1","text":null})");
  auto polls = api.requests("getUpdates");
  ASSERT_GE(polls.size(), 2u);
  EXPECT_NE(polls[1].body.find(R"("offset":10)"), std::string::npos) << polls[1].body;
  ASSERT_GE(polls.size(), 3u);
  EXPECT_NE(polls[2].body.find(R"("offset":22)"), std::string::npos) << polls[2].body;
}

TEST_F(PollerTest, FailuresWaitByTheirKindAndOrdinaryOnesBackOff) {
  const Scripted bad_gateway{502, "<html><body>502 Bad Gateway</body></html>", {}, "text/html"};
  api.script(method_path("getMe"), {{404, R"({"ok":false,"error_code":404,"description":"Not Found"})"}, {200, kMe}});
  api.script(method_path("getUpdates"), {bad_gateway,
                                         bad_gateway,
                                         {200, R"({"ok":true,"result":[]} trailing)"},
                                         {429, R"({"ok":false,"error_code":429,"parameters":{"retry_after":5}})"},
                                         {200, "not json"},
                                         {200, kNoUpdates},
                                         bad_gateway,
                                         {200, kNoUpdates}});
  auto lines = poll(9);
  std::vector<std::string> statuses;
  for (const auto& line : lines) statuses.push_back(status_text(line));
  EXPECT_EQ(statuses, (std::vector<std::string>{"connecting", "error tokenRejected", "connected @zqv_bot",
                                                "error telegramError @zqv_bot", "error rateLimited @zqv_bot",
                                                "error telegramError @zqv_bot", "connected @zqv_bot",
                                                "error telegramError @zqv_bot", "connected @zqv_bot"}));
  // A "retry_after" is waited as given and leaves the back-off where it was;
  // a success starts it again from one second.
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>{300s, 1s, 2s, 4s, 5s, 8s, 1s}));
}

// A document from the paired sender whose transfer fails in one way each.
TEST_F(PollerTest, FilesThatCantBeFetchedLeaveAPlaceholder) {
  const std::string files = "/file/bot" + std::string(kToken) + "/f/";
  api.reply(method_path("getMe"), 200, kMe);
  api.handle(method_path("getFile"), [](http::ServerRequest request) -> boost::asio::awaitable<http::ServerResponse> {
    const std::string id = json::parse(request.body)->at("file_id").get<std::string>();
    const std::string size = id == "BIG" ? R"("file_size":20971521,)" : "";
    co_return http::ServerResponse::text(200, R"({"ok":true,"result":{)" + size + R"("file_path":"f/)" + id + "\"}}",
                                         "application/json");
  });
  // The body breaks off after its first piece.
  api.handle(files + "CUT", [](http::ServerRequest) -> boost::asio::awaitable<http::ServerResponse> {
    auto executor = co_await boost::asio::this_coro::executor;
    http::Pipe pipe = http::make_pipe(executor);
    boost::asio::co_spawn(
        executor,
        [](http::PipeWriter writer) -> boost::asio::awaitable<void> {
          bool written = co_await writer.write(std::string(4096, 'x'));
          (void)written;
          writer.fail(Error("cut"));
        }(std::move(pipe.writer)),
        boost::asio::detached);
    co_return http::ServerResponse::streamed(200, std::move(pipe.reader), "application/pdf");
  });
  // The body stalls after its first piece, past the transfer's time limit.
  timeouts.download = 300ms;
  api.handle(files + "SLOW", http::testing::streaming({"%PDF-1.4", "rest"}, gate()));
  const std::string document = R"(,"document":{"file_id":")";
  api.script(method_path("getUpdates"),
             {{200, updates(text_update(1, "cut", document + R"(CUT"})", "caption") + "," +
                            text_update(2, "slow", document + R"(SLOW"})", "caption") + "," +
                            text_update(3, "big", document + R"(BIG"})", "caption") + "," +
                            text_update(4, "huge photo",
                                        R"(,"photo":[{"file_id":"P","width":9,"height":9,"file_size":20971521}])",
                                        "caption"))},
              {200, kNoUpdates}});
  auto lines = poll(6, {"5"});
  ASSERT_EQ(lines.size(), 6u);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"cut", "unavailable"}, {"slow", "unavailable"}, {"big", "tooLarge"}, {"huge photo", "tooLarge"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(std::get<wire::Inbound>(lines[2 + i]).parts,
              (std::vector<wire::Part>{wire::TextPart{expected[i].first}, wire::UnsupportedPart{expected[i].second}}));
  }
  // Neither the announced-too-large document nor the photo was transferred.
  for (const auto& request : api.requests()) {
    EXPECT_NE(request.path, files + "BIG");
    EXPECT_NE(request.path, files + "P");
  }
  EXPECT_EQ(api.requests("getFile").size(), 3u);
}

TEST_F(PollerTest, AnOwnersFilesAreFetchedAndAnAlbumLeavesAsOneMessage) {
  api.reply(method_path("getMe"), 200, kMe);
  api.reply(method_path("getFile"), 200, R"({"ok":true,"result":{"file_size":9,"file_path":"docs/a.pdf"}})");
  api.reply("/file/bot" + std::string(kToken) + "/docs/a.pdf", 200, "%PDF-1.4\n", "application/pdf");
  const std::string album = R"(,"media_group_id":"G","video":{})";
  api.script(method_path("getUpdates"),
             {{200, updates(text_update(1, "doc", R"(,"document":{"file_id":"D","file_name":"a.pdf"})"))},
              {200, updates(text_update(2, "first", album, "caption"))},
              {200, updates(text_update(3, "second", album, "caption"))},
              {200, kNoUpdates}});
  auto lines = poll(4, {"5"});
  ASSERT_EQ(lines.size(), 4u);
  const auto& document = std::get<wire::Inbound>(lines[2]);
  ASSERT_EQ(document.parts.size(), 2u);
  EXPECT_EQ(document.parts[1],
            wire::Part(wire::FilePart{{"application/pdf", {"%PDF-1.4\n"}, std::nullopt, std::nullopt}, "a.pdf"}));

  const auto& joined = std::get<wire::Inbound>(lines[3]);
  EXPECT_EQ(joined.msg_id, "20");
  EXPECT_EQ(joined.parts, (std::vector<wire::Part>{wire::TextPart{"first"}, wire::TextPart{"second"},
                                                   wire::UnsupportedPart{"video"}, wire::UnsupportedPart{"video"}}));
  // While the album waited, the polls were short.
  auto polls = api.requests("getUpdates");
  ASSERT_GE(polls.size(), 4u);
  EXPECT_NE(polls[2].body.find(R"("timeout":1)"), std::string::npos) << polls[2].body;
}

TEST(TelegramUpdates, Commands) {
  const std::vector<std::pair<std::string, std::optional<wire::Command>>> cases = {
      {"/Status", wire::StatusCommand{}},
      {"  /help  ", wire::HelpCommand{}},
      {"/newx", std::nullopt},
      {"/START@Zqv_Bot  two   words  ", wire::StartCommand{"two   words"}},
      {"/start", wire::StartCommand{}},
      {"/start   ", wire::StartCommand{}},
      {"/start@other code", std::nullopt},
      {"/", std::nullopt},
      {"hello /new", std::nullopt},
      {"/stop\u3000now", wire::StopCommand{}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_telegram_command(text, "@@zqv_bot"), expected) << text;
}

TEST(TelegramUpdates, AnAlbumLeavesOnceItsLastPieceIsOneAndAHalfSecondsOld) {
  const wire::ChatRef chat{"telegram", "77", "5", wire::ChatKind::dm, std::nullopt};
  auto piece = [&](std::string id, std::vector<wire::Part> parts) {
    return wire::Inbound{chat, {"5", "Ann", std::nullopt}, std::move(id), std::move(parts), std::nullopt, 0};
  };
  const wire::Part first = wire::UnsupportedPart{"first"}, second = wire::UnsupportedPart{"second"};
  AlbumBuffer albums;
  const Clock::time_point t0{};
  EXPECT_EQ(albums.collect("G", piece("1", {first}), t0), std::nullopt);
  // The caption rides on the second piece: it still comes first.
  EXPECT_EQ(albums.collect("G", piece("2", {wire::TextPart{"caption"}, second}), t0 + 1s), std::nullopt);
  // Another chat's album with the same group id is its own.
  wire::Inbound elsewhere = piece("3", {first});
  elsewhere.chat.chat = "6";
  EXPECT_EQ(albums.collect("G", std::move(elsewhere), t0 + 1s), std::nullopt);
  EXPECT_TRUE(albums.take_due(t0 + 2499ms).empty());
  auto due = albums.take_due(t0 + 2500ms);
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0].msg_id, "1");
  EXPECT_EQ(due[0].parts, (std::vector<wire::Part>{wire::TextPart{"caption"}, first, second}));
  EXPECT_TRUE(albums.empty());
  // Without a group a message passes at once.
  EXPECT_EQ(albums.collect(std::nullopt, piece("4", {first}), t0)->msg_id, "4");
}

TEST(TelegramUpdates, PhotoSizesAndMenus) {
  std::vector<PhotoSize> sizes{{"a", 90, 90, 10}, {"b", 320, 320, 20}, {"c", 320, 320, 20}};
  EXPECT_EQ(choose_photo_size(sizes, kDownloadLimit), 2u);
  sizes[2].file_size = kDownloadLimit + 1;
  EXPECT_EQ(choose_photo_size(sizes, kDownloadLimit), 1u);
  sizes[1].file_size = kDownloadLimit;
  EXPECT_EQ(choose_photo_size(sizes, kDownloadLimit), 1u);
  EXPECT_EQ(choose_photo_size({}, kDownloadLimit), std::nullopt);

  wire::Strings strings{{"ja", {{"gateway.command.new", "新しい会話"}}}, {"zh-Hans", {}}, {"zh-Hant", {}}};
  auto menus = telegram_command_menus(strings, "zh-Hans");
  ASSERT_EQ(menus.size(), 3u);
  EXPECT_EQ(menus[0].language, std::nullopt);
  EXPECT_EQ(menus[1].language, "ja");
  EXPECT_EQ(menus[1].commands[0], (std::pair<std::string, std::string>{"new", "新しい会話"}));
  EXPECT_EQ(menus[1].commands[1].second, "Continue a recent conversation");
  EXPECT_EQ(menus[2].language, "zh");
}

}  // namespace
}  // namespace zqv::gateway::telegram
