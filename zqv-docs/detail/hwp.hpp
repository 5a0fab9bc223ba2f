#pragma once
// Pieces of the HWP 5.0 reader (read_hwp_document is in readers.hpp).

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-docs/detail/ole.hpp"
#include "zqv-docs/model.hpp"

namespace zqv::docs {

struct HwpRecord {
  std::uint16_t tag = 0;
  std::uint16_t level = 0;
  std::string_view data;
};

using OutlineStyles = std::unordered_map<std::uint8_t, std::uint8_t>;

Result<std::string> inflate_hwp_stream(std::string bytes, bool compressed);
std::vector<HwpRecord> split_hwp_records(std::string_view bytes);
OutlineStyles hwp_outline_styles(const std::vector<HwpRecord>& records);
// The document from an opened compound file (the reader and the fuzz target).
Result<Document> read_hwp_file(const CompoundFile& file);

}  // namespace zqv::docs
