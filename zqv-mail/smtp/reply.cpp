#include "zqv-mail/smtp/reply.hpp"

#include "zqv-core/text/ascii.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::mail::smtp {

ReplyReader::Next ReplyReader::next(bool at_end) {
  Next out;
  const auto error = [&](std::string step) {
    out.state = Next::State::error;
    out.step = std::move(step);
    partial_ = {};
    return out;
  };
  while (true) {
    const std::size_t nl = buffer_.find('\n');
    if (nl == std::string::npos || nl + 1 > kLineLimit) {
      if (buffer_.size() >= kLineLimit) return error("the reply");
      if (at_end) return error("the reply");
      return out;
    }
    std::string line = buffer_.substr(0, nl + 1);
    buffer_.erase(0, nl + 1);
    if (!text::is_valid_utf8(line)) return error("reading");
    while (!line.empty() && text::is_ascii_space(line.back())) line.pop_back();
    if (line.size() < 3 || !text::is_ascii_digit(line[0]) || !text::is_ascii_digit(line[1]) ||
        !text::is_ascii_digit(line[2]))
      return error("the reply");
    const auto code = std::uint16_t((line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0'));
    bool final_line = true;
    if (line.size() > 3) {
      if (line[3] == '-') {
        final_line = false;
      } else if (line[3] != ' ') {
        return error("the reply");
      }
    }
    partial_.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
    if (final_line) {
      partial_.code = code;
      out.state = Next::State::reply;
      out.reply = std::move(partial_);
      partial_ = {};
      return out;
    }
    if (partial_.lines.size() > kLineCount) return error("the reply");
  }
}

}  // namespace zqv::mail::smtp
