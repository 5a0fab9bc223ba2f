/*
 * Turns a PDF into page text, a description or a PNG, leaving parsing and drawing to a
 * PdfEngineDocument. open_pdf turns engine failures into messages for the reader and yields a
 * PdfPages that owns the engine document; describe_pdf and render_pdf_page_image both open the
 * file this way and let it go on return. Page text takes one path, pdf_page_text and then
 * tidy_pdf_text, so page units and the description judge a page by the same cleaned text. The
 * engine counts pages from 0, while page numbers in messages and in render requests start at 1.
 */
#include "zqv-docs/detail/pdf.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <set>

#include "zqv-core/text/clean.hpp"
#include "zqv-core/text/numbers.hpp"
#include "zqv-core/text/unicode.hpp"
#include "zqv-core/text/utf8.hpp"
#include "zqv-docs/detail/platform/pdf_engine.hpp"
#include "zqv-docs/detail/platform/pdfium.hpp"
#include "zqv-docs/detail/sections.hpp"
#include "zqv-docs/detail/text_file.hpp"

namespace zqv::docs {
namespace {

constexpr std::string_view kLittleText =
    "(This page has little or no text: it may be a scan or a picture. render_pdf_page shows it as an image.)";
// describe_pdf reads the text of at most this many pages, which bounds its work on a very long
// file.
constexpr std::size_t kScanPages = 2000;
constexpr std::size_t kBookmarkLines = 60;
// In pixels: render_pixel_size lowers the scale, and with it the width, rather than go past this.
constexpr double kMaxHeight = 2000;

struct Paper {
  std::string_view name;
  double short_side;
  double long_side;
};
// Sizes are in points with the short side first, so describe_page_size sorts a page's sides before
// comparing.
constexpr std::array kPapers{Paper{"A4", 595, 842},  Paper{"Letter", 612, 792}, Paper{"Legal", 612, 1008},
                             Paper{"A3", 842, 1191}, Paper{"A5", 420, 595},     Paper{"B5", 499, 709}};

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : "\n") + l;
  return out;
}

}  // namespace

// Trims only the ends of lines, so indentation stays: "\n\nTotal  \n9\n" comes out as "Total\n9".
std::string tidy_pdf_text(std::string_view input) {
  // This must come before the control characters are dropped: a lone carriage return reaching the
  // filter below would vanish and join its two lines.
  const std::string lines = text::unified_line_ends(input);
  std::string cleaned;
  text::for_each_char(lines, [&](char32_t c) {
    if (c != '\t' && c != '\n' && (c <= 0x1F || (c >= 0x7F && c <= 0x9F))) return;
    text::append_utf8(cleaned, c);
  });
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = cleaned.find('\n', start);
    out +=
        text::trim_end(std::string_view(cleaned).substr(start, end == std::string::npos ? cleaned.npos : end - start));
    // The last line has no break after it, so the loop ends before adding one. Empty input also
    // passes through once.
    if (end == std::string::npos) break;
    out += '\n';
    start = end + 1;
  }
  // Lines of nothing but spaces are already empty here, so they go from the start and end along
  // with the bare breaks.
  const std::size_t first = out.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  const std::size_t last = out.find_last_not_of('\n');
  return out.substr(first, last - first + 1);
}

bool page_has_text(std::string_view text) {
  std::size_t visible = 0;
  text::for_each_char(text, [&](char32_t c) { visible += text::is_white_space(c) ? 0 : 1; });
  // Counts characters, not bytes. A page holding just "Page 12 of 300" has 11 visible characters
  // and so counts as having little text.
  return visible >= 16;
}

std::string describe_page_size(float width, float height) {
  const std::string suffix = width > height ? ", landscape" : "";
  // A page of 842 by 595.3 becomes "A4, landscape", both sides being within 3 points of the table.
  // One of 500 by 300 becomes "500 × 300 pt", where the order of the numbers already shows the
  // orientation.
  const double shorter = std::min(width, height);
  const double longer = std::max(width, height);
  for (const Paper& p : kPapers)
    if (std::fabs(shorter - p.short_side) < 3 && std::fabs(longer - p.long_side) < 3)
      return std::string(p.name) + suffix;
  // Large enough for two floats of the greatest size, 39 digits each, with the sign between them
  // and the unit.
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%.0f \u00D7 %.0f pt", std::nearbyint(static_cast<double>(width)),
                std::nearbyint(static_cast<double>(height)));
  return buffer;
}

