#pragma once
// Pieces of the EPUB reader (read_epub is in readers.hpp).

#include <string>
#include <string_view>
#include <vector>

#include "zqv-docs/model.hpp"

namespace zqv::docs {

// A reference inside a package member as a zip member name: fragment cut,
// percent escapes decoded (when the result is UTF-8), resolved against `base`.
std::string resolve_epub_href(std::string_view base, std::string_view href);

// A chapter that isn't well-formed XML: tags stripped, a few entities
// decoded, paragraphs at block tags.
std::vector<Block> html_fallback_blocks(std::string_view bytes);

}  // namespace zqv::docs
