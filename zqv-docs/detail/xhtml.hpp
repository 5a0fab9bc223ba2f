#pragma once
// XHTML chapters (EPUB) as blocks: headings, paragraphs, list lines, tables
// and fenced code, in reading order.

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "zqv-docs/model.hpp"

namespace zqv::docs {

struct XhtmlBlocks {
  std::vector<Block> blocks;
  std::size_t tables = 0;
};

// None when the bytes aren't well-formed XML (the caller reads them its own way).
std::optional<XhtmlBlocks> xhtml_body_blocks(std::string_view bytes);

}  // namespace zqv::docs
