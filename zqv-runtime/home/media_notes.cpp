/*
 * Turns a folder entry into a listed picture through its JSON note, dropping one whose note can't
 * be read, parsed, matched to a picture, dated or placed before the page's cursor.
 */
#include "zqv-runtime/home/detail/media_notes.hpp"

#include "zqv-core/fs/file.hpp"

namespace zqv::runtime::home {

std::optional<ImageItem> media_item_from_note(const std::filesystem::directory_entry& entry,
                                              const std::filesystem::path& folder,
                                              const std::optional<PageCursor>& cursor) {
  if (entry.path().extension() != ".json") return std::nullopt;
  Result<std::string> text = fs::read_file(entry.path());
  if (!text) return std::nullopt;
  Result<Note> note = read_note(*text);
  if (!note) return std::nullopt;
  std::optional<ImageItem> item = media_entry_image(folder, *note);
  if (!item) return std::nullopt;
  // Compared as instants, since RFC 3339 texts with different offsets don't sort by time.
  const std::optional<Instant> created = parse_rfc3339(item->created);
  if (!created || !before_cursor(cursor, *created, item->id)) return std::nullopt;
  return item;
}

}  // namespace zqv::runtime::home
