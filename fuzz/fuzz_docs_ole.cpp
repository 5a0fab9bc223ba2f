// The OLE compound-file reader on any bytes: a file or the damage message,
// and stream reads that stay within their limits, never a crash.
#include <cstdint>
#include <string>

#include "zqv-docs/detail/ole.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zqv::Result<zqv::docs::CompoundFile> file =
      zqv::docs::parse_compound_file(std::string(reinterpret_cast<const char*>(data), size));
  if (!file) return 0;
  for (const char* path : {"/WordDocument", "/1Table", "/PowerPoint Document", "/FileHeader", "/BodyText/Section0"})
    (void)zqv::docs::read_stream(*file, path);
  return 0;
}
