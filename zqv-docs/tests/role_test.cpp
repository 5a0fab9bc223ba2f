// The documents role over pipes: the JSON-RPC table, the log lines, the end
// of input and a line that isn't UTF-8.

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "zqv-core/testing/temp_dir.hpp"
#include "zqv-core/version/app_version.hpp"
#include "zqv-docs/handlers.hpp"
#include "zqv-docs/lib.hpp"
#include "zqv-mcp/tests/host_process.hpp"

namespace zqv::docs {
namespace {

using mcp::test::HostProcess;

// A case without a reply is a line the role must pass over in silence. What decides is whether an
// id is present, not its value: "id":null gets an answer, while a message with no id doesn't. In a
// batch the notification adds no entry to the reply array, and an object carrying a result is
// taken for a response and ignored.
TEST(DocsRole, AnswersTheProtocolTable) {
  struct Case {
    std::string line;
    std::optional<std::string> reply;
  } cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"[]", std::nullopt},
      {"{oops", R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":{"a":1},"method":"ping"})", R"({"id":{"a":1},"jsonrpc":"2.0","result":{}})"},
      {R"([{"id":1,"method":"ping"},{"method":"notifications/initialized"}])",
       R"([{"id":1,"jsonrpc":"2.0","result":{}}])"},
      {R"({"id":2,"result":{}})", std::nullopt},
      {R"({"method":"notifications/initialized"})", std::nullopt},
      {R"({"id":3,"method":"nope"})",
       R"({"error":{"code":-32601,"message":"Method not found"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"tools/call","params":{"name":5}})",
       R"({"error":{"code":-32602,"message":"tools/call needs a tool name"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":5,"method":"tools/call","params":{"name":"x"}})",
       R"({"error":{"code":-32602,"message":"Unknown tool: x"},"id":5,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
       R"({"id":6,"jsonrpc":"2.0","result":{"capabilities":{"tools":{"listChanged":false}},"instructions":"Reads PDF, Word, PowerPoint and spreadsheet files. On a long file, call document_info first, then read_document a part at a time, passing the cursor each result gives. read_sheet reads spreadsheet ranges; render_pdf_page shows a PDF page as an image.","protocolVersion":"2025-03-26","serverInfo":{"name":"zqv-docs","title":"Quorlin documents","version":")" +
           std::string(app_version()) + R"("}}})"},
  };
  HostProcess role({ZQV_DOCS_TEST_ROLE});
  for (const Case& c : cases) role.send_line(c.line);
  // Shows that the role was still serving after the silent and faulty lines. The whole output is
  // compared in order, so a stray reply to a silent case would also fail the test.
  role.send_line(R"({"id":"last","method":"ping"})");
  std::vector<std::string> expected;
  for (const Case& c : cases)
    if (c.reply) expected.push_back(*c.reply);
  expected.push_back(R"({"id":"last","jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(role.finish(), expected);
  EXPECT_EQ(role.wait(), 0);
  // Calls refused for a missing or unknown tool name leave no log line.
  EXPECT_EQ(role.error_text(), "");
}

// Sends one good call and two that are refused, and expects three replies, so a refusal doesn't
// stop the calls behind it. Refusals arrive as results with isError set, not as JSON-RPC errors.
TEST(DocsRole, CallsAreLoggedAndAFaultyFileEndsOnlyItsCall) {
  zqv::test::TempDir dir;
  zqv::test::put(dir / "a.txt", "alpha");
  HostProcess role({ZQV_DOCS_TEST_ROLE});
  role.send_line(R"({"id":1,"method":"tools/call","params":{"name":"read_document","arguments":{"path":")" +
                 (dir / "a.txt").string() + R"("}}})");
  role.send_line(
      R"({"id":2,"method":"tools/call","params":{"name":"document_info","arguments":{"path":"C:\\x\\gone.txt"}}})");
  role.send_line(R"({"id":3,"method":"tools/call","params":{"name":"document_info","arguments":{"path":")" +
                 dir.path().string() + R"(/"}}})");
  const std::vector<std::string> out = role.finish();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(
      out[0],
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"a.txt — text file, 5 bytes\n\nalpha\n[End of the document.]","type":"text"}],"isError":false}})");
  EXPECT_NE(out[1].find(R"("isError":true)"), std::string::npos);
  EXPECT_EQ(role.wait(), 0);
  const std::string log = role.error_text();
  EXPECT_NE(log.find("zqv-docs: read_document a.txt ok in "), std::string::npos) << log;
  // The log gives the last part of the path, and a backslash separates parts here even though the
  // role isn't run on Windows paths otherwise.
  EXPECT_NE(log.find("zqv-docs: document_info gone.txt refused in "), std::string::npos) << log;
  // The path ends in a slash, so the logged name is empty and two spaces stand in a row.
  EXPECT_NE(log.find("zqv-docs: document_info  refused in "), std::string::npos) << log;
}

