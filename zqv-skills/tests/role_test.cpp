// The skills role over pipes: start, the frame's differences, the log lines.

#include <gtest/gtest.h>

#include <cstdlib>

#include "zqv-core/json/value.hpp"
#include "zqv-mcp/tests/host_process.hpp"
#include "zqv-skills/index.hpp"
#include "zqv-skills/tests/pack_fixture.hpp"

namespace zqv::skills {
namespace {

using mcp::test::HostProcess;

// The role with ZQV_SKILLS_INDEX set to `index` (unset when none).
HostProcess role(const std::optional<std::string>& index, std::vector<std::string> keys = {}) {
  // The child gets this process's environment when it starts, so the variable must be set or
  // cleared before the HostProcess below is made. Clearing it when there is no index keeps a value
  // from the outer environment out of the test.
  if (index) ::setenv("ZQV_SKILLS_INDEX", index->c_str(), 1);
  else ::unsetenv("ZQV_SKILLS_INDEX");
  std::vector<std::string> args{ZQV_SKILLS_TEST_ROLE};
  args.insert(args.end(), keys.begin(), keys.end());
  HostProcess process(std::move(args));
  ::unsetenv("ZQV_SKILLS_INDEX");
  return process;
}

// An unset variable ends the role with code 2 before it answers anything. A path with no index
// behind it only logs a line: the role still serves an empty tool list and exits with 0.
TEST(SkillsRole, StartsOnlyWithTheIndexVariable) {
  HostProcess without = role(std::nullopt);
  without.send_line(R"({"id":1,"method":"ping"})");
  EXPECT_EQ(without.finish(), std::vector<std::string>{});
  EXPECT_EQ(without.wait(), 2);
  EXPECT_EQ(without.error_text(), "zqv-skills: ZQV_SKILLS_INDEX isn't set\n");

  for (const std::string index : {"", "/nonexistent/skills.json"}) {
    HostProcess h = role(index);
    h.send_line(R"({"id":1,"method":"initialize"})");
    h.send_line(R"({"id":2,"method":"tools/list","params":{"cursor":"x"}})");
    const std::vector<std::string> out = h.finish();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[1], R"({"id":2,"jsonrpc":"2.0","result":{"tools":[]}})");
    EXPECT_EQ(h.wait(), 0);
    EXPECT_EQ(h.error_text(), "zqv-skills: no index at " + index + "\n");
  }
}

TEST(SkillsRole, CallsAreAnsweredAndLogged) {
  zqv::test::TempDir dir;
  std::filesystem::create_directories(dir / "home" / "skills" / "mine");
  zqv::test::put(dir / "home" / "skills" / "mine" / "SKILL.md", "Mine.");
  // The index has no entries, so "mine" can only be found in the home folder the index names, and
  // no trusted key is passed.
  zqv::test::put(dir / "skills.json", *index_to_json(Index{1, dir / "home", {}}));
  HostProcess h = role((dir / "skills.json").string());
  h.send_line(R"({"id":1,"method":"tools/call","params":{"name":"load_skill"}})");
  h.send_line(R"({"id":2,"method":"tools/call","params":{"name":""}})");
  h.send_line(R"({"id":3,"method":"tools/call","params":{"name":"load_skill","arguments":{"skill":" mine"}}})");
  const std::vector<std::string> out = h.finish();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(
      out[0],
      R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"Give the skill's name.","type":"text"}],"isError":true}})");
  // An unknown tool is a JSON-RPC error, while a refused call is a normal result with isError
  // true.
  EXPECT_EQ(out[1], R"({"error":{"code":-32602,"message":"Unknown tool: "},"id":2,"jsonrpc":"2.0"})");
  EXPECT_NE(out[2].find(R"("isError":false)"), std::string::npos);
  // The double spaces matter: the first line has no skill name between its words, and the second
  // shows " mine" with the leading space it was sent with. The unknown tool leaves no line.
  const std::string log = h.error_text();
  EXPECT_NE(log.find("zqv-skills: load_skill  refused in "), std::string::npos) << log;
  EXPECT_NE(log.find("zqv-skills: load_skill  mine ok in "), std::string::npos) << log;
  EXPECT_EQ(log.find("Unknown"), std::string::npos) << log;
}

}  // namespace
}  // namespace zqv::skills
