#pragma once
// The document model of the documents role: what every reader hands back
// (flowing text as sections, slides, or a source of units made on request)
// and the units that read_document pages through.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zqv-core/base/result.hpp"

namespace zqv::docs {

// One piece of a flowing document, in reading order.
struct Heading {
  std::string text;
  std::uint8_t level = 1;  // 1 is the highest
};
struct ListItem {
  std::string text;  // marker and indent included
  std::string key;   // items of one list share it
};
struct Paragraph {
  std::string text;
};
struct Table {
  std::string text;  // rendered Markdown
};
using Block = std::variant<Heading, ListItem, Paragraph, Table>;

struct Section {
  std::string text;
  std::optional<std::string> title;
};

struct OutlineEntry {
  std::size_t section = 0;
  std::uint8_t level = 1;
  std::string title;
};

// The result of every flowing-text reader.
struct Document {
  std::vector<Section> sections;
  std::vector<OutlineEntry> outline;
  std::vector<std::string> notes;  // shown first by document_info
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::string_view unit = "section";  // or "chapter"
  std::size_t tables = 0;
};

struct Slide {
  std::string text;
  std::optional<std::string> title;
  std::optional<std::string> notes;  // speaker notes
  bool hidden = false;
};

struct PageUnit {
  std::string label;
  std::string text;
  std::optional<std::string> context;  // repeated atop a page that starts inside the unit
};

// The units of one opened document; get() may fail with a sentence.
class PageSource {
 public:
  virtual ~PageSource() = default;
  virtual std::size_t count() const = 0;
  virtual Result<PageUnit> get(std::size_t index) = 0;
  // The unit in place, when the source holds it already made; none sends the
  // caller to get(). Saves copying large units.
  virtual const PageUnit* peek(std::size_t) const { return nullptr; }
};

// Units made up front.
class UnitList final : public PageSource {
 public:
  explicit UnitList(std::vector<PageUnit> units) : units_(std::move(units)) {}
  std::size_t count() const override { return units_.size(); }
  Result<PageUnit> get(std::size_t index) override { return units_.at(index); }
  const PageUnit* peek(std::size_t index) const override { return index < units_.size() ? &units_[index] : nullptr; }

 private:
  std::vector<PageUnit> units_;
};

// What opening a file yields. Workbooks and PDFs are opened by their own
// handlers, so their variants carry nothing.
struct WorkbookContent {};
struct PdfContent {};
using DocContent = std::variant<Document, std::vector<Slide>, WorkbookContent, PdfContent>;

// Estimated tokens: characters below U+0080 count a quarter each (rounded
// up), every other character one.
std::size_t estimate_tokens(std::string_view text);

}  // namespace zqv::docs
