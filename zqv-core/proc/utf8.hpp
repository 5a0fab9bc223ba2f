#pragma once
// Output of child processes is bytes; what we show and log is text. This
// turns bytes into valid UTF-8, replacing each invalid sequence (its maximal
// valid prefix, as Unicode recommends) with U+FFFD.

#include <string>
#include <string_view>

namespace zqv::proc {

std::string lossy_utf8(std::string_view bytes);

}  // namespace zqv::proc
