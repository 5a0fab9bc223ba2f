#pragma once
// Which of the app-server's lines are pieces of a streamed text: the
// notifications whose method ends in "delta" ("item/agentMessage/delta",
// "item/reasoning/textDelta", "item/commandExecution/outputDelta", ...). Such
// a piece may wait a moment to reach the page with the pieces after it;
// every other line goes at once.

#include <string_view>

namespace zqv::hub {

// A notification (no "id") whose method's last segment is "delta" or ends in
// "Delta". Anything else, a line that isn't a JSON object included, is not.
bool is_streamed_piece(std::string_view line);

}  // namespace zqv::hub
