// Slots of the XML document formats (OpenDocument, HWPX) and the
// spreadsheets, whose readers are not part of this build yet.

#include "zqv-docs/readers.hpp"

namespace zqv::docs {

Failure reader_not_built(std::string_view label) {
  return fail("This app can't read " + std::string(label) + "s yet. Ask for it as PDF or a text file.");
}

Result<Document> read_odt(const std::filesystem::path&) { return reader_not_built(kind_label(FileKind::Odt)); }
Result<Document> read_hwpx(const std::filesystem::path&) { return reader_not_built(kind_label(FileKind::Hwpx)); }
Result<std::vector<Slide>> read_odp(const std::filesystem::path&) { return reader_not_built(kind_label(FileKind::Odp)); }

Result<std::unique_ptr<PageSource>> open_workbook_pages(const SourceFile& file) {
  return reader_not_built(kind_label(file.kind));
}
Result<std::string> describe_workbook(const SourceFile& file) { return reader_not_built(kind_label(file.kind)); }
Result<std::string> read_sheet_range(const SourceFile& file, const std::optional<std::string>&,
                                     const std::optional<std::string>&, std::size_t, std::size_t) {
  return reader_not_built(kind_label(file.kind));
}

}  // namespace zqv::docs
