// The media role over pipes against the fake image services: every service
// makes pictures, a private chat is asked first, keys never follow a
// redirect, and failures reach the agent as results.

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "zqv-core/crypto/base64.hpp"
#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-core/version/app_version.hpp"
#include "zqv-image/image.hpp"
#include "zqv-mcp/tests/host_process.hpp"

namespace zqv::media {
namespace {

using json::Value;
using mcp::test::HostProcess;

Value js(std::string_view text) { return json::parse(text).value(); }

// The URL goes to a shell without quotes, so it can't hold spaces, "&" or other characters the
// shell treats specially. If curl gets nothing the result is an empty string.
std::string fetch(const std::string& url) {
  std::string out;
  if (FILE* pipe = ::popen(("curl -s " + url).c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  return out;
}

// The image service is one process shared by the whole suite, while each test has its own app
// folder and starts its own role. The service's request log therefore grows from test to test, and
// a test that reads it has to note the length first.
class MediaRole : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    port_file_ = new test::TempDir();
    // The service is told where to write its port file, and it picks the ports itself.
    fake_ = new HostProcess({"/usr/bin/python3", ZQV_FAKE_IMAGES, (port_file_->path() / "port").string()});
    // Waits until the port file appears, for 200 rounds of 25 ms, about five seconds at most.
    for (int i = 0; i < 200 && !std::filesystem::exists(port_file_->path() / "port"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // The file holds more than one port, with a space between them. The first is where the models
    // point: "4001 4002" gives 4001.
    const std::string ports = test::get(port_file_->path() / "port");
    base_ = "http://127.0.0.1:" + ports.substr(0, ports.find(' '));
  }
  static void TearDownTestSuite() {
    // The process goes first, and then the folder that holds its port file.
    delete fake_;
    delete port_file_;
  }

  // Writes the settings and the key table that a role will read. The first four models stand for
  // one provider each. The last three are all "openai", and their model name tells the service how
  // to behave: redirect, refuse with 429, or send an SVG.
  MediaRole() {
    std::string models = "[";
    std::string keys = "{";
    for (const auto& [id, provider, model] :
         std::vector<std::tuple<std::string, std::string, std::string>>{{"o", "openai", "gpt-image"},
                                                                        {"x", "xai", "grok-image"},
                                                                        {"r", "openrouter", "router-image"},
                                                                        {"g", "google", "gemini-image"},
                                                                        {"bounce", "openai", "redirect"},
                                                                        {"busy", "openai", "error-429"},
                                                                        {"svg", "openai", "svg"}}) {
      // The text starts as "[" alone, so a length above 1 means an entry is already there and a
      // comma is due.
      if (models.size() > 1) {
        models += ",";
        keys += ",";
      }
      // The base URL ends in a slash and the key's origin below doesn't. They still have to match,
      // or no key would be found.
      models += R"({"id":")" + id + R"(","name":"Painter )" + id + R"(","kind":"service","provider":")" + provider +
                R"(","baseUrl":")" + base_ + R"(/","model":")" + model + R"(","purpose":"image","edits":true})";
      // In a raw string `\n` is two characters, a JSON escape that becomes the newline at the
      // start of the entry name when the file is parsed. The value is JSON inside a JSON string,
      // so to_compact adds the quotes and escapes the inner ones.
      keys += R"("\nmodel-key:)" + id + R"(":)" +
              json::to_compact(Value(R"({"origin":")" + base_ + R"(","key":"key-)" + id + R"("})"));
    }
    std::filesystem::create_directories(app());
    test::put(app() / "settings.json", R"({"models":)" + models + R"(],"defaultImageModel":"o"})");
    test::put(dir_.path() / "keys.json", keys + "}");
  }

  std::filesystem::path app() const { return dir_.path() / "app"; }

