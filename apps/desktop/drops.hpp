#pragma once
// Files dropped on the main window. The page may read each dropped path once,
// whole, up to a size limit; any other path is refused.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::desktop {

inline constexpr std::uint64_t kDroppedFileLimit = 64ull * 1024 * 1024;

// Why a path's file wasn't given to the page, which gets the name as a bare
// JSON text.
enum class DropRefusal { not_dropped, not_file, too_large, unreadable };
inline json::Names<DropRefusal> describe(json::Tag<DropRefusal>) {
  return {"notDropped", "notFile", "tooLarge", "unreadable"};
}

class Dropped {
 public:
  explicit Dropped(std::uint64_t limit = kDroppedFileLimit) : limit_(limit) {}

  // A drop on the window `window_label`: a drop on "main" replaces the set;
  // drops on other windows are ignored.
  void record_drop(std::string_view window_label, const std::vector<std::filesystem::path>& paths);

  // The file's bytes, or an error whose message is a DropRefusal's name.
  // Every take uses the path up, whether it succeeds or not.
  Result<std::string> take_file(std::string_view path);

 private:
  std::uint64_t limit_;
  std::mutex mutex_;
  // Ordered by path comparison, which goes component by component.
  std::set<std::filesystem::path> paths_;
};

}  // namespace zqv::desktop
