/*
 * Runs work in forked children under a memory and time limit, and passes back a child's answer, or
 * an empty optional when it ended in some other way.
 */
#include "zqv-docs/detail/platform/guard.hpp"

#include "zqv-core/proc/forked.hpp"

namespace zqv::docs {

namespace {

proc::ForkedOptions guarded(std::chrono::milliseconds time_limit) {
  proc::ForkedOptions options;
  // 4 GiB; the shift needs the 64-bit type, as it would overflow an int.
  options.address_space = std::uint64_t{4} << 30;
  options.time_limit = time_limit;
  return options;
}

std::optional<std::string> answer_of(proc::ForkedEnd end) {
  if (end.kind != proc::ForkedEnd::Kind::answered) return std::nullopt;
  return std::move(end.answer);
}

}  // namespace

std::optional<std::string> run_in_child(const std::function<std::string()>& work,
                                        std::chrono::milliseconds time_limit) {
  return answer_of(proc::run_forked(work, guarded(time_limit)));
}

std::vector<std::optional<std::string>> run_in_children(const std::vector<std::function<std::string()>>& works,
                                                        std::chrono::milliseconds time_limit) {
  std::vector<std::optional<std::string>> answers;
  // A child that gives no answer still adds an empty entry, so the results match the ends one for
  // one.
  for (proc::ForkedEnd& end : proc::run_forked_together(works, guarded(time_limit)))
    answers.push_back(answer_of(std::move(end)));
  return answers;
}

}  // namespace zqv::docs
