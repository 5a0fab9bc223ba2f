// The WebAssembly component reader on any bytes, as an add-on's tool brings
// them: a component or a one-line reason, never a crash, with its nesting
// held to its limits.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zqv-tools/component/binary.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const zqv::Result<zqv::tools::component::Component> parsed = zqv::tools::component::parse_component(bytes);
  if (!parsed && (parsed.error().message().empty() || parsed.error().message().find('\n') != std::string::npos))
    std::abort();
  return 0;
}
