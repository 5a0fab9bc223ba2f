#pragma once
// Path checks done by components on resolved paths, never by text prefix:
// "/data/media-old" is not inside "/data/media", and "/data/media/../x" is
// judged by where it really leads.

#include <cstdint>
#include <filesystem>

#include "zqv-core/base/result.hpp"

namespace zqv::fs {

// The absolute path with every link and "." / ".." resolved; the path must exist.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

// The canonical form when the path can be resolved, else the path as given.
std::filesystem::path canonical_if_exists(const std::filesystem::path& path);

// True when `path`'s components begin with all of `prefix`'s components
// (equal paths included). Pure: no file-system access, no "." or ".."
// resolution; doubled and trailing separators don't matter.
bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix);

// True when both name the same path, component by component: doubled and
// trailing separators and "." parts in the middle don't count, case does,
// and ".." is a part like any other. Pure, like the test above; identical
// texts are the same without further work.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// True when `child` resolves to `parent` or to something inside it. Both
// must exist; links are followed.
Result<bool> is_within(const std::filesystem::path& child, const std::filesystem::path& parent);

// Bytes available to this user on the file system that holds `path`.
Result<std::uint64_t> free_space(const std::filesystem::path& path);

}  // namespace zqv::fs
