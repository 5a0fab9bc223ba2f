#pragma once
// The app-server's questions that wait for the person at the computer: a
// command or a file change to approve, or a tool server's question. The
// desktop tells the person when one comes while its window is away, and when
// the window goes away while one waits.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zqv::hub {

struct WaitingQuestion {
  enum class Kind { command, file_change, tool_question };
  Kind kind = Kind::command;
  std::string thread_id;  // empty when the request names no conversation

  bool operator==(const WaitingQuestion&) const = default;
};

// The question an app-server line asks, or nothing for any other line.
std::optional<WaitingQuestion> waiting_question(std::string_view line);

// The questions handed to the page that nobody has answered yet, from the
// lines that pass between the app-server and the page. Not thread-safe.
class OpenQuestions {
 public:
  // A line of the app-server's: a question opens; its resolution, or the
  // end of its conversation's turn, closes it.
  void agent_line(std::string_view line);
  // A line of the page's: the answer to a question closes it.
  void page_line(std::string_view line);
  // The app-server is gone, and its questions with it.
  void clear() { open_.clear(); }
  // The question asked last of those still open.
  std::optional<WaitingQuestion> latest() const;

 private:
  void close(std::string_view request_id);
  // (the request's id as compact JSON, the question), oldest first.
  std::vector<std::pair<std::string, WaitingQuestion>> open_;
};

}  // namespace zqv::hub
