#include "zqv-hub/protocol/waiting.hpp"

#include "zqv-core/json/value.hpp"

namespace zqv::hub {

std::optional<WaitingQuestion> waiting_question(std::string_view line) {
  // Most lines are streamed text: only a request naming one of the methods is parsed.
  if (line.find("requestApproval") == std::string_view::npos &&
      line.find("elicitation/request") == std::string_view::npos)
    return std::nullopt;
  Result<json::Value> message = json::parse(line);
  if (!message || !message->is_object() || !message->contains("id")) return std::nullopt;
  const auto method = message->find("method");
  if (method == message->end() || !method->is_string()) return std::nullopt;
  WaitingQuestion question;
  const std::string& name = method->get_ref<const std::string&>();
  if (name == "item/commandExecution/requestApproval") question.kind = WaitingQuestion::Kind::command;
  else if (name == "item/fileChange/requestApproval") question.kind = WaitingQuestion::Kind::file_change;
  else if (name == "mcpServer/elicitation/request") question.kind = WaitingQuestion::Kind::tool_question;
  else return std::nullopt;
  if (const auto params = message->find("params"); params != message->end() && params->is_object()) {
    if (const auto thread = params->find("threadId"); thread != params->end() && thread->is_string())
      question.thread_id = thread->get<std::string>();
  }
  return question;
}

}  // namespace zqv::hub
