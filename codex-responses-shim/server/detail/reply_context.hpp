#pragma once
// What the reply side of one request needs to know of its request.

#include <cstdint>
#include <optional>
#include <string>

#include "codex-responses-shim/dialect/escalation.hpp"
#include "codex-responses-shim/dialect/tool_names.hpp"
#include "codex-responses-shim/request/rules.hpp"
#include "codex-responses-shim/server/route.hpp"

namespace zqv::shim {

struct ReplyContext {
  std::string prompt_cache_key;                       // as received; keys the learned token ratio
  UsageEvent usage;                                   // model and flags; the reply fills in the counts
  std::optional<std::string> reply_model;             // set for a translated body: the translators' model
  std::uint64_t conversation_hash = 0;                // Messages: the prompt hash for the translator
  std::optional<std::string> reasoning_prefix_model;  // remote Responses routes: tags reasoning blobs
  EscalationContext network;
  ToolNameTable rewrites;
  std::uint64_t request_size = 0;
  Rules rules = Rules::all_on();
  bool stream = false;             // the agent asked for a stream
  bool thinking_replayed = false;  // the Messages body replays earlier thinking
};

// The context of a body forwarded untouched: nothing to translate or repair
// beyond the defaults, every rule on.
inline ReplyContext untouched_reply_context() { return ReplyContext{}; }

}  // namespace zqv::shim