  // The child takes its environment at the moment it starts, so the variables are set just before
  // and removed just after. They don't leak into processes started later.
  HostProcess role() {
    ::setenv("ZQV_APP_DIR", app().c_str(), 1);
    ::setenv("ZQV_MEDIA_TEST_KEYS", (dir_.path() / "keys.json").c_str(), 1);
    HostProcess process({ZQV_MEDIA_TEST_ROLE});
    ::unsetenv("ZQV_APP_DIR");
    ::unsetenv("ZQV_MEDIA_TEST_KEYS");
    return process;
  }

  // `arguments` is pasted in as raw JSON. `model` is the chat's own model, not the image model:
  // the default is an outside one, so no question comes before the picture. The thread is "t1" in
  // each call, which is what lets a remembered consent apply to the next one.
  static std::string call(int id, const std::string& arguments, const std::string& model = "gpt-5") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"create_image","arguments":)" + arguments +
           R"(,"_meta":{"x-codex-turn-metadata":{"thread_id":"t1","model":")" + model + R"("}}}})";
  }

  // EXPECT doesn't stop the test, so a missing line becomes null here and isn't dereferenced.
  static Value result_of(const std::optional<std::string>& line) {
    EXPECT_TRUE(line);
    return line ? js(*line)["result"] : Value(nullptr);
  }

  static Value requests() { return js(fetch(base_ + "/requests")); }

  test::TempDir dir_;
  static inline test::TempDir* port_file_ = nullptr;
  static inline HostProcess* fake_ = nullptr;
  static inline std::string base_;
};

TEST_F(MediaRole, FrameAnswers) {
  HostProcess h = role();
  h.send_line(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
  h.send_line(R"([{"jsonrpc":"2.0","id":2,"method":"ping"}])");
  h.send_line(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"Create_Image"}})");
  h.send_line(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{}})");
  const std::vector<std::string> out = h.finish();
  // Four lines went in and three answers come out: the ping inside an array gets none.
  ASSERT_EQ(out.size(), 3u);
  const Value init = js(out[0])["result"];
  EXPECT_EQ(init["protocolVersion"], "2024-11-05");
  EXPECT_EQ(init["serverInfo"],
            js(R"({"name":"zqv-media","title":"Quorlin images","version":")" + std::string(app_version()) + R"("})"));
  EXPECT_EQ(init["capabilities"], js(R"({"tools":{"listChanged":false}})"));
  // The two failed calls may be answered in either order, so they are compared as a set. The
  // answer to initialize is taken as the first line.
  std::set<std::string> errors{out[1], out[2]};
  EXPECT_TRUE(
      errors.count(R"({"error":{"code":-32602,"message":"Unknown tool: Create_Image"},"id":3,"jsonrpc":"2.0"})"));
  EXPECT_TRUE(
      errors.count(R"({"error":{"code":-32602,"message":"tools/call needs a tool name"},"id":4,"jsonrpc":"2.0"})"));
  EXPECT_EQ(h.wait(), 0);
}

