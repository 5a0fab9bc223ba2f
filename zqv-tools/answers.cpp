/*
 * Words the messages for stopped runs and brings a tool's answer to its final text. stop_text
 * picks the message for the reason of the stop. finish_answer adds the note first and cuts
 * afterwards, so the note counts towards the limit and can itself be cut off.
 */
#include "zqv-tools/detail/answers.hpp"

#include <charconv>

#include <fmt/format.h>

namespace zqv::tools {

std::string time_text(const SandboxLimits& limits) {
  const float seconds =
      static_cast<float>(limits.time_seconds) + static_cast<float>(limits.time_nanos) / 1'000'000'000.0f;
  // The shortest decimal form that reads back as the same float: 30, 2.5.
  char digits[32];
  const auto written = std::to_chars(digits, digits + sizeof digits, seconds);
  const std::string_view number(digits, static_cast<std::size_t>(written.ptr - digits));
  // 1 second and 0 nanos give exactly 1.0f, the one value worded "second".
  return fmt::format("The tool took longer than {} {} and was stopped.", number,
                     seconds == 1.0f ? "second" : "seconds");
}

std::string memory_text(const SandboxLimits& limits) {
  return fmt::format("The tool needed more than {} MB of memory and was stopped.", limits.memory_limit / 1048576);
}

std::string stop_text(const SandboxLimits& limits, RunStop stop) {
  switch (stop) {
    case RunStop::time: return time_text(limits);
    case RunStop::memory: return memory_text(limits);
    case RunStop::unexpected: break;
  }
  return std::string(kStoppedUnexpectedly);
}

void cut_answer(std::string& text, std::uint64_t limit) {
  if (text.size() <= limit) return;
  // Built before the cut, since its own length is taken off what may be kept and it must quote the
  // full size.
  const std::string note = fmt::format(
      "\n\n[Marrowby cut the tool's answer here: it was {} bytes, and a tool may answer with {}.]", text.size(), limit);
  // With no room beside the note, nothing of the answer is kept and the subtraction can't wrap
  // below zero.
  std::size_t keep = note.size() > limit ? 0 : static_cast<std::size_t>(limit - note.size());
  // Back to the start of a character: never split a UTF-8 sequence.
  while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
  text.resize(keep);
  text += note;
}

CallOutcome finish_answer(CallOutcome outcome, const std::optional<std::string>& note, std::uint64_t limit) {
  if (note) {
    // An answer of nothing but white space is replaced by the note, so the note doesn't follow
    // blank lines.
    const bool blank = outcome.text.find_first_not_of(" \t\n\r\f\v") == std::string::npos;
    outcome.text = blank ? *note : outcome.text + "\n\n" + *note;
  }
  cut_answer(outcome.text, limit);
  return outcome;
}

}  // namespace zqv::tools
