// The web role over pipes: start, handshake, the consent question and its
// answer, the per-call log line.

#include <gtest/gtest.h>

#include <cstdlib>

#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-core/version/app_version.hpp"
#include "zqv-mcp/tests/host_process.hpp"

namespace zqv::web {
namespace {

using mcp::test::HostProcess;

// The child takes its environment as it starts, so the variables are set before HostProcess is
// built and cleared after, which keeps them out of later tests. Without a folder ZQV_APP_DIR is
// removed, in case the surroundings had set it.
HostProcess role(const std::optional<std::filesystem::path>& app_dir, std::vector<std::string> args = {}) {
  if (app_dir) ::setenv("ZQV_APP_DIR", app_dir->c_str(), 1);
  else ::unsetenv("ZQV_APP_DIR");
  // The program goes first, so the caller's first argument reaches the role as argv[1], the key it
  // stores for Tavily.
  args.insert(args.begin(), ZQV_WEB_TEST_ROLE);
  // Searches go to a closed loopback port, never out.
  ::setenv("ZQV_TEST_WEB_ORIGIN", "http://127.0.0.1:9", 1);
  HostProcess process(std::move(args));
  ::unsetenv("ZQV_APP_DIR");
  ::unsetenv("ZQV_TEST_WEB_ORIGIN");
  return process;
}

TEST(WebRole, WithoutAnAppFolderItStops) {
  HostProcess h = role(std::nullopt);
  EXPECT_EQ(h.finish(), std::vector<std::string>{});
  // The role got an error in place of a folder, so it exits with 1 and writes nothing on its
  // output, which carries only protocol lines. Exit code 3 would mean the key couldn't be stored.
  EXPECT_EQ(h.wait(), 1);
  EXPECT_EQ(h.error_text(), "[web] no app folder: no home directory\n");
}

TEST(WebRole, HandshakeAndCatalogue) {
  zqv::test::TempDir dir;
  HostProcess h = role(dir.path());
  h.send_line(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})");
  h.send_line(R"({"id":2,"method":"tools/list"})");
  // A batch is refused as a whole, and the reply has a null id because there is no single request
  // to name.
  h.send_line(R"([1])");
  // Well-formed but without params, so the error can still carry the request's own id 7. Neither
  // bad line stops the role, which ends with 0.
  h.send_line(R"({"id":7,"method":"tools/call"})");
  const std::vector<std::string> out = h.finish();
  ASSERT_EQ(out.size(), 4u);
  const json::Value init = *json::parse(out[0]);
  EXPECT_EQ(init["result"]["protocolVersion"], "2025-03-26");
  EXPECT_EQ(json::to_compact(init["result"]["serverInfo"]),
            R"({"name":"zqv-web","title":"Quorlin web","version":")" + std::string(app_version()) + R"("})");
  const json::Value tools = *json::parse(out[1]);
  EXPECT_EQ(tools["result"]["tools"][0]["name"], "search");
  EXPECT_EQ(tools["result"]["tools"][1]["name"], "fetch");
  EXPECT_EQ(out[2],
            R"({"error":{"code":-32600,"message":"Batch requests aren't supported"},"id":null,"jsonrpc":"2.0"})");
  EXPECT_EQ(out[3], R"({"error":{"code":-32602,"message":"tools/call needs a tool name"},"id":7,"jsonrpc":"2.0"})");
  EXPECT_EQ(h.wait(), 0);
}

TEST(WebRole, APrivateChatIsAskedOnceAndTheCallIsLogged) {
  zqv::test::TempDir dir;
  // Written before the role starts; together with the key below it makes Tavily the service the
  // question names.
  zqv::test::put(dir / "settings.json", R"({"web":{"provider":"tavily"}})");
  HostProcess h = role(dir.path(), {"tvly-key"});
  h.send_line(
      R"({"id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{"elicitation":{}}}})");
  // Also takes the initialize reply off the pipe, so the next line read is the question.
  ASSERT_TRUE(h.read_line());  // the client takes questions
  // The thread_id names the chat; it is what the consent is stored under.
  const std::string call = R"({"id":5,"method":"tools/call","params":{"name":"search","arguments":{"query":"q"},)"
                           R"("_meta":{"x-codex-turn-metadata":{"thread_id":"th-1","model":"zqv-prose"}}}})";
  h.send_line(call);
  const std::optional<std::string> question = h.read_line();
  ASSERT_TRUE(question);
  const json::Value asked = *json::parse(*question);
  // The role numbers its own questions with a string id, apart from the client's numeric ones, and
  // the reply has to repeat it to be matched.
  EXPECT_EQ(asked["id"], "zqv-web-1");
  EXPECT_EQ(asked["method"], "elicitation/create");
  EXPECT_EQ(asked["params"]["_meta"]["marrowby/web"]["service"], "Tavily");
  h.send_line(R"({"id":"zqv-web-1","jsonrpc":"2.0","result":{"action":"accept"}})");
  const std::optional<std::string> answer = h.read_line();
  ASSERT_TRUE(answer);
  // Only the id is checked: the search can't succeed, since the role is pointed at a closed port,
  // but the call must still be answered.
  EXPECT_EQ((*json::parse(*answer))["id"], 5);
  h.send_line(call);  // remembered: no second question
  const std::optional<std::string> second = h.read_line();
  ASSERT_TRUE(second);
  EXPECT_EQ((*json::parse(*second))["id"], 5);
  EXPECT_TRUE(h.finish().empty());
  // Two calls leave the chat listed once, and the consent lies on disk under the app folder.
  EXPECT_EQ(zqv::test::get(dir / "web" / "consent.json"), "{\n  \"chats\": [\n    \"th-1\"\n  ]\n}");
  const std::string log = h.error_text();
  // The time taken varies, so only the text around it is compared.
  EXPECT_NE(log.find("zqv-web: search "), std::string::npos) << log;
  EXPECT_NE(log.find(" ms\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace zqv::web
