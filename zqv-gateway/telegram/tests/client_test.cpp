#include "zqv-gateway/telegram/client.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zqv-core/testing/nginx.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-gateway/channel_common.hpp"
#include "zqv-gateway/telegram/tests/fake_bot_api.hpp"

namespace zqv::gateway::telegram {
namespace {

using namespace std::chrono_literals;
using http::ServerRequest;

class TelegramClientTest : public http::testing::Loopback {
 protected:
  std::shared_ptr<TelegramClient> client(std::string base = {}) {
    if (base.empty()) base = url(serve(api.router()), "") + "//";
    auto made = TelegramClient::create(std::move(base), std::string(kToken), {.connect = 2s, .call = 5s});
    EXPECT_TRUE(made);
    return *made;
  }
  FakeBotApi api;
};

TEST_F(TelegramClientTest, RepliesReadAsAResultOrOneError) {
  struct Case {
    int status;
    std::string body;
    std::string expected;  // "id N" or the error's display text and kind
  };
  const std::vector<Case> cases = {
      {200, R"({"ok":true,"result":{"message_id":42,"chat":{}}})", "id 42"},
      {200, R"({"ok":true})", "Telegram sendMessage: unexpected reply / telegramError"},
      {200, R"({"ok":true,"result":null})", "Telegram sendMessage: unexpected reply / telegramError"},
      // Without a description the text ends in ": ".
      {200, R"({"ok":false})", "Telegram refused sendMessage (0):  / telegramError"},
      {401, R"({"ok":false,"error_code":401,"description":"Unauthorized"})",
       "Telegram refused sendMessage (401): Unauthorized / tokenRejected"},
      {409, R"({"ok":false,"error_code":409,"description":"Conflict","result":true})",
       "Telegram refused sendMessage (409): Conflict / otherReader"},
      {502, "<html><body>Bad Gateway</body></html>", "Telegram sendMessage: unexpected reply / telegramError"},
      {200, R"({"ok":true,"result":{"message_id":1}} junk)", "Telegram sendMessage: unexpected reply / telegramError"},
      {200, R"({"result":{"message_id":1}})", "Telegram sendMessage: unexpected reply / telegramError"},
  };
  auto bot = client();
  for (const Case& c : cases) {
    api.reply(method_path("sendMessage"), c.status, c.body);
    auto sent = run(bot->send_message("5", "hi", false));
    std::string got = std::holds_alternative<std::int64_t>(sent)
                          ? "id " + std::to_string(std::get<std::int64_t>(sent))
                          : std::get<ChatApiError>(sent).display() + " / " +
                                std::string(telegram_error_kind(std::get<ChatApiError>(sent)));
    EXPECT_EQ(got, c.expected) << c.body;
  }
}

TEST_F(TelegramClientTest, ARefusalCarriesItsRetryAfter) {
  auto bot = client();
  for (auto [body, wait] : std::vector<std::pair<std::string, std::optional<std::uint64_t>>>{
           {R"({"ok":false,"error_code":429,"parameters":{"retry_after":7}})", 7},
           {R"({"ok":false,"error_code":429,"parameters":{}})", std::nullopt},
           {R"({"ok":false,"error_code":429})", std::nullopt}}) {
    api.reply(method_path("sendChatAction"), 429, body);
    json::Value params = {{"chat_id", 1}, {"action", "typing"}};
    auto outcome = run(bot->call<bool>("sendChatAction", std::move(params)));
    ASSERT_TRUE(std::holds_alternative<ChatApiError>(outcome));
    EXPECT_EQ(std::get<ChatApiError>(outcome).retry_after, wait) << body;
    EXPECT_EQ(telegram_error_kind(std::get<ChatApiError>(outcome)), "rateLimited");
  }
}

TEST_F(TelegramClientTest, TextCallsSendExactlyTheirMembers) {
  auto bot = client();
  api.reply(method_path("sendMessage"), 200, R"({"ok":true,"result":{"message_id":9}})");
  api.reply(method_path("editMessageText"), 200, R"({"ok":true,"result":true})");
  run(bot->send_message("-1001234", "plain", false));
  json::Value keyboard = {{"inline_keyboard", json::Value::array()}};
  run(bot->send_message("@name", "<b>x</b>", true, keyboard));
  EXPECT_FALSE(run(bot->edit_message_text("7", 9, "say \"hi\"\n\u2014 ok\\", false)));
  auto requests = api.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].headers.find("content-type"), std::optional<std::string_view>("application/json"));
  EXPECT_EQ(requests[0].body, R"({"chat_id":-1001234,"link_preview_options":{"is_disabled":true},"text":"plain"})");
  EXPECT_EQ(requests[1].body, R"({"chat_id":"@name","link_preview_options":{"is_disabled":true},"parse_mode":"HTML",)"
                              R"("reply_markup":{"inline_keyboard":[]},"text":"<b>x</b>"})");
  EXPECT_EQ(requests[2].body,
            R"({"chat_id":7,"link_preview_options":{"is_disabled":true},"message_id":9,"text":"say \"hi\"\n— ok\\"})");
}

