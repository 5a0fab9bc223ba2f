/*
 * Covers when a chat counts as private and how consent to use the web is asked for, remembered and
 * refused. Most tests write a settings.json into a temporary folder or leave it out, then call
 * is_private_model, ask_web_consent or the tool layer above them. ScriptedAsker records the
 * questions and gives the set answer, so the size of asked shows whether the person was bothered.
 */
#include "zqv-web/detail/consent.hpp"

#include <gtest/gtest.h>

#include "zqv-core/secrets/memory_store.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-mcp/tests/scripted_asker.hpp"
#include "zqv-web/detail/tools.hpp"

namespace zqv::web {
namespace {

using json::Value;

using mcp::testing::ScriptedAsker;

// Builds the call metadata that carries the chat's thread id and model. A missing value leaves its
// key out altogether.
Value meta(std::optional<std::string> thread, std::optional<std::string> model) {
  Value turn = Value::object();
  if (thread) turn["thread_id"] = *thread;
  if (model) turn["model"] = *model;
  return Value{{"x-codex-turn-metadata", turn}};
}

class WebConsentTest : public ::testing::Test {
 protected:
  void settings(const std::string& text) { test::put(dir_ / "settings.json", text); }
  bool is_private(std::optional<std::string_view> model) { return is_private_model(dir_.path(), model); }
  test::TempDir dir_;
};

TEST_F(WebConsentTest, PrivateModelsByNameKindAndHost) {
  // An own model is called "zqv-m-" plus its id here. The entry srv has a public address and is
  // private only by its kind; lh also checks that spaces and capitals don't matter, and box that a
  // host name without a dot counts as local.
  settings(R"({"models":[
    {"id":"srv","kind":"server","baseUrl":"https://api.example.com"},
    {"id":"lo","baseUrl":"http://127.0.0.1:8080/v1"}, {"id":"v6","baseUrl":"http://[::1]/"},
    {"id":"ten","baseUrl":"http://10.1.2.3/"}, {"id":"ll","baseUrl":"http://169.254.1.1/"},
    {"id":"lan","baseUrl":"http://box.lan/"}, {"id":"lh","baseUrl":" http://LOCALHOST:11434 "},
    {"id":"box","baseUrl":"http://gpu-box:8080"}, {"id":"cg","baseUrl":"http://100.64.1.1/"},
    {"id":"mapped","baseUrl":"http://[::ffff:192.168.1.2]/"}, {"id":"arpa","baseUrl":"http://nas.home.arpa/"},
    {"id":"pub","baseUrl":"https://api.example.com"}, {"id":"p172","baseUrl":"http://172.32.0.1/"},
    {"id":"p192","baseUrl":"http://192.169.0.1/"}, {"id":"bad","baseUrl":"not a url"}]})");
  for (const char* model : {"zqv-precise", "zqv-prose", "zqv-m-srv", "zqv-m-lo", "zqv-m-v6", "zqv-m-ten", "zqv-m-ll",
                            "zqv-m-lan", "zqv-m-lh", "zqv-m-box", "zqv-m-cg", "zqv-m-mapped", "zqv-m-arpa"})
    EXPECT_TRUE(is_private(model)) << model;
  // The addresses of p172 and p192 lie just outside the private ranges. An address that can't be
  // parsed, an id that isn't in the settings and a bare "zqv-m" don't count as private either.
  for (const char* model : {"zqv-m-pub", "zqv-m-p172", "zqv-m-p192", "zqv-m-bad", "zqv-m-none", "gpt-5", "zqv-m"})
    EXPECT_FALSE(is_private(model)) << model;
  // Without a model name the chat is treated as private, so the person gets asked.
  EXPECT_TRUE(is_private(std::nullopt));
}

TEST_F(WebConsentTest, UnreadableSettingsMakeEveryOwnModelPrivate) {
  // With broken settings an own model's address can't be known, so it counts as private. Other
  // names don't depend on the file.
  settings("{broken");
  EXPECT_TRUE(is_private("zqv-m-anything"));
  EXPECT_FALSE(is_private("gpt-5"));
}

