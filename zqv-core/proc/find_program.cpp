/*
 * Turns a program name into the absolute path of an executable file. A name with a slash is
 * checked as it stands; a bare one is tried in each search folder in order, and the first match
 * wins.
 */
#include "zqv-core/proc/find_program.hpp"

#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

namespace zqv::proc {

namespace {

constexpr std::string_view kFallbackPath = "/usr/local/bin:/usr/bin:/bin";

}  // namespace

// Directories often carry the execute bit too, hence the check for a regular file. With the
// error_code overload a missing path gives false instead of throwing.
bool is_executable_file(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// "/a::/b:" yields /a and /b; the empty entries in the middle and at the end are skipped.
std::vector<std::filesystem::path> split_search_path(std::string_view list) {
  std::vector<std::filesystem::path> folders;
  while (true) {
    std::size_t colon = list.find(':');
    std::string_view entry = list.substr(0, colon);
    if (!entry.empty()) folders.emplace_back(entry);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return folders;
}

Result<std::filesystem::path> find_program(std::string_view name, const std::vector<std::filesystem::path>& folders) {
  if (name.empty()) return fail("program not found: (empty name)");
  if (name.find('/') != std::string_view::npos) {
    std::filesystem::path path(name);
    std::error_code error;
    // Checked separately only so that the message can tell a missing file from one that can't be
    // executed.
    if (!std::filesystem::exists(path, error)) return fail(fmt::format("program not found: {}", name));
    if (!is_executable_file(path)) return fail(fmt::format("not an executable file: {}", name));
    return std::filesystem::absolute(path, error);
  }
  std::vector<std::filesystem::path> search = folders;
  if (search.empty()) {
    const char* path = std::getenv("PATH");
    // The fallback applies only when PATH is unset; a PATH that is set but empty yields no
    // folders, and the lookup fails.
    search = split_search_path(path ? std::string_view(path) : kFallbackPath);
  }
  for (const auto& folder : search) {
    std::filesystem::path candidate = folder / name;
    if (is_executable_file(candidate)) {
      std::error_code error;
      return std::filesystem::absolute(candidate, error);
    }
  }
  return fail(fmt::format("program not found: {}", name));
}

}  // namespace zqv::proc
