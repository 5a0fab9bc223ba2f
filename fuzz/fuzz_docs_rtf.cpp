// The RTF reader on any bytes: it never fails and never crashes.
#include <cstdint>
#include <string_view>

#include "zqv-docs/detail/rtf.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)zqv::docs::parse_rtf(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
