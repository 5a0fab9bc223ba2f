#pragma once
// Text and Markdown files: read with a size cap, decoded whatever their
// encoding, Markdown headings made into sections.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-docs/model.hpp"

namespace zqv::docs {

Result<std::string> read_text_file_bytes(const std::filesystem::path& path);
// Markdown headings ("#" to "######" and a space, outside fences) and paragraphs.
std::vector<Block> markdown_blocks(std::string_view text);
Result<Document> read_plain_text(const std::filesystem::path& path);

}  // namespace zqv::docs
