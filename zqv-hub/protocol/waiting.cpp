/*
 * Recognizes the agent's questions among the lines passing by and keeps a list of those still
 * open. Both waiting_question and agent_line filter lines by a cheap substring search, then parse
 * the JSON and let question_of decide. OpenQuestions adds a question from an agent line and
 * removes it by id on an answer or a resolution, or by thread when a turn completes.
 */
#include "zqv-hub/protocol/waiting.hpp"

#include <algorithm>

#include "zqv-core/json/value.hpp"

namespace zqv::hub {
namespace {

// A request's id as the key of its question: a number and a text of the same
// digits are two ids.
std::optional<std::string> id_key(const json::Value& id) {
  // Compact JSON keeps the quotes of a text id, so 7 and "7" differ. Null, fractions and other
  // types give no key.
  if (!id.is_string() && !id.is_number_integer()) return std::nullopt;
  return json::to_compact(id);
}

std::optional<WaitingQuestion> question_of(const json::Value& message) {
  // Without an id the message is a notification, which expects no answer.
  if (!message.contains("id")) return std::nullopt;
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return std::nullopt;
  WaitingQuestion question;
  const std::string& name = method->get_ref<const std::string&>();
  if (name == "item/commandExecution/requestApproval") question.kind = WaitingQuestion::Kind::command;
  else if (name == "item/fileChange/requestApproval") question.kind = WaitingQuestion::Kind::file_change;
  else if (name == "mcpServer/elicitation/request") question.kind = WaitingQuestion::Kind::tool_question;
  else return std::nullopt;
  if (const auto params = message.find("params"); params != message.end() && params->is_object()) {
    if (const auto thread = params->find("threadId"); thread != params->end() && thread->is_string())
      question.thread_id = thread->get<std::string>();
  }
  return question;
}

// May match streamed text that merely mentions a method; question_of settles that. A method added
// there must contain one of these two strings, or its lines are never parsed.
bool names_question(std::string_view line) {
  return line.find("requestApproval") != std::string_view::npos ||
         line.find("elicitation/request") != std::string_view::npos;
}

}  // namespace

std::optional<WaitingQuestion> waiting_question(std::string_view line) {
  // Most lines are streamed text: only a request naming one of the methods is parsed.
  if (!names_question(line)) return std::nullopt;
  Result<json::Value> message = json::parse(line);
  if (!message || !message->is_object()) return std::nullopt;
  return question_of(*message);
}

void OpenQuestions::agent_line(std::string_view line) {
  const bool resolved = line.find("serverRequest/resolved") != std::string_view::npos;
  const bool turn_over = line.find("turn/completed") != std::string_view::npos;
  if (!names_question(line) && !resolved && !turn_over) return;
  Result<json::Value> message = json::parse(line);
  if (!message || !message->is_object()) return;
  if (auto question = question_of(*message)) {
    // A question whose id gives no key isn't kept, as no answer could be matched to it.
    if (auto key = id_key(message->at("id"))) open_.emplace_back(std::move(*key), std::move(*question));
    return;
  }
  const auto method = message->find("method");
  const auto params = message->find("params");
  if (method == message->end() || !method->is_string() || params == message->end() || !params->is_object()) return;
  if (*method == "serverRequest/resolved") {
    if (const auto id = params->find("requestId"); id != params->end())
      if (auto key = id_key(*id)) close(*key);
  } else if (*method == "turn/completed") {
    // A turn's questions end with it.
    const auto thread = params->find("threadId");
    if (thread == params->end() || !thread->is_string()) return;
    const std::string& ended = thread->get_ref<const std::string&>();
    // Questions of other threads stay open, and so do those that named no thread when the ended
    // one has a name.
    std::erase_if(open_, [&](const auto& entry) { return entry.second.thread_id == ended; });
  }
}

void OpenQuestions::page_line(std::string_view line) {
  if (open_.empty()) return;
  Result<json::Value> message = json::parse(line);
  // A line with a method is the page's own request or notification, whose id may equal that of an
  // open question without answering it.
  if (!message || !message->is_object() || message->contains("method")) return;
  if (!message->contains("result") && !message->contains("error")) return;
  if (const auto id = message->find("id"); id != message->end())
    if (auto key = id_key(*id)) close(*key);
}

void OpenQuestions::close(std::string_view request_id) {
  // An unknown id removes nothing, so an answer followed by the agent's resolution of the same
  // question does no harm.
  std::erase_if(open_, [&](const auto& entry) { return entry.first == request_id; });
}

std::optional<WaitingQuestion> OpenQuestions::latest() const {
  if (open_.empty()) return std::nullopt;
  // New questions are appended, so the last entry is the newest; once it closes, the one before it
  // is reported again.
  return open_.back().second;
}

}  // namespace zqv::hub
