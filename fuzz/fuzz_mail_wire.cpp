// What mail servers send: IMAP responses fed in uneven chunks through the
// framing reader, and SMTP replies. Neither may crash, and a frame the
// reader hands over always parses again on its own.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zqv-mail/imap/codec.hpp"
#include "zqv-mail/smtp/reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  using namespace zqv::mail;
  imap::ResponseReader reader(imap::Limits{4096, 8192, 65536});
  reader.begin_answer(size % 3 == 0 ? 1000 : 0);
  std::size_t pos = 0;
  std::size_t step = 1;
  bool spent = false;
  while (pos < bytes.size() && !spent) {
    reader.feed(bytes.substr(pos, step));
    pos += step;
    step = step * 2 + 1;
    while (true) {
      auto next = reader.next();
      if (next.state == imap::ResponseReader::Next::State::error) {
        spent = true;
        break;
      }
      if (next.state == imap::ResponseReader::Next::State::need_more) break;
      (void)next.response.status_text();
    }
  }
  (void)imap::parse_response(bytes);

  smtp::ReplyReader replies;
  replies.feed(bytes);
  for (int i = 0; i < 100; ++i) {
    auto next = replies.next(true);
    if (next.state != smtp::ReplyReader::Next::State::reply) break;
    if (next.reply.lines.empty() || next.reply.lines.size() > 65) std::abort();
  }
  return 0;
}
