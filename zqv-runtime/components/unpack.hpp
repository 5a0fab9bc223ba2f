#pragma once
// Unpacking a component's archives (gzip-compressed tar or zip) into its
// folder. Archives come from outside: no entry may land outside the folder,
// no link may point out of it, and nothing is written through a link that
// is already on disk. Blocking; run it on the blocking pool.

#include <filesystem>
#include <string_view>

#include "zqv-core/base/result.hpp"

namespace zqv::runtime::components {

enum class ArchiveFormat { tar_gz, zip };

// ".tar.gz" or ".tgz" at the end of the file name, in any case: tar; anything else: zip.
ArchiveFormat archive_format(const std::filesystem::path& archive);

// Tar entries lose their top folder; zip entries keep their whole path.
// Files unpacked before a failure stay where they are.
Result<void> unpack_archive(const std::filesystem::path& archive, const std::filesystem::path& destination);
// The same for an archive held in memory; `name` stands for it in messages.
Result<void> unpack_archive_bytes(std::string_view bytes, const std::filesystem::path& name, ArchiveFormat format,
                                  const std::filesystem::path& destination);

// Fails with "<relative> would be unpacked through a link" when a folder on
// the way to `relative` (its last part aside) is a symbolic link.
Result<void> reject_link_on_path(const std::filesystem::path& destination, const std::filesystem::path& relative);

}  // namespace zqv::runtime::components
