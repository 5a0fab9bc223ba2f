/*
 * Packs a start's working directory and arguments into one message of NUL-ended fields, and
 * unpacks it again. The receiving side gathers the bytes over several non-blocking reads before
 * the message is decoded.
 */
#include "zqv-shell/detail/handover.hpp"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace zqv::shell {

std::string encode_handover(const SecondStart& start) {
  // A start in "/home/u" with arguments "app" and "" becomes "/home/u\0app\0\0", so an empty
  // argument survives.
  std::string message = start.cwd;
  message += '\0';
  for (const std::string& arg : start.args) {
    message += arg;
    message += '\0';
  }
  return message;
}

Result<SecondStart> decode_handover(std::string_view message) {
  if (message.empty() || message.back() != '\0') return fail("the start handed over is cut short");
  std::vector<std::string> fields;
  for (std::size_t begin = 0; begin < message.size();) {
    // The final NUL was checked above, so this search finds one every time.
    const std::size_t end = message.find('\0', begin);
    fields.emplace_back(message.substr(begin, end - begin));
    begin = end + 1;
  }
  if (fields.size() < 2) return fail("the start handed over names no program");
  SecondStart start;
  start.cwd = std::move(fields.front());
  start.args.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
  return start;
}

HandoverReading::Step HandoverReading::read_from(int fd) {
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    // End of input is what marks the message as whole.
    if (got == 0) return Step::complete;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? Step::more : Step::failed;
    }
    if (bytes_.size() + static_cast<std::size_t>(got) > kHandoverLimit) return Step::too_long;
    bytes_.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace zqv::shell
