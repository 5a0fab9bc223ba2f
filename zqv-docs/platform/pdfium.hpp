#pragma once
// The search for a PDFium library: "ZQV_PDFIUM" (a folder holding
// libpdfium.so, or the library file itself), then "docs/libpdfium.so" beside
// the executable. Run once per process; the outcome is kept.

#include <filesystem>
#include <string>
#include <vector>

namespace zqv::docs {

enum class PdfiumState { ready, missing, broken };

// Logs "zqv-docs: pdfium not found; looked for …" or "zqv-docs: pdfium at
// … didn't load: …" the one time it searches.
PdfiumState load_pdfium();

// The candidates in search order (for the search and its tests).
std::vector<std::filesystem::path> pdfium_candidates();

// Tries one library file: loads it, binds PDFium's functions and starts it.
// Empty on success, else the loader's reason.
std::string try_pdfium_library(const std::filesystem::path& file);

}  // namespace zqv::docs
