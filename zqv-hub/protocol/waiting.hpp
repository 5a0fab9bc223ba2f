#pragma once
// The app-server's questions that wait for the person at the computer: a
// command or a file change to approve, or a tool server's question. The
// desktop tells the person when one comes while its window is away.

#include <optional>
#include <string>
#include <string_view>

namespace zqv::hub {

struct WaitingQuestion {
  enum class Kind { command, file_change, tool_question };
  Kind kind = Kind::command;
  std::string thread_id;  // empty when the request names no conversation

  bool operator==(const WaitingQuestion&) const = default;
};

// The question an app-server line asks, or nothing for any other line.
std::optional<WaitingQuestion> waiting_question(std::string_view line);

}  // namespace zqv::hub
