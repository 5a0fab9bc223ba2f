#pragma once
// One entry of a month folder of the media library as a listing item.

#include <filesystem>
#include <optional>

#include "zqv-records/state/media.hpp"

namespace zqv::runtime::home {

// The picture a note file describes: a ".json" entry that reads as a note
// of kind "image" whose picture is a regular file of the same folder and
// whose creation time reads; with a cursor, only one that sorts before it.
std::optional<ImageItem> media_item_from_note(const std::filesystem::directory_entry& entry,
                                              const std::filesystem::path& folder,
                                              const std::optional<PageCursor>& cursor);

}  // namespace zqv::runtime::home
