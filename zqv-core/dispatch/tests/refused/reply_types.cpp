// A handler whose answer differs from its entry's declaration doesn't
// compile. The build compiles this file as it stands, where every handler
// answers what its entry declares; the test dispatch_reply_types_refused
// (scripts/compile_refusals.py) compiles it again for each refusal named
// here, with ZQV_REFUSE_<name> defined, and holds the compiler to refusing
// it with the words given.
//
// refused json_for_record: could not convert
// refused json_for_record_later: zqv::Result<zqv::dispatch::refused::SmokeResult>::Result(nlohmann
// refused json_for_text: a Result<T> holds a T, not JSON that converts to one at run time
// refused json_member_for_text: a Result<T> holds a T, not JSON that converts to one at run time
// refused json_pointer_for_text: a Result<T> holds a T, not JSON that converts to one at run time
// refused json_for_flag: a Result<T> holds a T, not JSON that converts to one at run time
// refused json_for_optional_text: a Result<T> holds a T, not JSON that converts to one at run time
// refused json_for_text_map: a Result<T> holds a T, not JSON that converts to one at run time
// refused json_for_text_map_later: a Result<T> holds a T, not JSON that converts to one at run time
// refused json_for_texts: a Result<T> holds a T, not JSON that converts to one at run time
// refused json_answer: a handler answers its record, not JSON it built
// refused declared_other: the handler answers another type than its declaration says
// refused declared_null: the handler answers another type than its declaration says
// refused awaiting_result: an awaiting handler answers a task, any other a Result

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/dispatch/table.hpp"

namespace zqv::dispatch::refused {

// As a model's test answers it: a record whose first member JSON would
// convert to, at run time.
struct SmokeResult {
  bool ok = false;
  std::optional<std::string> tool_call;
};
inline json::Fields<SmokeResult> describe(json::Tag<SmokeResult>) {
  return json::Fields<SmokeResult>("SmokeResult").req("ok", &SmokeResult::ok).opt("tool_call", &SmokeResult::tool_call);
}

struct Desk {};

Result<SmokeResult> smoke(const Call&) {
#ifdef ZQV_REFUSE_json_for_record
  return json::Value{{"passed", 1}};
#else
  return SmokeResult{true, std::nullopt};
#endif
}

async::Task<Result<SmokeResult>> test_model(const Call&) {
#ifdef ZQV_REFUSE_json_for_record_later
  co_return json::Value{{"passed", 1}};
#else
  co_return SmokeResult{true, std::nullopt};
#endif
}

#ifdef ZQV_REFUSE_json_answer
Result<json::Value> status(const Call&) { return json::Value{{"ok", true}}; }
#else
Result<SmokeResult> status(const Call&) { return SmokeResult{true, std::nullopt}; }
#endif

#ifdef ZQV_REFUSE_awaiting_result
Result<SmokeResult> later(const Call&) { return SmokeResult{true, std::nullopt}; }
#else
async::Task<Result<SmokeResult>> later(const Call&) { co_return SmokeResult{true, std::nullopt}; }
#endif

Result<void> stop(const Call&) { return {}; }

// The plain replies: a JSON value of the right shape would convert to each
// and pass, one of another shape fail at run time.
const json::Value kStored = {{"name", "model.gguf"}, {"on", true}, {"env", {{"HOME", "/home/a"}}}};

Result<bool> running(const Call&) {
#ifdef ZQV_REFUSE_json_for_flag
  return kStored["on"];
#else
  return kStored["on"].get<bool>();
#endif
}

Result<std::string> name(const Call&) {
#if defined(ZQV_REFUSE_json_for_text)
  return json::Value("model.gguf");
#elif defined(ZQV_REFUSE_json_member_for_text)
  return kStored.at("name");
#elif defined(ZQV_REFUSE_json_pointer_for_text)
  return json::Value::json_pointer("/name");
#else
  return kStored.at("name").get<std::string>();
#endif
}

Result<std::optional<std::string>> chosen(const Call&) {
#ifdef ZQV_REFUSE_json_for_optional_text
  return kStored["name"];
#else
  return std::optional<std::string>("model.gguf");
#endif
}

Result<std::map<std::string, std::string>> env(const Call&) {
#ifdef ZQV_REFUSE_json_for_text_map
  return kStored["env"];
#else
  return std::map<std::string, std::string>{{"HOME", "/home/a"}};
#endif
}

async::Task<Result<std::map<std::string, std::string>>> env_later(const Call&) {
#ifdef ZQV_REFUSE_json_for_text_map_later
  co_return kStored["env"];
#else
  co_return std::map<std::string, std::string>{{"HOME", "/home/a"}};
#endif
}

Result<std::vector<std::string>> names(const Call&) {
#ifdef ZQV_REFUSE_json_for_texts
  return json::Value::array({"a.gguf", "b.gguf"});
#else
  return std::vector<std::string>{"a.gguf", "b.gguf"};
#endif
}

// JSON as it is may stand in an optional: that is the value, not a conversion.
Result<std::optional<json::Value>> stored_kept(const Call&) { return kStored; }

// Entries declared apart from their handlers, as the desktop's commands are.
const Declared<SmokeResult> kLastSmoke{"lastSmoke", Mode::at_once};
const Declared<void> kStop{"stop", Mode::at_once};

void enter(Table<Desk>& table) {
  table.add("smoke", blocking(smoke)).add("testModel", awaiting(test_model)).add("status", at_once(status));
  table.add("later", awaiting(later));
  table.add("running", at_once(running)).add("name", at_once(name)).add("chosen", at_once(chosen));
  table.add("env", at_once(env)).add("envLater", awaiting(env_later)).add("names", at_once(names));
#ifdef ZQV_REFUSE_declared_other
  table.add(kLastSmoke, at_once(running));
#else
  table.add(kLastSmoke, at_once(smoke));
#endif
#ifdef ZQV_REFUSE_declared_null
  table.add(kStop, at_once(running));
#else
  table.add(kStop, at_once(stop));
#endif
}

}  // namespace zqv::dispatch::refused
