// Tools that make HTTP requests, against nginx on 127.0.0.1: granted and
// refused addresses with the network note, the connection budget, redirects
// handed back, bodies streamed both ways, and https checked against the
// roots the sender is given.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>

#include <fmt/format.h>

#include "zqv-core/testing/loopback.hpp"
#include "zqv-tools/component/tests/fixtures.hpp"
#include "zqv-tools/detail/host.hpp"
#include "zqv-tools/tests/sites.hpp"

namespace zqv::tools {

namespace {

using test::bare_component_from_c;
using test::Site;
using test::TestAuthority;

// A call's answer as one text; one marked as an error starts with "(error) ".
std::string shown(const CallOutcome& outcome) { return (outcome.is_error ? "(error) " : "") + outcome.text; }

const std::string& http_caller() {
  static const std::string bytes = bare_component_from_c("http_caller.c", "http-tool");
  return bytes;
}

ToolManifest granting(std::vector<std::string> http) {
  ToolManifest m;
  m.tool.item = "http-tool";
  m.tool.allow.http = std::move(http);
  return m;
}

TEST(ToolHttp, AToolThatImportsHttpWithoutGrantsIsRefused) {
  ZQV_NEEDS_JCO();
  Result<PreparedTool> tool = prepare_tool(granting({}), http_caller(), {});
  ASSERT_FALSE(tool);
  EXPECT_EQ(tool.error().message(),
            "it asks for more than a tool is given: import `wasi:http/types@0.2.12` isn't offered");
}

TEST(ToolHttp, GrantedAndRefusedRequests) {
  ZQV_NEEDS_JCO();
  ZQV_NEEDS_NGINX();
  Site site;
  ASSERT_TRUE(site.nginx->ready());
  const std::string granted = fmt::format("http://127.0.0.1:{}", site.nginx->port());
  const std::string other = fmt::format("http://127.0.0.1:{}", zqv::test::free_loopback_port());
  Result<PreparedTool> tool = prepare_tool(granting({granted}), http_caller(), {});
  ASSERT_TRUE(tool) << tool.error().message();
  const auto fetch = [&](const std::string& arguments) { return shown(run_call(*tool, "fetch", arguments)); };

  std::string hello = R"({"url":")" + granted + R"(/hello"})";
  EXPECT_EQ(fetch(hello), "200 11\nbody: hello world");

  // Refused at once, without a connection, and told in the note.
  EXPECT_EQ(fetch(R"({"url":")" + other + R"(/hello"})"), "error 15\n\n\nMarrowby didn't let this tool connect to " +
                                                              other + ". It may connect only to " + granted + ".");

  // 32 requests go out; the 33rd is refused, and the note says so.
  std::string expected;
  for (int i = 0; i < 32; ++i) expected += "200 11\n";
  expected += "error 15\nbody: hello world\n\nMarrowby stopped this tool's connections after 32 in one go.";
  EXPECT_EQ(fetch(R"({"url":")" + granted + R"(/hello","times":33})"), expected);

  // A redirect comes back as it is: one request, not followed.
  const std::string moved = fetch(R"({"url":")" + granted + R"(/moved"})");
  EXPECT_TRUE(moved.starts_with("302 ")) << moved;
  EXPECT_NE(moved.find("/hello\nbody: <html>"), std::string::npos) << moved;
  EXPECT_EQ(moved.find("hello world"), std::string::npos) << moved;
}

TEST(ToolHttp, AServerThatNeverAnswers) {
  ZQV_NEEDS_JCO();
  // A server that takes connections (the kernel's backlog) and never answers.
  const int silent = zqv::test::loopback_listener();
  ASSERT_GE(silent, 0);
  const std::string granted = fmt::format("http://127.0.0.1:{}", zqv::test::bound_port(silent));
  Result<PreparedTool> tool = prepare_tool(granting({granted}), http_caller(), {});
  ASSERT_TRUE(tool) << tool.error().message();
  // connection-read-timeout, well before the run's own time limit.
  EXPECT_EQ(shown(run_call(*tool, "fetch", R"({"url":")" + granted + R"(/","first_byte_ms":200})")), "error 9\n");

  // Without one the run's time limit stops the wait; what was refused
  // before is still noted.
  SandboxLimits limits;
  limits.time_seconds = 1;
  Result<PreparedTool> short_lived = prepare_tool(granting({granted}), http_caller(), limits);
  ASSERT_TRUE(short_lived) << short_lived.error().message();
  EXPECT_EQ(shown(run_call(*short_lived, "fetch", R"({"url":"http://127.0.0.1:1/","then":")" + granted + R"(/"})")),
            "(error) The tool took longer than 1 second and was stopped.\n\nMarrowby didn't let this tool connect to "
            "http://127.0.0.1:1. It may connect only to " +
                granted + ".");
  ::close(silent);
}

TEST(ToolHttp, BodiesStreamBothWays) {
  ZQV_NEEDS_JCO();
  ZQV_NEEDS_NGINX();
  Site site;
  ASSERT_TRUE(site.nginx->ready());
  const std::string granted = fmt::format("http://127.0.0.1:{}", site.nginx->port());
  Result<PreparedTool> tool = prepare_tool(granting({granted}), http_caller(), {});
  ASSERT_TRUE(tool) << tool.error().message();
  // 24 MiB: more than the upload buffer and the response buffer hold together.
  constexpr std::uint64_t kSize = 24u << 20;
  const CallOutcome put =
      run_call(*tool, "fetch", fmt::format(R"({{"url":"{}/upload/big","put":{}}})", granted, kSize));
  EXPECT_TRUE(put.text.starts_with("201 ")) << put.text;
  EXPECT_EQ(std::filesystem::file_size(site.dir / "www" / "upload" / "big"), kSize);
  const CallOutcome got = run_call(*tool, "fetch", fmt::format(R"({{"url":"{}/upload/big"}})", granted));
  EXPECT_EQ(got.text, fmt::format("200 {}\nbody: {}", kSize, std::string(64, 'a')));
}

TEST(ToolHttp, HttpsIsCheckedAgainstTheSendersRoots) {
  ZQV_NEEDS_JCO();
  ZQV_NEEDS_NGINX();
  TestAuthority keys;
  ASSERT_TRUE(keys.ok);
  Site site(keys.nginx_lines());
  ASSERT_TRUE(site.nginx->ready());
  const std::string granted = fmt::format("https://tool.localhost:{}", site.nginx->port());
  const std::string hello = R"({"url":")" + granted + R"(/hello"})";

  struct Case {
    const char* name;
    SenderSettings sender;
    std::string answer;
  };
  const Case cases[] = {
      {"the test roots, this machine allowed", {keys.roots(), false}, "200 11\nbody: hello world"},
      // destination-IP-prohibited: the name resolves to this machine.
      {"public addresses only", {keys.roots(), true}, "error 4\n"},
      // TLS-certificate-error: the built-in public roots don't know the test authority.
      {"the built-in roots", {"", false}, "error 13\n"},
  };
  for (const Case& c : cases) {
    Result<PreparedTool> tool = prepare_tool(granting({granted}), http_caller(), {}, c.sender);
    ASSERT_TRUE(tool) << tool.error().message();
    EXPECT_EQ(shown(run_call(*tool, "fetch", hello)), c.answer) << c.name;
  }
}

}  // namespace
}  // namespace zqv::tools
