#pragma once
// Zip packages written at test time.

#include <zip.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace zqv::docs::test {

inline bool make_zip(const std::filesystem::path& path,
                     const std::vector<std::pair<std::string, std::string>>& members) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  for (const auto& [name, bytes] : members) {
    // libzip reads the data when the archive is closed: keep it alive till then.
    zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
    if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_discard(archive);
      return false;
    }
  }
  return zip_close(archive) == 0;
}

}  // namespace zqv::docs::test
