#pragma once
// Pictures the media library holds, counted per local day and image model
// for the usage report. Notes already read are cached by their file's
// last-write time, so a repeated report reads only what changed.

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zqv-records/state/media.hpp"
#include "zqv-records/state/usage.hpp"

namespace zqv::runtime {

struct ImageGroup {
  std::string day;
  std::string model_key;
  std::string model_name;  // of the first note counted
  std::optional<std::string> service;
  std::uint64_t images = 0;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
};

class MediaNoteCache {
 public:
  struct Counted {
    std::string model_key;
    std::string model_name;
    std::optional<std::string> service;
    Instant created;
    std::uint64_t input = 0;
    std::uint64_t output = 0;
  };
  struct Entry {
    std::filesystem::file_time_type written;
    std::optional<Counted> counted;  // none: the note doesn't count
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
};

// The names from `lower` to `upper`, both included, compared byte by byte; in order.
std::vector<std::string> media_months_in_range(const std::vector<std::string>& names, std::string_view lower,
                                               std::string_view upper);

// Keyed by day + "/" + model key; days are local dates from `first_day` to
// `last_day`; pictures made before `cleared_at` don't count.
std::map<std::string, ImageGroup> count_media_images(const std::filesystem::path& media, std::string_view first_day,
                                                     std::string_view last_day, std::optional<Instant> cleared_at,
                                                     MediaNoteCache& cache);

// Adds the pictures to the report's days, models and image models.
void add_images(usage::UsageReport& report, const std::map<std::string, ImageGroup>& groups);

}  // namespace zqv::runtime
