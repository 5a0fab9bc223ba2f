#pragma once
// Pieces of the PowerPoint 97–2003 reader (read_powerpoint is in readers.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-docs/detail/ole.hpp"
#include "zqv-docs/model.hpp"

namespace zqv::docs {

struct PptRecord {
  std::uint64_t body = 0;
  std::uint64_t length = 0;
  std::uint16_t type = 0;
  std::uint16_t instance = 0;
  bool container = false;
};

struct PersistDirectory {
  std::unordered_map<std::uint32_t, std::uint64_t> offsets;
  std::uint32_t doc_persist_id = 0;
};

struct SlideText {
  std::uint32_t type = 4;  // 0 title, 1 body, 2 notes, 4 other, 6 centred title
  std::string text;
};

struct SlideListEntry {
  std::uint32_t persist_id = 0;
  std::uint32_t list_id = 0;
  std::vector<SlideText> texts;
};

Result<PersistDirectory> read_persist_directory(std::string_view stream, std::uint32_t current_edit);
std::optional<PptRecord> lookup_persist_record(const PersistDirectory& dir, std::string_view stream, std::uint32_t id);
std::vector<PptRecord> record_children(const PptRecord& record, std::string_view stream);
std::vector<SlideListEntry> read_slide_list(const PptRecord& list, std::string_view stream);
std::vector<SlideText> collect_drawing_texts(const PptRecord& record, std::string_view stream);
std::string clean_slide_text(std::string_view text);
Slide build_slide(const std::vector<SlideText>& texts, const std::vector<SlideText>& notes);
// The slides from an opened compound file (the reader and the fuzz target).
Result<std::vector<Slide>> read_powerpoint_file(const CompoundFile& file);

}  // namespace zqv::docs
