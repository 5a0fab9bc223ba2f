#pragma once
// The PDF engine: one opened PDF behind a small interface, so the reader's
// logic (zqv-docs/detail/pdf.hpp) doesn't depend on the library that does the work.
// This build's engine is poppler, drawing through cairo.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zqv-core/base/result.hpp"

namespace zqv::docs {

struct PdfPageSize {
  double width = 0;  // points
  double height = 0;
};

struct PdfOpenError {
  enum Kind { password, format, other } kind = other;
  std::string reason;
};

class PdfEngineDocument {
 public:
  virtual ~PdfEngineDocument() = default;
  virtual std::size_t page_count() = 0;
  virtual std::optional<std::string> meta(std::string_view key) = 0;  // "Title", "Author", "Subject"
  // Errors are the engine's reason alone.
  virtual Result<PdfPageSize> page_size(std::size_t index) = 0;
  // All of the page's text, as UTF-8. A page that doesn't load fails with
  // `page_failed` set; a text that doesn't load without it.
  struct TextError {
    bool page_failed = true;
    std::string reason;
  };
  virtual std::variant<std::string, TextError> page_text(std::size_t index) = 0;
  // The outline depth first; `visit` gets each entry's title (none when it
  // has none) and target page (zero-based, none when it has none) and says
  // whether to go on. Looped outlines end at the repeat.
  virtual void walk_outline(
      const std::function<bool(const std::optional<std::string>&, std::optional<std::size_t>)>& visit) = 0;
  // The page drawn on white at the given pixel size, as a PNG in 8-bit RGB.
  // Errors: drawing (`encoding` false) or encoding (`encoding` true).
  struct DrawError {
    bool encoding = false;
    std::string reason;
  };
  virtual std::variant<std::string, DrawError> draw_png(std::size_t index, std::uint32_t width,
                                                        std::uint32_t height) = 0;
};

using PdfOpened = std::variant<std::unique_ptr<PdfEngineDocument>, PdfOpenError>;
PdfOpened pdf_engine_open(const std::filesystem::path& path);

// Sets up the engine's process-wide state (its settings and the font
// configuration) by reading a tiny document, so that forked children start
// with it in place instead of each paying for it again.
void pdf_engine_warm_up();

}  // namespace zqv::docs
