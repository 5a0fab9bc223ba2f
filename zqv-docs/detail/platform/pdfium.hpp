#pragma once
// The search for a PDFium library: "ZQV_PDFIUM" (a folder holding
// libpdfium.so, or the library file itself), then "docs/libpdfium.so" beside
// the executable. Run once per process; the outcome is kept and logged. PDFs
// are read by poppler whatever it finds: a library that is found is only
// checked (it loads and has PDFium's functions), never started or used.

#include <filesystem>
#include <string>
#include <vector>

namespace zqv::docs {

enum class PdfiumState { found, missing, broken };

// Logs "zqv-docs: pdfium not found; looked for …" or "zqv-docs: pdfium at
// … didn't load: …" the one time it searches.
PdfiumState load_pdfium();

// The candidates in search order (for the search and its tests).
std::vector<std::filesystem::path> pdfium_candidates();

// Checks one library file: it loads and has every function a PDFium reader
// calls; it is let go again. Empty when it passes, else the loader's reason.
std::string try_pdfium_library(const std::filesystem::path& file);

}  // namespace zqv::docs
