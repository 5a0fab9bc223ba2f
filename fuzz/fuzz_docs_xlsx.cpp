// The xlsx reader on a package whose workbook, shared strings, styles and
// sheet parts are the input's pieces: a workbook or a sentence, never a crash.
#include <cstdint>
#include <string_view>

#include "docs_sheets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zqv::docs::fuzz::package_of;
  const auto path =
      package_of(std::string_view(reinterpret_cast<const char*>(data), size),
                 {{"xl/_rels/workbook.xml.rels",
                   R"(<Relationships><Relationship Id="r1" Type="x/worksheet" Target="worksheets/sheet1.xml"/>)"
                   R"(<Relationship Id="r2" Type="x/chartsheet" Target="worksheets/sheet1.xml"/>)"
                   R"(<Relationship Id="s" Type="x/sharedStrings" Target="sharedStrings.xml"/>)"
                   R"(<Relationship Id="t" Type="x/styles" Target="styles.xml"/></Relationships>)"}},
                 {"xl/workbook.xml", "xl/worksheets/sheet1.xml", "xl/sharedStrings.xml", "xl/styles.xml"});
  zqv::Result<std::unique_ptr<zqv::docs::Workbook>> book = zqv::docs::open_xlsx(path);
  if (book) zqv::docs::fuzz::exercise(**book);
  return 0;
}
