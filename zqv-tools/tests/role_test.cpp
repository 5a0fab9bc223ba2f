// The "--tools" role over pipes: a signed tool folder with a toolchain-shaped
// component, served through the test host (test keys, two-second time limit).

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "zqv-core/json/value.hpp"
#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-core/version/app_version.hpp"
#include "zqv-mcp/tests/host_process.hpp"
#include "zqv-skills/envelope.hpp"
#include "zqv-skills/tests/signing.hpp"
#include "zqv-tools/component/tests/fixtures.hpp"
#include "zqv-tools/tests/sites.hpp"

namespace zqv::tools {
namespace {

using mcp::test::HostProcess;

// The role learns its folder, approval and keys from this process's environment, so install and
// any setenv must come before the HostProcess they are meant for.
class ToolRoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZQV_NEEDS_JCO();
    ASSERT_TRUE(signer.ok()) << "minisign is needed";
    // Every test starts with echo-tool installed and nothing granted; a test that needs another
    // tool installs over it.
    install("echo-tool", test::component_from_c("echo.c"), json::Value::object());
  }
  // The environment belongs to the whole test program, so settings left behind would reach the
  // roles that later tests start.
  void TearDown() override {
    ::unsetenv("ZQV_TOOL_DIR");
    ::unsetenv("ZQV_TOOL_APPROVED");
    ::unsetenv("ZQV_ADDONS_KEYS");
    ::unsetenv("ZQV_TEST_TOOL_ROOTS");
  }

  // A signed folder for the tool, and the environment the role is started with.
  void install(const std::string& item, const std::string& component, const json::Value& allow) {
    // There is no `tools` member, which a manifest may leave out. Size and digest come from the
    // component passed in, so the folder always fits together.
    const json::Value tool{
        {"schema", 1},
        {"item", item},
        {"version", "1.0.0"},
        {"server", "echo"},
        {"component",
         {{"path", "server.wasm"}, {"size", component.size()}, {"digest", skills::digest_text(component)}}},
        {"allow", allow},
    };
    // One string is signed and hashed; the role compares the digest of what it reads with
    // ZQV_TOOL_APPROVED, so a second rendering could fail.
    const std::string payload = json::to_compact(json::Value{{"tool", tool}});
    zqv::test::put(dir / "tool.json", skills::test::envelope(payload, {signer.sign(payload)}));
    zqv::test::put(dir / "server.wasm", component);
    ::setenv("ZQV_TOOL_DIR", dir.path().c_str(), 1);
    ::setenv("ZQV_TOOL_APPROVED", skills::digest_text(payload).c_str(), 1);
    ::setenv("ZQV_ADDONS_KEYS", signer.public_key().c_str(), 1);
  }

  // Declared before the signer because the keys are kept in a folder below it.
  zqv::test::TempDir dir;
  skills::test::Minisign signer{dir.path() / "keys"};
};

TEST_F(ToolRoleTest, ServesTheToolsListAndCalls) {
  HostProcess role({ZQV_TOOLS_TEST_ROLE, "--tools", "echo-tool"});
  // Replies are compared as text, so the order of their members counts too. The batch holds three
  // messages but gets two replies, since the notification has no id. Missing arguments reach the
  // tool as {}, while an explicit null is refused with -32602.
  const std::vector<std::pair<std::string, std::string>> exchanges = {
      {R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"protocolVersion":"2024-11-05","serverInfo":{"name":"zqv-tools","title":"echo-tool","version":")" +
           std::string(app_version()) + R"("}}})"},
      {R"([{"id":2,"method":"ping"},{"method":"notifications/initialized"},{"id":3,"method":"ping"}])",
       R"([{"id":2,"jsonrpc":"2.0","result":{}},{"id":3,"jsonrpc":"2.0","result":{}}])"},
      {R"({"id":4,"method":"tools/list"})",
       R"({"id":4,"jsonrpc":"2.0","result":{"tools":[{"description":"Says it back","inputSchema":{"type":"object"},"name":"echo"}]}})"},
      {R"({"id":5,"method":"tools/call","params":{"name":"echo","arguments":{"text":"hi"},"_meta":{"x":1}}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"{\"text\":\"hi\"}","type":"text"}],"isError":false}})"},
      {R"({"id":6,"method":"tools/call","params":{"name":"echo"}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"content":[{"text":"{}","type":"text"}],"isError":false}})"},
      {R"({"id":7,"method":"tools/call","params":{"name":"echo","arguments":null}})",
       R"({"error":{"code":-32602,"message":"A tool's arguments are an object."},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":8,"method":"tools/call","params":{"name":"shout","arguments":{}}})",
       R"({"error":{"code":-32602,"message":"There is no tool named shout."},"id":8,"jsonrpc":"2.0"})"},
      {R"({"id":9,"method":"resources/list"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":9,"jsonrpc":"2.0"})"},
  };
  // Each line sent gets exactly one line back, so reading after every send keeps the pairs in
  // step. The limit of 20 seconds ends the wait if the role stays silent.
  for (const auto& [line, reply] : exchanges) {
    role.send_line(line);
    EXPECT_EQ(role.read_line(std::chrono::seconds(20)), reply) << line;
  }
  // The end of input is what stops the role, with exit code 0. Its log is read after the wait,
  // when nothing more can be added to it.
  role.close_input();
  EXPECT_EQ(role.wait(), 0);
  const std::string log = role.error_text();
  EXPECT_NE(log.find("zqv-tools echo-tool: ready in "), std::string::npos) << log;
  EXPECT_NE(log.find("zqv-tools echo-tool: echo ok in "), std::string::npos) << log;
}

