/*
 * Judges paths by their components and asks the file system where they lead and how much room is
 * left. starts_with_components and same_path only look at the text they are given. is_within
 * resolves both paths with canonical_path first and then compares components, so links and ".."
 * are settled before the comparison. System failures come back as an os_error, except in
 * canonical_if_exists.
 */
#include "zqv-core/fs/paths.hpp"

#include <sys/statvfs.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <vector>

#include "zqv-core/fs/os_error.hpp"

namespace zqv::fs {
namespace {

// The non-empty components; an empty one only comes from a trailing separator.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> out;
  for (const auto& part : path)
    if (!part.empty()) out.push_back(part);
  return out;
}

// A path as its root and its named parts. Only "/" separates on this
// platform; a leading "." of a relative path is a part of its own.
struct PathParts {
  bool rooted = false;
  std::vector<std::string_view> names;
  friend bool operator==(const PathParts&, const PathParts&) = default;
};

// Splits without copying: the names are views into `text`, which must outlive the result.
// "/home//u/./work" gives rooted and home, u, work.
PathParts parts_of(std::string_view text) {
  PathParts out;
  out.rooted = text.starts_with('/');
  bool first = true;
  // The last name sets start to size + 1, which ends the loop; an empty text runs once and adds
  // nothing.
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t slash = text.find('/', start);
    if (slash == std::string_view::npos) slash = text.size();
    const std::string_view name = text.substr(start, slash - start);
    // "./work" keeps "." and "work", so it differs from "work"; "/./work" is rooted and drops the
    // ".".
    if (!name.empty() && (name != "." || (first && !out.rooted))) out.names.push_back(name);
    if (!name.empty()) first = false;
    start = slash + 1;
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> canonical_path(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  if (ec) return fail(os_error("resolve", path, ec.value()));
  return resolved;
}

std::filesystem::path canonical_if_exists(const std::filesystem::path& path) {
  std::error_code ec;
  auto resolved = std::filesystem::canonical(path, ec);
  return ec ? path : resolved;
}

bool starts_with_components(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto whole = components(path);
  auto head = components(prefix);
  // Also keeps whole[i] in range below. An empty prefix has no components, so every path starts
  // with it.
  if (head.size() > whole.size()) return false;
  for (size_t i = 0; i < head.size(); ++i)
    if (whole[i] != head[i]) return false;
  return true;
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.native() == b.native() || parts_of(a.native()) == parts_of(b.native());
}

Result<bool> is_within(const std::filesystem::path& child, const std::filesystem::path& parent) {
  ZQV_TRY(auto resolved_child, canonical_path(child));
  ZQV_TRY(auto resolved_parent, canonical_path(parent));
  return starts_with_components(resolved_child, resolved_parent);
}

Result<std::uint64_t> free_space(const std::filesystem::path& path) {
  struct statvfs info {};
  if (::statvfs(path.c_str(), &info) != 0) return fail(os_error("query the free space of", path, errno));
  // f_bavail counts blocks of f_frsize bytes, not of f_bsize: 1000 blocks of 4096 give 4096000.
  // Both are widened before multiplying.
  return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
}

}  // namespace zqv::fs
