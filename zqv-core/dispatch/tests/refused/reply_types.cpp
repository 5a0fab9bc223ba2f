// A handler whose answer differs from its entry's declaration doesn't
// compile. The build compiles this file as it stands, where every handler
// answers what its entry declares; the test dispatch_reply_types_refused
// (scripts/compile_refusals.py) compiles it again for each refusal named
// here, with ZQV_REFUSE_<name> defined, and holds the compiler to refusing
// it with the words given.
//
// refused json_for_record: could not convert
// refused json_for_record_later: zqv::Result<zqv::dispatch::refused::SmokeResult>::Result(nlohmann
// refused json_answer: a handler answers its record, not JSON it built
// refused declared_other: the handler answers another type than its declaration says
// refused declared_null: the handler answers another type than its declaration says
// refused awaiting_result: an awaiting handler answers a task, any other a Result

#include <optional>
#include <string>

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
Result<bool> running(const Call&) { return true; }

// Entries declared apart from their handlers, as the desktop's commands are.
const Declared<SmokeResult> kLastSmoke{"lastSmoke", Mode::at_once};
const Declared<void> kStop{"stop", Mode::at_once};

void enter(Table<Desk>& table) {
  table.add("smoke", blocking(smoke)).add("testModel", awaiting(test_model)).add("status", at_once(status));
  table.add("later", awaiting(later));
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
