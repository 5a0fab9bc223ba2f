/*
 * Estimates a text's token count by decoding it one character at a time, with ASCII weighed apart
 * from everything else.
 */
#include "zqv-docs/model.hpp"

#include "zqv-core/text/utf8.hpp"

namespace zqv::docs {

std::size_t estimate_tokens(std::string_view text) {
  std::size_t ascii = 0;
  std::size_t other = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const text::DecodedChar c = text::decode_at(text, pos);
    (c.code_point < 0x80 ? ascii : other) += 1;
    pos += c.length;
  }
  // Five ASCII characters and two others give 2 + 2 = 4.
  return (ascii + 3) / 4 + other;
}

}  // namespace zqv::docs