// The child reading a file is stopped (SIGSTOP) as it starts: the call ends
// at the time limit with the fault sentence, and the role serves on.
TEST(DocsRole, AReaderThatGoesSilentIsKilledAtTheTimeLimit) {
  zqv::test::TempDir dir;
  std::string text;
  // About 19 MB of text, to keep the reader busy long enough to be caught while it runs.
  for (int i = 0; i < 400000; ++i) text += "A line of words that takes the reader a while.\n";
  zqv::test::put(dir / "long.txt", text);
  HostProcess role({ZQV_DOCS_TEST_ROLE, "--call-time-limit-ms", "1500"});
  role.send_line(R"({"id":1,"method":"tools/call","params":{"name":"document_info","arguments":{"path":")" +
                 (dir / "long.txt").string() + R"("}}})");
  // Linux lists the child process ids of a thread in this file. The role's main thread has the
  // same id as its process.
  const std::string children =
      "/proc/" + std::to_string(role.pid()) + "/task/" + std::to_string(role.pid()) + "/children";
  pid_t reader = 0;
  // An empty file leaves reader at 0, so the loop tries again, up to 2000 times with a pause of 1
  // ms.
  for (int tries = 0; tries < 2000 && reader == 0; ++tries) {
    std::ifstream(children) >> reader;
    if (reader == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_NE(reader, 0) << "the role forked no reader";
  // A stopped process stays alive and keeps its pipes open, so the role sees neither an exit nor
  // an end of output. The time limit is the one thing left to end the call.
  ASSERT_EQ(::kill(reader, SIGSTOP), 0);
  // Sent while the first call is still hanging. Its reply must come second, after the fault.
  role.send_line(R"({"id":2,"method":"ping"})");
  const std::vector<std::string> out = role.finish();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":")" + std::string(kFaultSentence) +
                        R"(","type":"text"}],"isError":true}})");
  EXPECT_EQ(out[1], R"({"id":2,"jsonrpc":"2.0","result":{}})");
  EXPECT_EQ(role.wait(), 0);
  // Signal 0 delivers nothing and just tests whether the process exists. A child killed but not
  // waited for would still be found, so -1 shows that the role collected it.
  EXPECT_EQ(::kill(reader, 0), -1);  // killed and reaped
}

TEST(DocsRole, ALineThatIsNotUtf8EndsTheRole) {
  HostProcess role({ZQV_DOCS_TEST_ROLE});
  role.send_line(R"({"id":1,"method":"ping"})");
  // The byte 0xFF can't occur in UTF-8. The reply to the line before must still arrive, the ping
  // after it must go unanswered, and the role exits with status 1 instead of replying with a parse
  // error.
  role.send("{\"id\":2,\"method\":\"\xFF\"}\n");
  role.send_line(R"({"id":3,"method":"ping"})");
  EXPECT_EQ(role.finish(), std::vector<std::string>{R"({"id":1,"jsonrpc":"2.0","result":{}})"});
  EXPECT_EQ(role.wait(), 1);
  EXPECT_TRUE(role.error_text().starts_with("[documents] stopped: ")) << role.error_text();
}

// Either kind of slash ends a directory, and a path without one is its own name. A trailing slash
// or a path that isn't a string gives an empty name, so logging a malformed call can't fail on it.
TEST(DocsRole, LoggedFileNames) {
  EXPECT_EQ(logged_file_name(json::Value{{"path", "C:\\a\\b.pdf"}}), "b.pdf");
  EXPECT_EQ(logged_file_name(json::Value{{"path", "/x/"}}), "");
  EXPECT_EQ(logged_file_name(json::Value{{"path", "plain"}}), "plain");
  EXPECT_EQ(logged_file_name(json::Value{{"path", 3}}), "");
}

}  // namespace
}  // namespace zqv::docs
