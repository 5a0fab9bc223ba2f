/*
 * Drives libarchive's writer over one fixed buffer: each entry's header goes in before its data,
 * and the string is cut to the bytes written once the writer is closed.
 */
#pragma once
// Test support: gzip-compressed tar archives built in memory (link the test
// with libarchive).

#include <archive.h>
#include <archive_entry.h>

#include <string>
#include <utility>
#include <vector>

namespace zqv::test {

// Regular files (mode 0755) and then symbolic links (name, target), as bytes.
inline std::string tar_gz(const std::vector<std::pair<std::string, std::string>>& files,
                          const std::vector<std::pair<std::string, std::string>>& links = {}) {
  // The buffer can't grow while libarchive writes to it. One 10-byte file gives 1048576 + 10 +
  // 1024 = 1049610 bytes; links add nothing and draw on the base.
  std::size_t capacity = 1 << 20;
  for (const auto& file : files) capacity += file.second.size() + 1024;
  std::string out(capacity, '\0');
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open_memory(a, out.data(), out.size(), &used);
  for (const auto& [path, body] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0755);
    // The tar header carries the size, so it must be set before the header is written.
    archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
    archive_write_header(a, e);
    archive_write_data(a, body.data(), body.size());
    archive_entry_free(e);
  }
  for (const auto& [path, target] : links) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, path.c_str());
    archive_entry_set_filetype(e, AE_IFLNK);
    archive_entry_set_perm(e, 0777);
    archive_entry_set_symlink(e, target.c_str());
    archive_write_header(a, e);
    archive_entry_free(e);
  }
  // Closing writes the archive's end and flushes gzip, which still advances `used`, so the resize
  // has to follow it.
  archive_write_close(a);
  archive_write_free(a);
  out.resize(used);
  return out;
}

}  // namespace zqv::test
