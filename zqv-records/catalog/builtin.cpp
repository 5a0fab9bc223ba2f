/*
 * Logs the failed expectation together with the reader's error, then aborts the process without
 * unwinding.
 */
#include "zqv-records/catalog/builtin.hpp"

#include <cstdlib>

#include "zqv-core/base/log.hpp"

namespace zqv::runtime {

void stop_on_builtin_defect(std::string_view message, std::string_view error) {
  log::write("[runtime] ", "{}: {}", message, error);
  std::abort();
}

}  // namespace zqv::runtime
