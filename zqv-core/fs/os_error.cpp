#include "zqv-core/fs/os_error.hpp"

#include <string.h>

#include <fmt/format.h>

namespace zqv::fs {

std::string system_message(int err) {
  char buffer[256];
  // GNU strerror_r returns the message, which may or may not live in `buffer`.
  const char* text = ::strerror_r(err, buffer, sizeof buffer);
  return text;
}

Error os_error(std::string_view action, const std::filesystem::path& path, int err) {
  return Error(fmt::format("couldn't {} {}: {}", action, path.string(), system_message(err)));
}

}  // namespace zqv::fs
