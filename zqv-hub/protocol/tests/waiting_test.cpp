/*
 * Checks which agent lines count as a question for the person, and how OpenQuestions follows them.
 * It is fed lines from both sides, agent_line for the agent and page_line for the page, and latest
 * gives the newest question still open. The second test is one running story: each step relies on
 * what the earlier ones left open.
 */
#include "zqv-hub/protocol/waiting.hpp"

#include <gtest/gtest.h>

namespace zqv::hub {
namespace waiting_test {

using Kind = WaitingQuestion::Kind;

TEST(WaitingQuestion, TheThreeQuestionsThePageAnswers) {
  struct Case {
    const char* line;
    std::optional<WaitingQuestion> expected;
  };
  const Case cases[] = {
      {R"({"id":0,"method":"item/commandExecution/requestApproval","params":{"threadId":"t1","command":"ls"}})",
       WaitingQuestion{Kind::command, "t1"}},
      {R"({"id":"s1","method":"item/fileChange/requestApproval","params":{"threadId":"t2"}})",
       WaitingQuestion{Kind::file_change, "t2"}},
      {R"({"id":3,"method":"mcpServer/elicitation/request","params":{"serverName":"web"}})",
       WaitingQuestion{Kind::tool_question, ""}},
      // A notification of the same name asks nothing; nor does a reply or streamed text.
      {R"({"method":"item/commandExecution/requestApproval","params":{"threadId":"t1"}})", std::nullopt},
      {R"({"id":4,"result":{"decision":"accept"}})", std::nullopt},
      {R"({"method":"item/agentMessage/delta","params":{"delta":"requestApproval"}})", std::nullopt},
      {R"({"id":5,"method":"item/permissions/requestApproval","params":{"threadId":"t1"}})", std::nullopt},
      {"requestApproval {not json", std::nullopt},
  };
  // Both an id and one of the three methods are needed. The word requestApproval inside streamed
  // text or broken JSON doesn't count, and a missing threadId gives an empty one.
  for (const Case& c : cases) EXPECT_EQ(waiting_question(c.line), c.expected) << c.line;
}

TEST(OpenQuestions, AQuestionStaysOpenUntilAnsweredResolvedOrItsTurnEnds) {
  OpenQuestions open;
  EXPECT_EQ(open.latest(), std::nullopt);
  // This id is the number 0. The page's reply to the string "0" further down must not close it.
  open.agent_line(R"({"id":0,"method":"item/commandExecution/requestApproval","params":{"threadId":"t1"}})");
  open.agent_line(R"({"id":"e1","method":"mcpServer/elicitation/request","params":{"threadId":"t2"}})");
  EXPECT_EQ(open.latest(), (WaitingQuestion{Kind::tool_question, "t2"}));

  // An answer to another id, or a request of the page's own, closes nothing.
  open.page_line(R"({"id":"0","result":{"decision":"accept"}})");
  // The page picks ids for its own requests, so one can equal an open question's id. Having a
  // method makes it a request and not an answer.
  open.page_line(R"({"id":"e1","method":"thread/list","params":{}})");
  EXPECT_EQ(open.latest(), (WaitingQuestion{Kind::tool_question, "t2"}));
  open.page_line(R"({"id":"e1","result":{"action":"accept"}})");
  // With the newer question answered, the older one shows again, so open questions are kept as a
  // list and not just the last one.
  EXPECT_EQ(open.latest(), (WaitingQuestion{Kind::command, "t1"}));

  // The agent can also report a question as settled, without the page having answered; requestId
  // is matched as the number 0.
  open.agent_line(R"({"method":"serverRequest/resolved","params":{"threadId":"t1","requestId":0}})");
  EXPECT_EQ(open.latest(), std::nullopt);

  open.agent_line(R"({"id":7,"method":"item/fileChange/requestApproval","params":{"threadId":"t3"}})");
  // A turn that ends closes only its own thread's questions: t4 leaves t3's open.
  open.agent_line(R"({"method":"turn/completed","params":{"threadId":"t4","turn":{}}})");
  EXPECT_EQ(open.latest(), (WaitingQuestion{Kind::file_change, "t3"}));
  open.agent_line(R"({"method":"turn/completed","params":{"threadId":"t3","turn":{}}})");
  EXPECT_EQ(open.latest(), std::nullopt);

  open.agent_line(R"({"id":8,"method":"item/fileChange/requestApproval","params":{"threadId":"t3"}})");
  // Clearing drops what is open without any answer or end of turn.
  open.clear();
  EXPECT_EQ(open.latest(), std::nullopt);
}

}  // namespace waiting_test
}  // namespace zqv::hub
