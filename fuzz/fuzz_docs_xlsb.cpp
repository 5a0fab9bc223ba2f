// The xlsb reader on a package whose workbook, shared strings, styles and
// sheet records are the input's pieces: a workbook or a sentence, never a crash.
#include <cstdint>
#include <string_view>

#include "docs_sheets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zqv::docs::fuzz::package_of;
  const auto path =
      package_of(std::string_view(reinterpret_cast<const char*>(data), size),
                 {{"xl/_rels/workbook.bin.rels",
                   R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.bin"/>)"
                   R"(<Relationship Id="s" Type="x/sharedStrings" Target="sharedStrings.bin"/>)"
                   R"(<Relationship Id="t" Type="x/styles" Target="styles.bin"/></Relationships>)"}},
                 {"xl/workbook.bin", "xl/worksheets/sheet1.bin", "xl/sharedStrings.bin", "xl/styles.bin"});
  zqv::Result<std::unique_ptr<zqv::docs::Workbook>> book = zqv::docs::open_xlsb(path);
  if (book) zqv::docs::fuzz::exercise(**book);
  return 0;
}