TEST_F(MediaRole, EveryServiceMakesPictures) {
  HostProcess h = role();
  // Earlier tests may have left requests in the shared log, so the checks below count from here.
  const std::size_t before = requests().size();
  h.send_line(call(1, R"({"prompt":"a red fox","count":2,"shape":"wide"})"));
  Value openai = result_of(h.read_line(std::chrono::seconds(30)));
  ASSERT_EQ(openai["isError"], false) << openai;
  // One text and a preview for each of the two pictures.
  EXPECT_EQ(openai["content"].size(), 3u);
  EXPECT_EQ(openai["content"][1]["mimeType"], "image/jpeg");
  // The record for the app, apart from the text meant for the agent. Its files are in the same
  // order as the paths in that text.
  const Value record = openai["_meta"]["marrowby/media"];
  EXPECT_EQ(record["service"], "OpenAI");
  EXPECT_EQ(record["shape"], "wide");
  EXPECT_EQ(record["revisedPrompt"], "a revised prompt");
  ASSERT_EQ(record["files"].size(), 2u);
  EXPECT_EQ(record["files"][0]["width"], 96);
  const std::string path0 = record["files"][0]["path"];
  const std::string path1 = record["files"][1]["path"];
  EXPECT_EQ(openai["content"][0]["text"],
            "Made 2 images with Painter o (wide). The person can see them in the chat. Saved as: " + path0 + ", " +
                path1 + ". To change one, call create_image again with its path in edit.");
  auto preview = image::decode_image(*crypto::base64_decode(openai["content"][1]["data"].get<std::string>()));
  // The picture is 96 wide, below the preview's limit, and isn't enlarged.
  EXPECT_EQ(preview->width, 96u);

  // xAI takes one picture to change; OpenRouter and Google one picture per request.
  h.send_line(call(2, R"({"prompt":"make it blue","model":"painter x","edit":[")" + path0 + R"("]})"));
  // "painter x" found the model by its name in another case. The next two calls go by id.
  Value xai = result_of(h.read_line(std::chrono::seconds(30)));
  EXPECT_EQ(xai["_meta"]["marrowby/media"]["service"], "SpaceXAI") << xai;
  h.send_line(call(3, R"({"prompt":"three","model":"r","count":3})"));
  Value router = result_of(h.read_line(std::chrono::seconds(30)));
  EXPECT_EQ(router["_meta"]["marrowby/media"]["files"].size(), 3u) << router;
  // The count is a string here and still works.
  h.send_line(call(4, R"({"prompt":"gem","model":"g","count":"2"})"));
  Value google = result_of(h.read_line(std::chrono::seconds(30)));
  EXPECT_EQ(google["_meta"]["marrowby/media"]["files"].size(), 2u) << google;

  const Value seen = requests();
  // The first service makes both pictures in one request and the edit is one more. The router
  // needs three for three pictures and the last needs two for two, which makes 7.
  ASSERT_EQ(seen.size() - before, 1u + 1u + 3u + 2u);
  EXPECT_EQ(seen[before]["path"], "/v1/images/generations");
  EXPECT_EQ(seen[before]["auth"], "Bearer key-o");
  EXPECT_EQ(seen[before]["body"]["size"], "1536x1024");
  EXPECT_EQ(seen[before + 1]["path"], "/v1/images/edits");
  EXPECT_EQ(seen[before + 1]["auth"], "Bearer key-x");
  // The picture to change travels inside the request as base64, so the service needs no access to
  // the file.
  EXPECT_TRUE(seen[before + 1]["body"]["image"]["url"].get<std::string>().starts_with("data:image/png;base64,"));
  EXPECT_EQ(seen[before + 2]["path"], "/v1/images");
  // The three router requests sit at before + 2 to before + 4, so the next service starts at
  // before + 5.
  EXPECT_EQ(seen[before + 5]["path"], "/models/gemini-image:generateContent");
  EXPECT_EQ(seen[before + 5]["goog"], "key-g");
  // This provider's key has a header of its own, and the usual Authorization header must be
  // absent.
  EXPECT_EQ(seen[before + 5]["auth"], Value(nullptr));

  // The notes beside the pictures: tokens and cost with the first only.
  const std::filesystem::path note0 = std::filesystem::path(path0).replace_extension(".json");
  const Value note = js(test::get(note0));
  EXPECT_EQ(note["tokens"], js(R"({"input":10,"output":40})"));
  EXPECT_EQ(note["chat"], "t1");
  EXPECT_EQ(js(test::get(std::filesystem::path(path1).replace_extension(".json")))["tokens"], Value(nullptr));
  h.close_input();
  EXPECT_EQ(h.wait(), 0);
  // Read after the process has ended, so the log is complete.
  const std::string log = h.error_text();
  EXPECT_NE(log.find("zqv-media: openai gpt-image made 2 in "), std::string::npos) << log;
  // The test keys are all spelled "key-" and an id, so this one search would find whichever of
  // them reached the log.
  EXPECT_EQ(log.find("key-"), std::string::npos);
}

