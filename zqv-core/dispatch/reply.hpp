#pragma once
// What one call across the page's boundary answers: a JSON value, JSON text
// already written, or raw bytes; or an error. An error that carries a
// Problem reaches the page as the problem's record; any other error as its
// message, a JSON string (the desktop's own commands refuse some calls so:
// "notDropped", a save that failed).

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "zqv-core/async/asio.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"
#include "zqv-core/json/value.hpp"

namespace zqv::dispatch {

class Answer {
 public:
  enum class Form { json, bytes };

  // Most entries answer a value.
  Answer(json::Value value) : body_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // JSON text already written: a record in its own key order.
  static Answer written(std::string json_text) { return Answer(Written{std::move(json_text)}); }
  // Raw bytes: the page receives an ArrayBuffer.
  static Answer bytes(std::string raw) { return Answer(Bytes{std::move(raw)}); }

  Form form() const { return std::holds_alternative<Bytes>(body_) ? Form::bytes : Form::json; }
  // The JSON text of a value or a written answer (a value written
  // compactly); the bytes of a bytes answer.
  std::string take_body() &&;
  // The value of a value or a written answer; an error for bytes.
  Result<json::Value> take_value() &&;

 private:
  struct Written {
    std::string text;
  };
  struct Bytes {
    std::string raw;
  };
  explicit Answer(Written written) : body_(std::move(written)) {}
  explicit Answer(Bytes bytes) : body_(std::move(bytes)) {}

  std::variant<json::Value, Written, Bytes> body_;
};

using Reply = Result<Answer>;

// What an entry answers that answers an empty object ({}).
struct EmptyObject {};
inline json::Fields<EmptyObject> describe(json::Tag<EmptyObject>) { return json::Fields<EmptyObject>("EmptyObject"); }
using ReplyTask = async::Task<Reply>;

// How a table writes what its handlers answer.
enum class Writes {
  // A value, an object's keys in byte order: the tables behind `runtime_call`,
  // `mail_call`, ..., whose answers the command that serves them passes on.
  values,
  // JSON text, a record's keys in their declared order: the desktop's own
  // commands, as the page has always had them.
  text,
};

// The reply of a handler's answer, written once here: JSON null for
// `Result<void>`, a `Reply` as it is, any other value as `writes` says.
template <class T>
Reply answered(Result<T> done, Writes writes) {
  if (!done) return fail(std::move(done).error());
  if constexpr (std::is_void_v<T>) {
    return Answer(json::Value());
  } else if constexpr (std::is_same_v<T, Answer>) {
    return done;
  } else if (writes == Writes::text) {
    Result<std::string> text = json::write_compact(*done);
    if (!text) return fail(std::move(text).error());
    return Answer::written(std::move(*text));
  } else {
    Result<json::Value> value = json::to_value(*done);
    if (!value) return fail(std::move(value).error());
    return Answer(std::move(*value));
  }
}

// The value a reply answers, or its error (callers inside the app, tests).
Result<json::Value> value_of(Reply reply);

}  // namespace zqv::dispatch
