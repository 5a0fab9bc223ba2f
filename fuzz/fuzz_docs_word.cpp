// The Word 97-2003 reader on a compound file made of any bytes: a document or a
// sentence, never a crash.
#include <cstdint>
#include <string>

#include "zqv-docs/detail/word.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zqv::Result<zqv::docs::CompoundFile> file =
      zqv::docs::parse_compound_file(std::string(reinterpret_cast<const char*>(data), size));
  if (file) (void)zqv::docs::read_word_bytes(*file);
  return 0;
}