TEST_F(ToolRoleTest, StartFailures) {
  // The folder is signed and approved, but for echo-tool; the item named on the command line has
  // to match the manifest as well.
  HostProcess other({ZQV_TOOLS_TEST_ROLE, "--tools", "other-tool"});
  other.close_input();
  EXPECT_EQ(other.wait(), 1);
  EXPECT_EQ(other.error_text(), "zqv-tools other-tool: not started: the tool kept there is echo-tool's\n");

  ::setenv("ZQV_ADDONS_KEYS", "", 1);
  // The settings pile up from here: the folder is still the good one, but the role now has an
  // empty key list and so can't accept any signature.
  HostProcess unsigned_role({ZQV_TOOLS_TEST_ROLE, "--tools", "echo-tool"});
  unsigned_role.close_input();
  EXPECT_EQ(unsigned_role.wait(), 1);
  EXPECT_EQ(unsigned_role.error_text(), "zqv-tools echo-tool: not started: tool.json: no key of this app signed it\n");

  ::unsetenv("ZQV_TOOL_APPROVED");
  HostProcess incomplete({ZQV_TOOLS_TEST_ROLE, "--tools", "echo-tool"});
  incomplete.close_input();
  // Exit code 2 means the role wasn't given its settings, 1 that the tool was refused. The keys
  // are still empty here, so the settings are checked before the manifest's signature.
  EXPECT_EQ(incomplete.wait(), 2);
  EXPECT_EQ(incomplete.error_text(), "zqv-tools echo-tool: ZQV_TOOL_DIR and ZQV_TOOL_APPROVED aren't set\n");
}

// https through the role as the agent sees it: the test host's test roots,
// a granted name on this machine, and a refused address noted in the answer.
TEST_F(ToolRoleTest, AToolReachesItsGrantedHttpsAddress) {
  ZQV_NEEDS_NGINX();
  test::TestAuthority keys;
  ASSERT_TRUE(keys.ok);
  test::Site site(keys.nginx_lines());
  ASSERT_TRUE(site.nginx->ready());
  // The port is known only once nginx is up, so the grant, and the manifest signed with it, can't
  // be made earlier.
  const std::string granted = fmt::format("https://{}:{}", test::kTestHost, site.nginx->port());
  // Replaces the echo-tool from SetUp in the same folder and sets the approval to the new
  // payload's digest.
  install("http-tool", test::bare_component_from_c("http_caller.c", "http-tool"), json::Value{{"http", {granted}}});
  ::setenv("ZQV_TEST_TOOL_ROOTS", keys.path("ca.pem").c_str(), 1);

  HostProcess role({ZQV_TOOLS_TEST_ROLE, "--tools", "http-tool"});
  const json::Value call{{"id", 1},
                         {"method", "tools/call"},
                         {"params", {{"name", "fetch"}, {"arguments", {{"url", granted + "/hello"}}}}}};
  role.send_line(json::to_compact(call));
  // 200 is the status and 11 the length of "hello world".
  const json::Value answer{{"content", {{{"text", "200 11\nbody: hello world"}, {"type", "text"}}}},
                           {"isError", false}};
  EXPECT_EQ(role.read_line(std::chrono::seconds(20)),
            json::to_compact(json::Value{{"id", 1}, {"jsonrpc", "2.0"}, {"result", answer}}));

  // The port is the granted one, so only the host name differs and must be what gets the request
  // refused.
  const std::string elsewhere = fmt::format("https://example.com:{}", site.nginx->port());
  const json::Value refused{{"id", 2},
                            {"method", "tools/call"},
                            {"params", {{"name", "fetch"}, {"arguments", {{"url", elsewhere + "/hello"}}}}}};
  role.send_line(json::to_compact(refused));
  // "error 15" and the empty body line are the tool's own output; the note follows after a blank
  // line.
  const std::string note = "error 15\n\n\nMarrowby didn't let this tool connect to " + elsewhere +
                           ". It may connect only to " + granted + ".";
  // isError stays false: the tool ran to its end and reported the failed request itself.
  const json::Value refused_answer{{"content", {{{"text", note}, {"type", "text"}}}}, {"isError", false}};
  EXPECT_EQ(role.read_line(std::chrono::seconds(20)),
            json::to_compact(json::Value{{"id", 2}, {"jsonrpc", "2.0"}, {"result", refused_answer}}));
  // The same process answered both calls, so a refused connection ends neither the role nor its
  // clean exit.
  role.close_input();
  EXPECT_EQ(role.wait(), 0);
}

}  // namespace
}  // namespace zqv::tools