TEST_F(TelegramClientTest, AFailedConnectionNamesTheMethodButNeverTheAddressOrToken) {
  auto bot = client("http://127.0.0.1:1");
  auto outcome = run(bot->send_message("1", "x", false));
  ASSERT_TRUE(std::holds_alternative<ChatApiError>(outcome));
  const auto& error = std::get<ChatApiError>(outcome);
  EXPECT_EQ(telegram_error_kind(error), "offline");
  EXPECT_TRUE(error.display().starts_with("Telegram sendMessage: ")) << error.display();
  EXPECT_EQ(error.display().find("SECRET"), std::string::npos);
  EXPECT_EQ(error.display().find("/bot"), std::string::npos);
}

// Over TLS the server's certificate is checked: a self-signed one is taken
// only when the test names it as the root.
TEST_F(TelegramClientTest, TlsChecksTheCertificateAgainstTheRootsGiven) {
  test::TempDir dir;
  const std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
  ASSERT_EQ(std::system(("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
                         " -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
                         key + " -out " + cert + " >/dev/null 2>&1")
                            .c_str()),
            0);
  test::Nginx nginx(dir.path() / "nginx",
                    "    ssl_certificate " + cert + ";\n    ssl_certificate_key " + key +
                        ";\n    location / { default_type application/json; return 200 "
                        "'{\"ok\":true,\"result\":{\"message_id\":3}}'; }",
                    "ssl");
  ASSERT_TRUE(nginx.ready());
  const std::string base = "https://127.0.0.1:" + std::to_string(nginx.port());
  for (const std::string& roots : {cert, std::string()}) {
    auto made = TelegramClient::create(base, std::string(kToken), {.connect = 2s, .call = 5s}, roots);
    ASSERT_TRUE(made);
    auto sent = run((*made)->send_message("1", "over tls", false));
    if (!roots.empty()) {
      EXPECT_EQ(std::get<std::int64_t>(sent), 3);
    } else {
      ASSERT_TRUE(std::holds_alternative<ChatApiError>(sent));
      EXPECT_EQ(telegram_error_kind(std::get<ChatApiError>(sent)), "offline");
      EXPECT_EQ(std::get<ChatApiError>(sent).display().find("SECRET"), std::string::npos);
    }
  }
}

// The parts of a multipart body, read by the boundary the header names.
std::vector<std::string> parts_of(const ServerRequest& request) {
  std::string type(request.headers.find("content-type").value_or(""));
  const std::string marker = "multipart/form-data; boundary=";
  EXPECT_TRUE(type.starts_with(marker)) << type;
  const std::string boundary = "--" + type.substr(marker.size());
  std::vector<std::string> parts;
  std::string_view body = request.body;
  EXPECT_TRUE(body.ends_with(boundary + "--\r\n"));
  std::size_t at = body.find(boundary);
  while (at != std::string_view::npos) {
    std::size_t next = body.find(boundary, at + boundary.size());
    if (next == std::string_view::npos) break;
    parts.emplace_back(body.substr(at + boundary.size() + 2, next - at - boundary.size() - 4));
    at = next;
  }
  return parts;
}

TEST_F(TelegramClientTest, ImagesGoOutAsOnePhotoOrOneAlbum) {
  auto bot = client();
  api.reply(method_path("sendPhoto"), 200, R"({"ok":true,"result":{"message_id":1}})");
  api.reply(method_path("sendMediaGroup"), 200, R"({"ok":true,"result":[]})");
  std::vector<wire::Media> one{{"image/jpeg", {"JPEG"}, std::nullopt, std::nullopt}};
  EXPECT_FALSE(run(bot->send_images("-5", one)));
  std::vector<wire::Media> two{{"image/png", {"PNG\r\n--zqv"}, 1, 1},
                               {"image/JPEG", {"X"}, std::nullopt, std::nullopt}};
  EXPECT_FALSE(run(bot->send_images("-5", two)));
  auto requests = api.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, method_path("sendPhoto"));
  EXPECT_EQ(parts_of(requests[0]),
            (std::vector<std::string>{"Content-Disposition: form-data; name=\"chat_id\"\r\n\r\n-5",
                                      "Content-Disposition: form-data; name=\"photo\"; filename=\"image-1.jpg\"\r\n"
                                      "Content-Type: image/jpeg\r\n\r\nJPEG"}));
  EXPECT_EQ(requests[1].path, method_path("sendMediaGroup"));
  EXPECT_EQ(parts_of(requests[1]),
            (std::vector<std::string>{
                "Content-Disposition: form-data; name=\"chat_id\"\r\n\r\n-5",
                "Content-Disposition: form-data; name=\"media\"\r\n\r\n"
                R"([{"media":"attach://photo0","type":"photo"},{"media":"attach://photo1","type":"photo"}])",
                "Content-Disposition: form-data; name=\"photo0\"; filename=\"image-1.png\"\r\n"
                "Content-Type: image/png\r\n\r\nPNG\r\n--zqv",
                "Content-Disposition: form-data; name=\"photo1\"; filename=\"image-2.bin\"\r\n"
                "Content-Type: image/JPEG\r\n\r\nX"}));
  EXPECT_NE(requests[0].headers.find("content-type"), requests[1].headers.find("content-type"));
}

