#pragma once
// PDF documents: page text tidied and paged, the document_info description
// with bookmarks and scanned pages, and a page drawn as a PNG. The work is
// done by the PDF engine (platform/pdf_engine.hpp).

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-docs/model.hpp"

namespace zqv::docs {

class PdfEngineDocument;

// An opened PDF; its pages become units on request.
class PdfPages final : public PageSource {
 public:
  explicit PdfPages(std::unique_ptr<PdfEngineDocument> doc);
  ~PdfPages() override;
  std::size_t count() const override { return count_; }
  Result<PageUnit> get(std::size_t index) override;
  PdfEngineDocument& engine() { return *doc_; }

 private:
  std::unique_ptr<PdfEngineDocument> doc_;
  std::size_t count_ = 0;
};

Result<std::unique_ptr<PdfPages>> open_pdf(const std::filesystem::path& path);
Result<std::string> pdf_page_text(PdfEngineDocument& doc, std::size_t index);
Result<PageUnit> pdf_page_unit_at(PdfEngineDocument& doc, std::size_t count, std::size_t index);

std::string tidy_pdf_text(std::string_view text);
bool page_has_text(std::string_view text);
std::string describe_page_size(float width, float height);
std::optional<std::string> bookmark_line(const std::optional<std::string>& title, std::optional<std::size_t> page);
// "1–3, 7, 9–10" from page numbers in ascending order.
std::string page_runs(const std::vector<std::size_t>& pages);

Result<std::string> describe_pdf(const std::filesystem::path& path);

struct PdfPageImage {
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string page_size;
  std::size_t page_count = 0;
};
// The pixel size of a page of w × h points drawn `width` wide, at most 2000
// high; none when the page has no usable size.
std::optional<std::pair<std::uint32_t, std::uint32_t>> render_pixel_size(double w, double h, std::uint32_t width);
Result<PdfPageImage> render_pdf_page_image(const std::filesystem::path& path, std::uint64_t page, std::uint32_t width);

}  // namespace zqv::docs
