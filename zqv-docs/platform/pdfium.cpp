/*
 * Looks for a PDFium library and reports whether it is usable, without ever calling into it.
 * load_pdfium goes through the paths from pdfium_candidates, tests the first regular file with
 * try_pdfium_library, and keeps and logs the outcome once per process.
 */
#include "zqv-docs/detail/platform/pdfium.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "zqv-core/base/log.hpp"
#include "zqv-core/fs/program.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::docs {
namespace {

namespace fsys = std::filesystem;

constexpr const char* kLibrary = "libpdfium.so";

// Every function a PDFium reader calls; a library without one of them is broken.
constexpr std::array kFunctions{
    "FPDF_InitLibrary",
    "FPDF_LoadCustomDocument",
    "FPDF_GetLastError",
    "FPDF_CloseDocument",
    "FPDF_GetPageCount",
    "FPDF_GetMetaText",
    "FPDF_LoadPage",
    "FPDF_ClosePage",
    "FPDF_GetPageWidthF",
    "FPDF_GetPageHeightF",
    "FPDFText_LoadPage",
    "FPDFText_GetBoundedText",
    "FPDFText_ClosePage",
    "FPDFBookmark_GetFirstChild",
    "FPDFBookmark_GetNextSibling",
    "FPDFBookmark_GetTitle",
    "FPDFBookmark_GetDest",
    "FPDFDest_GetDestPageIndex",
    "FPDFBitmap_CreateEx",
    "FPDFBitmap_FillRect",
    "FPDF_RenderPageBitmap",
    "FPDF_FFLDraw",
    "FPDFBitmap_GetBuffer",
    "FPDFBitmap_GetStride",
    "FPDFBitmap_Destroy",
    "FPDFDOC_InitFormFillEnvironment",
};

// The app's folder (where its launch path is), which an update keeps.
std::optional<fsys::path> executable_folder() {
  const std::optional<fsys::path> self = zqv::fs::launch_program();
  if (!self || !self->has_parent_path()) return std::nullopt;
  return self->parent_path();
}

}  // namespace

std::vector<fsys::path> pdfium_candidates() {
  std::vector<fsys::path> out;
  // A configured path comes first and may name either the library or its folder. With the error
  // code passed in, a path that doesn't exist doesn't throw and is kept as a file name.
  if (const char* configured = std::getenv("ZQV_PDFIUM")) {
    std::error_code ec;
    const fsys::path value(configured);
    out.push_back(fsys::is_directory(value, ec) ? value / kLibrary : value);
  }
  if (std::optional<fsys::path> folder = executable_folder()) out.push_back(*folder / "docs" / kLibrary);
  return out;
}

// Returns an empty string when the library is usable, otherwise the reason it isn't.
std::string try_pdfium_library(const fsys::path& file) {
  // RTLD_NOW resolves function symbols at once, so an unresolved one fails here; RTLD_LOCAL keeps
  // the library's names out of later symbol lookups.
  void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "it doesn't load";
  }
  std::string missing;
  for (const char* name : kFunctions) {
    if (dlsym(handle, name) == nullptr) {
      missing = std::string("it has no ") + name;
      break;
    }
  }
  // Nothing calls into it: poppler reads PDFs, so it isn't started either.
  dlclose(handle);
  return missing;
}

PdfiumState load_pdfium() {
  static std::once_flag once;
  static PdfiumState state = PdfiumState::missing;
  // Threads that arrive during the first search wait for it to end, so the state they return is
  // final.
  std::call_once(once, [] {
    const std::vector<fsys::path> candidates = pdfium_candidates();
    for (const fsys::path& candidate : candidates) {
      std::error_code ec;
      if (!fsys::is_regular_file(candidate, ec)) continue;
      const std::string reason = try_pdfium_library(candidate);
      if (reason.empty()) {
        state = PdfiumState::found;
      } else {
        log::line("zqv-docs: ", "pdfium at " + text::path_text(candidate) + " didn't load: " + reason);
        state = PdfiumState::broken;
      }
      // The first file that exists settles the outcome: a broken configured library is reported as
      // broken, and the one in the app's folder isn't tried in its place.
      return;
    }
    std::string looked;
    for (const fsys::path& candidate : candidates) looked += (looked.empty() ? "" : ", ") + text::path_text(candidate);
    log::line("zqv-docs: ", "pdfium not found; looked for " + looked);
    state = PdfiumState::missing;
  });
  return state;
}

}  // namespace zqv::docs