TEST_F(TelegramClientTest, DownloadsAreHeldToTheirLimit) {
  auto bot = client();
  const std::string file_path = "/file/bot" + std::string(kToken) + "/photos/a.jpg";
  struct Case {
    std::string get_file;
    int file_status;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {R"({"ok":true,"result":{"file_size":10,"file_path":"photos/a.jpg"}})", 200, "0123456789", "0123456789"},
      {R"({"ok":true,"result":{"file_path":"photos/a.jpg"}})", 200, "0123456789", "0123456789"},
      {R"({"ok":true,"result":{"file_path":"photos/a.jpg"}})", 200, "0123456789X", "the file is larger than 10 bytes"},
      {R"({"ok":true,"result":{"file_size":11,"file_path":"photos/a.jpg"}})", 200, "x",
       "the file is larger than 10 bytes"},
      {R"({"ok":true,"result":{"file_size":5}})", 200, "x", "Telegram getFile: unexpected reply"},
      {R"({"ok":true,"result":{"file_path":"photos/a.jpg"}})", 404, "gone",
       "Telegram refused download (404): file not available"},
  };
  for (const Case& c : cases) {
    api.reply(method_path("getFile"), 200, c.get_file);
    api.reply(file_path, c.file_status, c.bytes, "application/octet-stream");
    const std::size_t before = api.requests().size();
    auto outcome = run(bot->download_file("FILE", 10));
    std::string got = std::holds_alternative<std::string>(outcome) ? std::get<std::string>(outcome)
                                                                   : std::get<ChatApiError>(outcome).display();
    EXPECT_EQ(got, c.expected) << c.get_file;
    auto requests = api.requests();
    EXPECT_EQ(requests[before].body, R"({"file_id":"FILE"})");
    // A size over the limit, or no path, fetches nothing.
    const bool fetched = requests.size() == before + 2;
    EXPECT_EQ(fetched, c.get_file.find("file_path") != std::string::npos &&
                           c.get_file.find("\"file_size\":11") == std::string::npos);
  }
}

TEST(TelegramCalls, ChatIdsTimeoutsAndExtensions) {
  const std::vector<std::pair<std::string, json::Value>> ids = {{"123", 123},
                                                                {"-100", -100},
                                                                {"+7", 7},
                                                                {"", ""},
                                                                {"-", "-"},
                                                                {"12a", "12a"},
                                                                {"@chan", "@chan"},
                                                                {"9223372036854775807", 9223372036854775807LL},
                                                                {"9223372036854775808", "9223372036854775808"},
                                                                {"--1", "--1"},
                                                                {" 1", " 1"}};
  for (const auto& [text, expected] : ids) EXPECT_EQ(parse_telegram_chat_id(text), expected) << text;

  const std::vector<std::pair<json::Value, std::chrono::milliseconds>> timeouts = {
      {{{"timeout", 50}}, 80s},  {{{"timeout", 0}}, 30s},   {{{"timeout", -5}}, 30s},
      {{{"timeout", 2.5}}, 30s}, {{{"timeout", "9"}}, 30s}, {json::Value::object(), 30s}};
  for (const auto& [params, expected] : timeouts) EXPECT_EQ(call_timeout(params, 30s), expected) << params.dump();

  EXPECT_EQ(image_extension("image/jpeg"), "jpg");
  EXPECT_EQ(image_extension("image/webp"), "webp");
  EXPECT_EQ(image_extension("image/Jpeg"), "bin");
  EXPECT_EQ(image_extension("application/pdf"), "bin");
}

TEST(TelegramCalls, TwoUploadsNeverShareABoundary) {
  Multipart a = multipart_body(json::Value::object(), {});
  Multipart b = multipart_body(json::Value::object(), {});
  EXPECT_EQ(a.boundary.size(), 35u);
  EXPECT_TRUE(a.boundary.starts_with("zqv"));
  EXPECT_NE(a.boundary, b.boundary);
  EXPECT_EQ(a.body, "--" + a.boundary + "--\r\n");
}

}  // namespace
}  // namespace zqv::gateway::telegram
