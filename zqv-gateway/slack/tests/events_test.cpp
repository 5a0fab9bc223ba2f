#include "zqv-gateway/slack/events.hpp"

#include <gtest/gtest.h>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-gateway/slack/tests/fake_slack_api.hpp"

namespace zqv::gateway::slack {
namespace {

using namespace std::chrono_literals;

const std::string kPng = *crypto::base64_decode(
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==");
const std::string kPdf = "%PDF-1.4 tiny";
const std::string kHeic = std::string(
    "\0\0\0\x18"
    "ftypheic"
    "\0\0\0\0",
    16);

// Each message as its line, parts without their bytes.
std::string line_of(const wire::FromGateway& message) {
  Result<std::string> text = json::write_compact(message);
  return text ? *text : "unwritable";
}

json::Value event_payload(std::string event_members, std::string team = R"("team_id":"T9",)") {
  return *json::parse("{" + team + R"("event":{"type":"message","channel":"D1","ts":"12.999",)" + event_members + "}}");
}

class SlackEventsTest : public http::testing::Loopback {
 protected:
  void SetUp() override {
    server = &serve(api.router());
    api.ok("users.info",
           R"("user":{"name":"ann","profile":{"display_name":"","real_name":"Ann Lee"},"locale":"ja-JP"})");
  }

  std::string file(const std::string& name, const std::string& path, const std::string& extra = "") {
    api.reply("/files/" + path, 200,
              path == "png"    ? kPng
              : path == "pdf"  ? kPdf
              : path == "heic" ? kHeic
                               : "raw",
              "application/octet-stream");
    return R"({"name":")" + name + R"(","url_private_download":")" + url(*server, "/files/" + path) + "\"" + extra +
           "}";
  }

  // Runs a worker over `events` to their end and gives what it sent.
  std::vector<wire::FromGateway> convert(std::vector<SocketEvent> events, std::set<std::string> owners = {"U1"}) {
    auto [tx, rx] = async::make_channel<SocketEvent>();
    for (auto& event : events) tx.send(std::move(event));
    tx.close();
    auto out = async::make_bounded_channel<wire::FromGateway>(kQueueCapacity);
    WorkerSetup setup{"UBOT",
                      "TBOT",
                      std::move(rx),
                      fake_client(*server),
                      std::move(out.sender),
                      std::make_shared<const std::set<std::string>>(std::move(owners)),
                      nullptr};
    return run([](WorkerSetup setup,
                  async::BoundedReceiver<wire::FromGateway> out) -> async::Task<std::vector<wire::FromGateway>> {
      co_await slack_event_worker(std::move(setup));
      std::vector<wire::FromGateway> lines;
      while (auto line = co_await out.receive()) lines.push_back(std::move(*line));
      co_return lines;
    }(std::move(setup), std::move(out.receiver)));
  }

  FakeSlackApi api;
  http::Server* server = nullptr;
};

TEST_F(SlackEventsTest, AMessageWithFilesKeepsItsOrderAndNamesItsAuthor) {
  auto lines =
      convert({{"events_api",
                event_payload(R"("user":"U1","subtype":"file_share","text":"look &amp; see","files":[)" +
                              file("doc.pdf", "pdf") + "," + file("pic.png", "png") + "," + file("IMG.HEIC", "heic") +
                              "," + file("v.mp3", "mp3", R"(,"mimetype":"audio/mpeg")") + "]")}});
  ASSERT_EQ(lines.size(), 1u);
  const auto& inbound = std::get<wire::Inbound>(lines[0]);
  EXPECT_EQ(inbound.chat, (wire::ChatRef{"slack", "T9", "D1", wire::ChatKind::dm, std::nullopt}));
  EXPECT_EQ(inbound.sender, (wire::Sender{"U1", "Ann Lee", "ja-JP"}));
  EXPECT_EQ(inbound.msg_id, "12.999");
  EXPECT_EQ(inbound.at_ms, 12000);
  ASSERT_EQ(inbound.parts.size(), 5u);
  EXPECT_EQ(std::get<wire::TextPart>(inbound.parts[0]).text, "look & see");
  EXPECT_EQ(std::get<wire::FilePart>(inbound.parts[1]),
            (wire::FilePart{{"application/pdf", {kPdf}, {}, {}}, "doc.pdf"}));
  EXPECT_EQ(std::get<wire::ImagePart>(inbound.parts[2]).media.mime, "image/png");
  EXPECT_EQ(std::get<wire::FilePart>(inbound.parts[3]).media.mime, "image/heif");
  // Slack's own type only decides that it is audio; the bytes name the type.
  EXPECT_EQ(std::get<wire::AudioPart>(inbound.parts[4]),
            (wire::AudioPart{{"application/octet-stream", {"raw"}, {}, {}}, std::nullopt}));
  EXPECT_EQ(api.requests("/files/pdf").at(0).headers.find("authorization"), "Bearer " + kTokens.bot);
}

TEST_F(SlackEventsTest, FilesNobodyMayFetchStandInAsUnsupported) {
  const std::string other_host = R"({"url_private":"http://127.0.0.1:1/x"})";
  const std::string files = file("a", "big", R"(,"size":20971521)") + "," + file("b", "gone") + "," + other_host;
  api.reply("/files/gone", 404, "", "text/plain");
  auto lines =
      convert({{"events_api", event_payload(R"("user":"U1","text":"  \n ","files":[)" + files + R"(,{"name":"c"}])")},
               // Not a paired person: no download at all.
               {"events_api", event_payload(R"("user":"U2","files":[)" + file("d", "pdf") + "]")}});
  ASSERT_EQ(lines.size(), 2u);
  auto kinds = [](const wire::FromGateway& line) {
    std::vector<std::string> found;
    for (const auto& part : std::get<wire::Inbound>(line).parts)
      found.push_back(std::get<wire::UnsupportedPart>(part).kind);
    return found;
  };
  EXPECT_EQ(kinds(lines[0]), (std::vector<std::string>{"tooLarge", "unavailable", "unavailable", "unavailable"}));
  EXPECT_EQ(kinds(lines[1]), (std::vector<std::string>{"unavailable"}));
  EXPECT_TRUE(api.requests("/files/big").empty());
  EXPECT_TRUE(api.requests("/files/pdf").empty());
}

TEST_F(SlackEventsTest, OnlyPeoplesMessagesButtonPressesAndTheSlashCommandPass) {
  const std::vector<std::pair<SocketEvent, std::string>> cases = {
      {{"events_api", event_payload(R"("user":"U1","subtype":"message_changed","text":"x")")}, ""},
      {{"events_api", event_payload(R"("user":"U1","bot_id":"B1","text":"x")")}, ""},
      {{"events_api", event_payload(R"("user":"UBOT","text":"x")")}, ""},
      {{"events_api", event_payload(R"("user":"U1","text":" \n ")")}, ""},
      {{"events_api",
        *json::parse(R"({"event":{"type":"app_mention","user":"U1","channel":"C1","ts":"1","text":"x"}})")},
       ""},
      {{"events_api", event_payload(R"("user":"U1","subtype":7,"text":"/new")", "")},
       R"({"type":"inbound","chat":{"channel":"slack","account":"TBOT","chat":"D1","kind":"dm"},)"
       R"("sender":{"id":"U1","display":"Ann Lee","locale":"ja-JP"},"msgId":"12.999",)"
       R"("parts":[{"type":"text","text":"/new"}],"atMs":12000})"},
      {{"interactive", *json::parse(R"({"type":"block_actions","user":{"id":"U1"},"team":{"id":"T9"},)"
                                    R"("container":{"channel_id":"C5"},"actions":[{"value":"tok:yes:no"}]})")},
       R"({"type":"callback","chat":{"channel":"slack","account":"T9","chat":"C5","kind":"group"},)"
       R"("sender":{"id":"U1","display":"Ann Lee","locale":"ja-JP"},"token":"tok","choice":"yes:no"})"},
      {{"interactive",
        *json::parse(
            R"({"type":"block_actions","user":{"id":"U1"},"channel":{"id":"G1"},"actions":[{"value":"tok:"}]})")},
       R"({"type":"callback","chat":{"channel":"slack","account":"TBOT","chat":"G1","kind":"group"},)"
       R"("sender":{"id":"U1","display":"Ann Lee","locale":"ja-JP"},"token":"tok","choice":""})"},
      {{"interactive",
        *json::parse(
            R"({"type":"block_actions","user":{"id":"U1"},"channel":{"id":"G1"},"actions":[{"value":"tok"}]})")},
       ""},
      {{"slash_commands",
        *json::parse(R"({"command":"/zqv","channel_id":"D1","user_id":"U1","text":"stop now","trigger_id":"tr1"})")},
       R"({"type":"command","chat":{"channel":"slack","account":"TBOT","chat":"D1","kind":"dm"},)"
       R"("sender":{"id":"U1","display":"Ann Lee","locale":"ja-JP"},"msgId":"tr1","command":{"name":"stop"}})"},
      {{"slash_commands", *json::parse(R"({"command":"/zqv","channel_id":"D1","user_id":"U1"})")},
       R"({"type":"command","chat":{"channel":"slack","account":"TBOT","chat":"D1","kind":"dm"},)"
       R"("sender":{"id":"U1","display":"Ann Lee","locale":"ja-JP"},"msgId":"","command":{"name":"help"}})"},
      {{"slash_commands", *json::parse(R"({"command":"/other","channel_id":"D1","user_id":"U1"})")}, ""},
      {{"hello", json::Value()}, ""},
  };
  for (const auto& [event, expected] : cases) {
    auto lines = convert({event});
    EXPECT_EQ(lines.empty() ? "" : line_of(lines[0]), expected) << event.type << " " << json::to_compact(event.payload);
  }
  // The look-up asks for the locale too.
  EXPECT_EQ(api.requests("users.info").at(0).body, "user=U1&include_locale=true");
}

TEST_F(SlackEventsTest, AuthorsAreLookedUpOncePerWorkerEvenWhenTheLookUpFails) {
  api.reply(api_path("users.info"), 200, R"({"ok":false,"error":"missing_scope"})");
  auto text = [](std::string user) {
    return SocketEvent{"events_api", event_payload(R"("user":")" + user + R"(","text":"hi")")};
  };
  auto lines = convert({text("U1"), text("U1"), text("U2")});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(std::get<wire::Inbound>(lines[1]).sender, (wire::Sender{"U1", "U1", std::nullopt}));
  EXPECT_EQ(api.requests("users.info").size(), 2u);
}

TEST(SlackUsers, TheFirstUsableNameIsShown) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"user":{"profile":{"display_name":" Ann ","real_name":"Ann Lee"},"name":"ann"}})", " Ann "},
      {R"({"user":{"profile":{"display_name":"","real_name":"Ann Lee"},"name":"ann"}})", "Ann Lee"},
      {R"({"user":{"profile":{"display_name":"\u3000","real_name":" "},"name":"ann"}})", "ann"},
      {R"({"user":{"profile":{"display_name":5},"real_name":"Top"}})", "Top"},
      {R"({"user":"nobody"})", "U7"},
  };
  for (const auto& [reply, display] : cases)
    EXPECT_EQ(user_from_info("U7", *json::parse(reply)).display, display) << reply;
  EXPECT_EQ(user_from_info("U7", *json::parse(R"({"user":{"locale":"ja-JP"}})")).locale, "ja-JP");
  EXPECT_EQ(user_from_info("U7", *json::parse(R"({"user":{"locale":7}})")).locale, std::nullopt);
}

TEST(SlackTimestamps, SecondsBecomeMilliseconds) {
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"12.999", 12000}, {"+12", 12000}, {"-5.9", -5000}, {"1700000000.000100", 1700000000000}, {"abc", 0}, {"", 0},
      {"+", 0},          {"+-5", 0},     {"1 2", 0},      {"99999999999999999999", 0}};
  for (const auto& [ts, ms] : cases) EXPECT_EQ(slack_ts_to_ms(ts), ms) << ts;
}

}  // namespace
}  // namespace zqv::gateway::slack
