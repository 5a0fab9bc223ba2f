// The ods reader on a package whose content.xml is the input: a workbook or
// a sentence, never a crash, and no sheet past its cell limit.
#include <cstdint>
#include <string_view>

#include "docs_sheets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto path =
      zqv::docs::fuzz::package_of(std::string_view(reinterpret_cast<const char*>(data), size), {}, {"content.xml"});
  zqv::Result<std::unique_ptr<zqv::docs::Workbook>> book = zqv::docs::open_ods(path);
  if (book) zqv::docs::fuzz::exercise(**book);
  return 0;
}
