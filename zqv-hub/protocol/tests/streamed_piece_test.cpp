#include "zqv-hub/protocol/streamed_piece.hpp"

#include <gtest/gtest.h>

namespace zqv::hub {
namespace streamed_piece_test {

TEST(StreamedPiece, OnlyNotificationsOfADeltaMayWait) {
  struct Case {
    const char* line;
    bool piece;
  };
  const Case cases[] = {
      {R"({"method":"item/agentMessage/delta","params":{"threadId":"t","itemId":"i","delta":" w1"}})", true},
      {R"({"method":"item/reasoning/textDelta","params":{"delta":"so"}})", true},
      {R"({"method":"item/reasoning/summaryTextDelta","params":{"delta":"so"}})", true},
      {R"({"method":"item/commandExecution/outputDelta","params":{"delta":"ok\n"}})", true},
      {R"({"method":"item/fileChange/outputDelta","params":{}})", true},
      {R"({"method":"item/plan/delta","params":{}})", true},
      // Member order and spacing are the writer's; a method alone is enough.
      {R"( {"params":{"delta":"x"}, "method":"item/agentMessage/delta"} )", true},
      // A request or a reply is never held, whatever it is called or holds.
      {R"({"id":4,"method":"item/agentMessage/delta","params":{}})", false},
      {R"({"id":"s","result":{"method":"item/agentMessage/delta"}})", false},
      // Lines that end or change something go at once.
      {R"({"method":"item/completed","params":{"item":{"type":"agentMessage","text":"delta"}}})", false},
      {R"({"method":"turn/completed","params":{"threadId":"t"}})", false},
      {R"({"method":"thread/status/changed","params":{"threadId":"t","status":{"type":"idle"}}})", false},
      {R"({"method":"item/started","params":{"delta":"x"}})", false},
      {R"({"method":"Delta","params":{}})", false},
      {R"({"method":"item/delta/started","params":{}})", false},
      {R"({"method":"item/agentMessage/deltas","params":{}})", false},
      {R"({"method":7,"params":{}})", false},
      // Not an object, or not JSON: the line goes on as it is, at once.
      {R"(["item/agentMessage/delta"])", false},
      {R"({"method":"item/agentMessage/delta","params":{)", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_streamed_piece(c.line), c.piece) << c.line;
}

}  // namespace streamed_piece_test
}  // namespace zqv::hub
