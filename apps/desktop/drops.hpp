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

namespace zqv::desktop {

inline constexpr std::uint64_t kDroppedFileLimit = 64ull * 1024 * 1024;

// Refusal codes, sent to the page as bare JSON strings.
inline constexpr std::string_view kNotDropped = "notDropped";
inline constexpr std::string_view kNotFile = "notFile";
inline constexpr std::string_view kTooLarge = "tooLarge";
inline constexpr std::string_view kUnreadable = "unreadable";

class Dropped {
 public:
  explicit Dropped(std::uint64_t limit = kDroppedFileLimit) : limit_(limit) {}

  // A drop on the window `window_label`: a drop on "main" replaces the set;
  // drops on other windows are ignored.
  void record_drop(std::string_view window_label, const std::vector<std::filesystem::path>& paths);

  // The file's bytes, or an error whose message is one of the codes above.
  // Every take uses the path up, whether it succeeds or not.
  Result<std::string> take_file(std::string_view path);

 private:
  std::uint64_t limit_;
  std::mutex mutex_;
  // Ordered by path comparison, which goes component by component.
  std::set<std::filesystem::path> paths_;
};

}  // namespace zqv::desktop