std::optional<std::string> bookmark_line(const std::optional<std::string>& title, std::optional<std::size_t> page) {
  // An entry without a usable title gives no line, so describe_pdf skips it and it doesn't count
  // towards kBookmarkLines.
  if (!title) return std::nullopt;
  const std::string_view trimmed = text::trim(*title);
  if (trimmed.empty()) return std::nullopt;
  std::string line = "- " + std::string(trimmed);
  if (page) line += " (p. " + std::to_string(*page + 1) + ")";
  return line;
}

// Expects ascending page numbers, since a run grows only while the next number is exactly one
// higher: 1, 2, 3, 7 becomes "1–3, 7".
std::string page_runs(const std::vector<std::size_t>& pages) {
  std::string out;
  for (std::size_t i = 0; i < pages.size();) {
    std::size_t j = i;
    while (j + 1 < pages.size() && pages[j + 1] == pages[j] + 1) ++j;
    if (!out.empty()) out += ", ";
    out += std::to_string(pages[i]);
    if (j > i) out += "\u2013" + std::to_string(pages[j]);
    i = j + 1;
  }
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> render_pixel_size(double w, double h, std::uint32_t width) {
  // Both sides are used as divisors below, so zero, negative and non-finite sizes are turned away
  // first.
  if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0) return std::nullopt;
  // A 612 by 792 page at width 1000 gets scale 1.634 and comes out as 1000 by 1294. A 100 by 1000
  // page at width 800 would be 8000 high, so its scale drops from 8 to 2 and it comes out as 200
  // by 2000.
  double scale = width / w;
  if (h * scale > kMaxHeight) scale = kMaxHeight / h;
  const double px = std::round(w * scale);
  const double py = std::round(h * scale);
  // Rounding can leave a very thin page with no pixels: 1 by 10000 is scaled by 0.2, and its width
  // rounds to 0.
  if (px < 1 || py < 1 || px > 65535 || py > 65535) return std::nullopt;
  return std::make_pair(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py));
}

// The count is read through doc_, because the parameter has been moved from; doc_ must therefore
// stay declared before count_ in the class.
PdfPages::PdfPages(std::unique_ptr<PdfEngineDocument> doc) : doc_(std::move(doc)), count_(doc_->page_count()) {}
PdfPages::~PdfPages() = default;

Result<PageUnit> PdfPages::get(std::size_t index) { return pdf_page_unit_at(*doc_, count_, index); }

Result<std::unique_ptr<PdfPages>> open_pdf(const std::filesystem::path& path) {
  // A PDFium library, when one is configured, is searched for (and its state
  // logged) once; poppler reads the file either way.
  (void)load_pdfium();
  PdfOpened opened = pdf_engine_open(path);
  if (auto* error = std::get_if<PdfOpenError>(&opened)) {
    switch (error->kind) {
      case PdfOpenError::password:
        return fail("This PDF is password-protected, so it can't be read. Ask for an unprotected copy.");
      case PdfOpenError::format: return fail("The file is damaged: it isn't a readable PDF.");
      case PdfOpenError::other: return fail("The PDF can't be opened (" + error->reason + ").");
    }
  }
  return std::make_unique<PdfPages>(std::move(std::get<std::unique_ptr<PdfEngineDocument>>(opened)));
}

Result<std::string> pdf_page_text(PdfEngineDocument& doc, std::size_t index) {
  auto text = doc.page_text(index);
  if (auto* error = std::get_if<PdfEngineDocument::TextError>(&text)) {
    const std::string n = std::to_string(index + 1);
    // page_failed tells a page that doesn't load from one whose text alone can't be had.
    return fail(error->page_failed ? "page " + n + " can't be read (" + error->reason + ")"
                                   : "page " + n + "'s text can't be read (" + error->reason + ")");
  }
  return tidy_pdf_text(std::get<std::string>(text));
}

Result<PageUnit> pdf_page_unit_at(PdfEngineDocument& doc, std::size_t count, std::size_t index) {
  Result<std::string> text = pdf_page_text(doc, index);
  if (!text) return fail(std::move(text).error());
  PageUnit unit;
  unit.label = "page " + std::to_string(index + 1) + " of " + std::to_string(count);
  if (page_has_text(*text)) {
    unit.text = std::move(*text);
  } else {
    // The few characters that were found still follow the note, so a short page loses nothing.
    unit.text = std::string(kLittleText) + (text->empty() ? "" : "\n" + *text);
  }
  return unit;
}

