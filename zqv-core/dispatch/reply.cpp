/*
 * Hands out an answer as text or as a JSON value by asking which alternative the variant holds;
 * both takers need an rvalue because they may move the content out.
 */
#include "zqv-core/dispatch/reply.hpp"

namespace zqv::dispatch {

std::string Answer::take_body() && {
  if (auto* value = std::get_if<json::Value>(&body_)) return json::to_compact(*value);
  if (auto* written = std::get_if<Written>(&body_)) return std::move(written->text);
  return std::move(std::get<Bytes>(body_).raw);
}

Result<json::Value> Answer::take_value() && {
  if (auto* value = std::get_if<json::Value>(&body_)) return std::move(*value);
  // Only a caller wanting a value pays for this second parse.
  if (auto* written = std::get_if<Written>(&body_)) return json::parse(written->text);
  return fail("the answer is bytes, not a JSON value");
}

Result<json::Value> value_of(Reply reply) {
  if (!reply) return fail(std::move(reply).error());
  return std::move(*reply).take_value();
}

}  // namespace zqv::dispatch
