/*
 * Writes a logged body to its own file in the configured folder.
 */
#include "codex-responses-shim/server/request_log.hpp"

#include <fmt/format.h>

#include <fstream>

namespace zqv::shim {

std::string RequestLog::file_name(std::uint64_t request, std::string_view name) {
  return fmt::format("{:04}-{}", request, name);
}

void RequestLog::write(std::uint64_t request, std::string_view name, std::string_view bytes) const {
  if (!folder_) return;
  // Truncating makes a second write under the same number and name replace the first.
  std::ofstream out(*folder_ / file_name(request, name), std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace zqv::shim
