#pragma once
// Pieces of the OpenDocument readers (read_odt and read_odp are in
// readers.hpp): the walk of text bodies, lists, inline text and tables.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "zqv-docs/detail/tables.hpp"
#include "zqv-docs/detail/xml.hpp"
#include "zqv-docs/model.hpp"

namespace zqv::docs {

// One walk over one document (for a presentation, over all its slides).
struct OdfWalker {
  std::set<std::string> numbered_styles;
  std::map<std::uint64_t, std::uint32_t> list_counters;  // list number × 16 + depth
  std::size_t table_count = 0;
  std::size_t list_count = 0;

  void walk_body(const XmlElement& element, std::vector<Block>& out);
  void walk_list(const XmlElement& list, std::size_t number, std::size_t depth, bool numbered, std::vector<Block>& out);
};

void odf_inline_text(const XmlElement& element, std::string& out);
std::string odf_table_markdown(const XmlElement& table);
void odf_table_rows(const XmlElement& element, TableRows& out);
// Adds the names of the `element_name` styles whose first level is numbered.
void odf_numbered_list_styles(const XmlElement& automatic_styles, std::string_view element_name,
                              std::set<std::string>& names);
// The trimmed inline texts of a table cell's child elements, empty ones dropped.
std::vector<std::string> cell_texts(const XmlElement& cell);
std::optional<std::string> odf_meta_field(const XmlElement* meta, std::initializer_list<std::string_view> names);
void odp_slide_shapes(OdfWalker& walker, const XmlElement& container, std::optional<std::string>& title,
                      std::vector<std::string>& lines);
Slide odp_page_slide(const XmlElement& page, OdfWalker& walker);

}  // namespace zqv::docs