TEST_F(MediaRole, APrivateChatAsksOnceAndRemembers) {
  HostProcess h = role();
  h.send_line(
      R"({"id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{"elicitation":{}}}})");
  // Reading the answer before the call goes out makes sure the role has taken in that this client
  // supports questions.
  ASSERT_TRUE(h.read_line());  // the client takes questions
  h.send_line(call(1, R"({"prompt":"a fox"})", "zqv-prose"));
  const std::optional<std::string> question = h.read_line(std::chrono::seconds(10));
  ASSERT_TRUE(question);
  const Value asked = js(*question);
  // The role numbers its own requests with text ids, which can't be mixed up with the client's
  // number ids, such as the 1 of the call in progress.
  EXPECT_EQ(asked["id"], "zqv-media-1");
  EXPECT_EQ(asked["method"], "elicitation/create");
  EXPECT_EQ(asked["params"]["_meta"]["marrowby/media"]["service"], "OpenAI");
  // A number id is not the question's: it goes nowhere.
  h.send_line(R"({"jsonrpc":"2.0","id":1,"result":{"action":"decline"}})");
  // The decline above came first. Had it counted, the call would have ended as declined, so the
  // success below shows that the stray answer was dropped.
  h.send_line(R"({"jsonrpc":"2.0","id":"zqv-media-1","result":{"action":"accept","content":{}}})");
  Value made = result_of(h.read_line(std::chrono::seconds(30)));
  EXPECT_EQ(made["isError"], false) << made;
  // Consent is stored under the thread id, so it covers this chat and not others.
  EXPECT_EQ(js(test::get(app() / "media" / "consent.json"))["chats"], Value::array({"t1"}));
  h.send_line(call(2, R"({"prompt":"again"})", "zqv-prose"));
  // The next line must be the answer itself. A second question would carry a text id, and a
  // missing line turns into null, so both fail the comparison.
  Value again = js(h.read_line(std::chrono::seconds(30)).value_or("null"));
  EXPECT_EQ(again["id"], 2) << again;  // no second question
  h.close_input();
  EXPECT_EQ(h.wait(), 0);
}

// The failures here come back as ordinary results with a kind in the record, not as protocol
// errors, and the same role goes on to serve the next call.
TEST_F(MediaRole, FailuresAreResultsAndKeysStayHome) {
  HostProcess h = role();
  h.send_line(call(1, R"({"prompt":"x","model":"bounce"})"));
  Value bounced = result_of(h.read_line(std::chrono::seconds(30)));
  EXPECT_EQ(bounced["_meta"]["marrowby/media"]["error"], "failed");
  // The 307 is reported as the failure and isn't followed.
  EXPECT_EQ(bounced["content"][0]["text"], "Painter bounce didn't make the image. OpenAI said: HTTP 307: moved");
  const Value stats = js(fetch(base_ + "/stats"));
  // Shows that a redirect really was served. Without that, the zero below would prove nothing.
  EXPECT_GE(stats["redirected"], 1);
  EXPECT_EQ(stats["keysAtOtherOrigin"], 0);

  h.send_line(call(2, R"({"prompt":"x","model":"busy"})"));
  Value busy = result_of(h.read_line(std::chrono::seconds(30)));
  // A 429 has its own kind, apart from "failed", because the person has to sort out the account
  // and another try won't help.
  EXPECT_EQ(busy["_meta"]["marrowby/media"]["error"], "limit");
  EXPECT_EQ(busy["content"][0]["text"],
            "OpenAI refused because of the person's account: a spending limit, no credit left, too many requests, or "
            "a model this key may not use. OpenAI said: something went wrong bad_thing");

  h.send_line(call(3, R"({"prompt":"x","model":"svg"})"));
  Value svg = result_of(h.read_line(std::chrono::seconds(30)));
  EXPECT_EQ(svg["isError"], false);
  EXPECT_EQ(svg["content"].size(), 1u);  // no preview of an SVG
  EXPECT_EQ(svg["_meta"]["marrowby/media"]["files"][0]["mime"], "image/svg+xml");
  h.close_input();
  EXPECT_EQ(h.wait(), 0);
  // A failed call is logged too, with the provider and then the model, which here is named
  // "redirect".
  EXPECT_NE(h.error_text().find("zqv-media: openai redirect failed in "), std::string::npos);
}

}  // namespace
}  // namespace zqv::media
