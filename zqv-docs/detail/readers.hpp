#pragma once
// The readers of the reader table (handlers.cpp), one per file kind. Each is
// given the resolved path and returns its content or a sentence for the model.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-docs/detail/text_file.hpp"
#include "zqv-docs/model.hpp"
#include "zqv-docs/source.hpp"

namespace zqv::docs {

// Flowing text.
Result<Document> read_rtf_document(const std::filesystem::path& path);
Result<Document> read_word_document(const std::filesystem::path& path);
Result<Document> read_hwp_document(const std::filesystem::path& path);
Result<Document> read_epub(const std::filesystem::path& path);
Result<Document> read_docx(const std::filesystem::path& path);
Result<Document> read_odt(const std::filesystem::path& path);
Result<Document> read_hwpx(const std::filesystem::path& path);

// Presentations.
Result<std::vector<Slide>> read_powerpoint(const std::filesystem::path& path);
Result<std::vector<Slide>> read_pptx(const std::filesystem::path& path);
Result<std::vector<Slide>> read_odp(const std::filesystem::path& path);

// Spreadsheets (xlsx, xlsb, xls, ods, csv, tsv).
Result<std::unique_ptr<PageSource>> open_workbook_pages(const SourceFile& file);
Result<std::string> describe_workbook(const SourceFile& file);
Result<std::string> read_sheet_range(const SourceFile& file, const std::optional<std::string>& sheet,
                                     const std::optional<std::string>& range, std::size_t tokens, std::size_t bytes);

}  // namespace zqv::docs
