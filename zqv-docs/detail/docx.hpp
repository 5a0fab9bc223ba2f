#pragma once
// Pieces of the DOCX reader (read_docx is in readers.hpp): styles, numbering
// and the list labels Word would show, and the body walk.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zqv-docs/detail/xml.hpp"
#include "zqv-docs/model.hpp"

namespace zqv::docs {

struct DocxStyle {
  std::string name;  // lower-cased
  std::optional<std::string> based_on;
  std::optional<std::uint8_t> outline_level;
  std::optional<std::string> num_id;
  std::optional<std::size_t> ilvl;
};
using DocxStyles = std::unordered_map<std::string, DocxStyle>;

struct NumberingLevel {
  std::string num_fmt = "decimal";
  std::string lvl_text;
  std::uint32_t start = 1;
};

struct ListCounter {
  bool set = false;
  std::uint32_t value = 0;
};
using ListCounters = std::array<ListCounter, 9>;

struct DocxNumbering {
  std::unordered_map<std::string, std::string> nums;  // numId → abstractNumId
  std::unordered_map<std::string, std::array<std::optional<NumberingLevel>, 9>> abstracts;
  std::unordered_map<std::string, ListCounters> counters;  // by numId, filled while reading
};

struct DocxContext {
  DocxStyles styles;
  DocxNumbering numbering;
  std::size_t table_count = 0;
};

DocxStyles read_styles(const XmlElement& root);
DocxNumbering read_numbering(const XmlElement& root);
// "title" or "creator" of docProps/core.xml, trimmed; none when empty.
std::optional<std::string> core_property(const XmlElement* root, std::string_view name);

// The label of the next paragraph of list `num_id` at level `ilvl`; moves the counters.
std::optional<std::string> list_label(DocxNumbering& numbering, const std::string& num_id, std::size_t ilvl);
std::string format_list_number(std::string_view num_fmt, std::uint32_t value);
std::string letter_label(std::uint32_t value);

void read_body_blocks(DocxContext& context, const XmlElement& container, std::vector<Block>& out);

}  // namespace zqv::docs