TEST_F(WebConsentTest, AYesIsRememberedPerChatAndANoIsNot) {
  ScriptedAsker asker;
  asker.answer = Value{{"action", "decline"}};
  // A returned output is the refusal to pass on; an empty result means the web may be used.
  std::optional<ToolOutput> refused = ask_web_consent(meta("t1", "zqv-prose"), dir_.path(), asker, "DuckDuckGo");
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->is_error);
  EXPECT_EQ(refused->text,
            "The person chose to keep this chat private, so the web wasn't used. Nothing was sent. Don't try again "
            "unless they ask.");
  ASSERT_EQ(asker.asked.size(), 1u);
  // The whole question is compared as compact JSON, so any change to its wording or its fields
  // shows up here.
  EXPECT_EQ(json::to_compact(asker.asked[0]),
            R"({"_meta":{"marrowby/web":{"consent":true,"service":"DuckDuckGo"}},"message":"This chat uses a private )"
            R"(model, so nothing in it has left this computer. To look things up, the agent sends its search words )"
            R"(to DuckDuckGo and opens web pages. Allow it?","requestedSchema":{"properties":{},"type":"object"}})");

  asker.answer = Value{{"action", "accept"}};
  // The earlier no wasn't stored, so the same chat is asked again. The yes then covers the next
  // call and is written to consent.json under the thread id.
  EXPECT_FALSE(ask_web_consent(meta("t1", "zqv-prose"), dir_.path(), asker, "Tavily"));
  EXPECT_FALSE(ask_web_consent(meta("t1", "zqv-prose"), dir_.path(), asker, "Tavily"));
  EXPECT_EQ(asker.asked.size(), 2u);  // the yes was remembered
  EXPECT_EQ(test::get(dir_ / "web" / "consent.json"), "{\n  \"chats\": [\n    \"t1\"\n  ]\n}");

  EXPECT_FALSE(ask_web_consent(meta(std::nullopt, std::nullopt), dir_.path(), asker, "Tavily"));
  EXPECT_FALSE(ask_web_consent(meta(std::nullopt, std::nullopt), dir_.path(), asker, "Tavily"));
  EXPECT_EQ(asker.asked.size(), 4u);  // no thread id: nothing to remember

  asker.answer.reset();  // no answer counts as a no
  EXPECT_TRUE(ask_web_consent(meta("t2", "zqv-precise"), dir_.path(), asker, "Tavily"));
  // An answer without an action isn't an accept, so it refuses as well.
  asker.answer = Value{{"content", Value::object()}};
  EXPECT_TRUE(ask_web_consent(meta("t2", "zqv-precise"), dir_.path(), asker, "Tavily"));
  EXPECT_FALSE(ask_web_consent(meta("t3", "gpt-5"), dir_.path(), asker, "Tavily"));
  // The two refusals for t2 raise the count from 4 to 6; t3 adds nothing because its model isn't
  // private.
  EXPECT_EQ(asker.asked.size(), 6u);
}

TEST_F(WebConsentTest, NeverApprovalAsksNobody) {
  // With approval set to never, even a private model goes ahead without a question.
  settings(R"({"commandApproval":"never"})");
  ScriptedAsker asker;
  EXPECT_FALSE(ask_web_consent(meta("t1", "zqv-prose"), dir_.path(), asker, "Tavily"));
  EXPECT_TRUE(asker.asked.empty());
}

TEST_F(WebConsentTest, ToolLayerChecksTheNameThenAsksNamingTheService) {
  auto store = std::make_shared<secrets::MemoryCredentialStore>();
  ASSERT_TRUE(store->set("web.tavily.key", "k"));
  settings(R"({"web":{"provider":"tavily"}})");
  const WebServer server{dir_.path(), store, nullptr, {}};  // refused before any search
  ScriptedAsker asker;
  // Tool names are case-sensitive, and an unknown one ends in a CallError before anyone is asked.
  mcp::CallOutcome unknown = call_web_tool(server, {"Search", Value::object(), Value()}, asker);
  ASSERT_TRUE(std::holds_alternative<mcp::CallError>(unknown));
  EXPECT_EQ(std::get<mcp::CallError>(unknown).message, "Unknown tool: Search");
  EXPECT_TRUE(asker.asked.empty());

  // The call names no model, so it counts as private and leads to a question. The refusal comes
  // back as an ordinary tool result marked isError, not as a CallError.
  mcp::CallOutcome refused = call_web_tool(server, {"search", Value::object(), Value()}, asker);
  ASSERT_EQ(asker.asked.size(), 1u);
  EXPECT_EQ(asker.asked[0]["_meta"]["marrowby/web"]["service"], "Tavily");
  EXPECT_EQ(std::get<Value>(refused)["isError"], true);
}

}  // namespace
}  // namespace zqv::web
