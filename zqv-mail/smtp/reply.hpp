#pragma once
// SMTP replies read from the bytes a server sends, apart from any I/O.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zqv::mail::smtp {

struct Reply {
  std::uint16_t code = 0;          // the code of the final line
  std::vector<std::string> lines;  // each line's text after the code and separator
};

class ReplyReader {
 public:
  static constexpr std::size_t kLineLimit = 4096;  // bytes of one line, LF included
  static constexpr std::size_t kLineCount = 64;

  void feed(std::string_view bytes) { buffer_.append(bytes); }
  // Bytes not yet used; dropped when the stream is upgraded.
  void clear() { buffer_.clear(); }

  struct Next {
    enum class State { need_more, reply, error };
    State state = State::need_more;
    Reply reply;
    std::string step;  // "reading" (not UTF-8) or "the reply" (malformed)
  };
  // `at_end`: the stream has ended, so a missing line is an error.
  Next next(bool at_end = false);

 private:
  std::string buffer_;
  Reply partial_;
};

}  // namespace zqv::mail::smtp
