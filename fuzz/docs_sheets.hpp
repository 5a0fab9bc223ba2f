#pragma once
// Shared by the workbook fuzz targets: a zip package whose members are the
// input's pieces (split at "\n====\n"), and every tool text of a workbook.

#include <unistd.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "zqv-docs/detail/sheets.hpp"

namespace zqv::docs::fuzz {

// The package file of this process, removed when the process exits.
struct PackageFile {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("zqv-fuzz-" + std::to_string(getpid()) + ".zip");
  ~PackageFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
};

// Writes the package to this process's file and gives its path.
inline std::filesystem::path package_of(std::string_view input,
                                        const std::vector<std::pair<std::string, std::string>>& fixed,
                                        const std::vector<std::string>& names) {
  static const PackageFile file;
  const std::filesystem::path& path = file.path;
  std::vector<std::string> pieces;
  for (std::size_t start = 0;;) {
    const std::size_t end = input.find("\n====\n", start);
    pieces.emplace_back(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 6;
  }
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return path;
  const auto add = [&](const std::string& name, const std::string& bytes) {
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (source != nullptr && zip_file_add(archive, name.c_str(), source, 0) < 0) zip_source_free(source);
  };
  for (const auto& [name, bytes] : fixed) add(name, bytes);
  for (std::size_t i = 0; i < names.size() && i < pieces.size(); ++i) add(names[i], pieces[i]);
  zip_close(archive);
  return path;
}

// The listing, every sheet as a unit, and a few ranges with small budgets.
inline void exercise(Workbook& book) {
  (void)list_sheets_of(book);
  for (std::size_t i = 0; i < book.sheets().size() && i < 8; ++i) {
    (void)render_sheet_unit(book, i);
    for (const char* range : {"A1:Z50", "B2", "C:C"})
      (void)read_sheet_range_of(book, "f", book.sheets()[i].name, std::string(range), 200, 800);
  }
}

}  // namespace zqv::docs::fuzz