Result<std::string> describe_pdf(const std::filesystem::path& path) {
  Result<std::unique_ptr<PdfPages>> opened = open_pdf(path);
  if (!opened) return fail(std::move(opened).error());
  PdfEngineDocument& doc = (*opened)->engine();
  const std::size_t n = (*opened)->count();
  std::vector<std::string> lines;
  lines.push_back(std::to_string(n) + (n == 1 ? " page." : " pages."));
  for (std::string_view key : {"Title", "Author", "Subject"}) {
    std::optional<std::string> value = doc.meta(key);
    if (value && !text::trim(*value).empty())
      lines.push_back(std::string(key) + ": " + std::string(text::trim(*value)));
  }
  if (n > 0) {
    // If the first page's size can't be read, only this line is left out; a page whose text can't
    // be read fails the whole description further down.
    if (Result<PdfPageSize> size = doc.page_size(0))
      lines.push_back(
          "Page size: " + describe_page_size(static_cast<float>(size->width), static_cast<float>(size->height)) + ".");
  }
  std::vector<std::string> marks;
  doc.walk_outline([&](const std::optional<std::string>& title, std::optional<std::size_t> page) {
    if (std::optional<std::string> line = bookmark_line(title, page)) marks.push_back(std::move(*line));
    // Returning false ends the walk, so a huge outline isn't read past the last line that is kept.
    return marks.size() < kBookmarkLines;
  });
  if (!marks.empty()) lines.push_back("Contents, from the file's bookmarks:\n" + joined_lines(marks));
  const std::size_t scanned = std::min(n, kScanPages);
  std::size_t tokens = 0;
  std::vector<std::size_t> little;
  for (std::size_t i = 0; i < scanned; ++i) {
    Result<std::string> text = pdf_page_text(doc, i);
    if (!text) return fail(std::move(text).error());
    tokens += estimate_tokens(*text);
    if (!page_has_text(*text)) little.push_back(i + 1);
  }
  // Set only when the scan stopped early, so that the token count isn't taken for the whole
  // file's.
  const std::string scope = scanned < n ? " in the first " + std::to_string(scanned) + " pages" : "";
  lines.push_back("About " + text::group_thousands(tokens) + " tokens of text" + scope + ": " + calls_phrase(tokens) +
                  " with read_document.");
  if (!little.empty()) {
    const std::string all = little.size() == scanned ? " (all of them: this looks like a scanned document)" : "";
    lines.push_back("Pages with little or no text" + all + ": " + page_runs(little) +
                    ". They may be scans or pictures; render_pdf_page shows a page as an image.");
  }
  return joined_lines(lines);
}

Result<PdfPageImage> render_pdf_page_image(const std::filesystem::path& path, std::uint64_t page, std::uint32_t width) {
  Result<std::unique_ptr<PdfPages>> opened = open_pdf(path);
  if (!opened) return fail(std::move(opened).error());
  PdfEngineDocument& doc = (*opened)->engine();
  const std::size_t n = (*opened)->count();
  const std::string number = std::to_string(page);
  // This check has to come before the subtractions below, where page 0 would wrap round to a huge
  // index.
  if (page == 0 || page > n) return fail("There is no page " + number + ": the PDF has " + std::to_string(n) + ".");
  Result<PdfPageSize> size = doc.page_size(page - 1);
  if (!size) return fail("Page " + number + " can't be read (" + size.error().message() + ").");
  std::optional<std::pair<std::uint32_t, std::uint32_t>> pixels = render_pixel_size(size->width, size->height, width);
  if (!pixels) return fail("Page " + number + " can't be drawn (the page has no size).");
  auto drawn = doc.draw_png(page - 1, pixels->first, pixels->second);
  if (auto* error = std::get_if<PdfEngineDocument::DrawError>(&drawn))
    return fail("Page " + number + (error->encoding ? " can't be encoded (" : " can't be drawn (") + error->reason +
                ").");
  PdfPageImage image;
  image.png = std::move(std::get<std::string>(drawn));
  image.width = pixels->first;
  image.height = pixels->second;
  image.page_size = describe_page_size(static_cast<float>(size->width), static_cast<float>(size->height));
  image.page_count = n;
  return image;
}

}  // namespace zqv::docs
