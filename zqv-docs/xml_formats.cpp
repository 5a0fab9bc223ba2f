// Slots of the spreadsheet kinds whose readers are not part of this build yet.

#include "zqv-docs/readers.hpp"
#include "zqv-docs/sheet_model.hpp"

namespace zqv::docs {

Failure reader_not_built(std::string_view label) {
  return fail("This app can't read " + std::string(label) + "s yet. Ask for it as PDF or a text file.");
}

Result<std::unique_ptr<Workbook>> open_xls(const std::filesystem::path&) {
  return fail(std::string("this app can't read .xls workbooks yet"));
}

}  // namespace zqv::docs
