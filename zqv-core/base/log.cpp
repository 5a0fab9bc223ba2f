#include "zqv-core/base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace zqv::log {

void line(std::string_view prefix, std::string_view text) {
  std::string out;
  out.reserve(prefix.size() + text.size() + 1);
  out.append(prefix).append(text).push_back('\n');
  // One write(2) per line: POSIX keeps writes to a pipe under PIPE_BUF atomic.
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace zqv::log
