#include "zqv-docs/detail/platform/guard.hpp"

#include "zqv-core/proc/forked.hpp"

namespace zqv::docs {

std::optional<std::string> run_in_child(const std::function<std::string()>& work,
                                        std::chrono::milliseconds time_limit) {
  proc::ForkedOptions options;
  options.address_space = std::uint64_t{4} << 30;
  options.time_limit = time_limit;
  proc::ForkedEnd end = proc::run_forked(work, options);
  if (end.kind != proc::ForkedEnd::Kind::answered) return std::nullopt;
  return std::move(end.answer);
}

}  // namespace zqv::docs
