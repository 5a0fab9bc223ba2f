// The .xls reader on a Workbook stream of any bytes: a workbook whose every
// text can be made, or a sentence, never a crash.
#include <cstdint>
#include <string>

#include "docs_sheets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zqv::Result<std::unique_ptr<zqv::docs::Workbook>> book =
      zqv::docs::read_xls_stream(std::string(reinterpret_cast<const char*>(data), size));
  if (book) zqv::docs::fuzz::exercise(**book);
  return 0;
}
