#pragma once
// The limits of one run of a sandboxed tool, and the texts a run ends with:
// the sentences for a run that was stopped, the network note added to an
// answer and the cut of an answer that is too long.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zqv::tools {

struct SandboxLimits {
  std::uint64_t time_seconds = 30;
  std::uint32_t time_nanos = 0;
  std::uint64_t memory_limit = 64ull * 1024 * 1024;  // bytes per run
  std::uint64_t answer_limit = 20000;                // bytes
  std::uint32_t connection_limit = 32;               // outgoing requests per run
};

// The answer of one call, as the agent gets it.
struct CallOutcome {
  std::string text;
  bool is_error = false;
  friend bool operator==(const CallOutcome&, const CallOutcome&) = default;
};

// How a run that didn't give an answer ended.
enum class RunStop {
  time,        // it ran out of time
  memory,      // it was refused memory, then failed
  unexpected,  // a trap, a failed type check, a host error
};

inline constexpr std::string_view kStoppedUnexpectedly = "The tool stopped unexpectedly.";

// "The tool took longer than 30 seconds and was stopped." ("1 second", "2.5 seconds").
std::string time_text(const SandboxLimits& limits);
// "The tool needed more than 64 MB of memory and was stopped."
std::string memory_text(const SandboxLimits& limits);
std::string stop_text(const SandboxLimits& limits, RunStop stop);

// Cuts an answer longer than `limit` bytes at a character boundary and ends it
// with a note that says so; the result is at most `limit` bytes unless the
// note alone is longer.
void cut_answer(std::string& text, std::uint64_t limit);

// A call's final answer: the network note after the text (or in its place when
// the text is blank), then the cut.
CallOutcome finish_answer(CallOutcome outcome, const std::optional<std::string>& note, std::uint64_t limit);

}  // namespace zqv::tools
