#pragma once
// The person a tool asks, for tests: answers from a script and keeps each
// question it was asked.

#include <optional>
#include <utility>
#include <vector>

#include "zqv-mcp/frame.hpp"

namespace zqv::mcp::testing {

class ScriptedAsker final : public Asker {
 public:
  explicit ScriptedAsker(std::optional<Value> answer_to_each = std::nullopt) : answer(std::move(answer_to_each)) {}

  // `answers` in order, one a question; once they run out, `answer` to each
  // (none: the question goes unanswered).
  std::vector<Value> answers;
  std::optional<Value> answer;
  std::vector<Value> asked;

  std::optional<Value> ask(const Value& params) override {
    asked.push_back(params);
    if (answers.empty()) return answer;
    Value next = std::move(answers.front());
    answers.erase(answers.begin());
    return next;
  }
};

}  // namespace zqv::mcp::testing
