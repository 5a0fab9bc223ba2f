#pragma once
// Whether the agent's app-server process runs: the payload of "codex://status".
//   {"state":"running","pid":1234}   {"state":"exited","code":1,"stderr_tail":"..."}

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "zqv-core/json/record.hpp"

namespace zqv::hub {

struct ProcessRunning {
  std::optional<std::uint32_t> pid;  // null when not known
};

struct ProcessExited {
  std::optional<std::int32_t> code;  // null when there is none
  std::string stderr_tail;
};

using ProcessStatus = std::variant<ProcessRunning, ProcessExited>;

inline json::Fields<ProcessRunning> describe(json::Tag<ProcessRunning>) {
  return json::Fields<ProcessRunning>("ProcessRunning").opt("pid", &ProcessRunning::pid);
}

inline json::Fields<ProcessExited> describe(json::Tag<ProcessExited>) {
  return json::Fields<ProcessExited>("ProcessExited")
      .opt("code", &ProcessExited::code)
      .req("stderr_tail", &ProcessExited::stderr_tail);
}

inline json::Tagged<ProcessStatus> describe(json::Tag<ProcessStatus>) {
  return json::Tagged<ProcessStatus>("ProcessStatus", "state")
      .variant<ProcessRunning>("running")
      .variant<ProcessExited>("exited");
}

}  // namespace zqv::hub
