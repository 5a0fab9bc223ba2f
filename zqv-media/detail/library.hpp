#pragma once
// The media library: each picture an image service made, stored as it came in
// the month folder ("media/%Y-%m") under a fresh id, beside its note
// ("m_0a1b2c3d.json"), with a 512-pixel JPEG preview for the chat.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zqv-core/base/result.hpp"
#include "zqv-media/detail/services.hpp"

namespace zqv::media {

struct SaveDetails {
  std::string prompt;
  std::optional<std::string> revised_prompt;
  std::string model;
  std::string model_id;
  std::string service;
  std::string shape;
  std::optional<std::string> chat;
  std::vector<std::string> edited_from;
  std::optional<std::string> quality;
  std::optional<TokenUsage> tokens;
  std::optional<double> cost;
};

struct SavedImage {
  std::string id;
  std::filesystem::path path;
  std::optional<std::string> thumbnail;  // JPEG
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string mime;
};

// The note's text: all 18 keys in byte order, two-space indent.
struct NoteFacts {
  std::string id;
  std::string file;
  std::string mime;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::string created;
};
Result<std::string> note_text(const NoteFacts& facts, const SaveDetails& details);

// RFC 3339 in local time with its offset ("+00:00", never "Z"); a fraction
// only when there is one, in 3, 6 or 9 digits.
std::string rfc3339_local(std::int64_t seconds, std::uint32_t nanoseconds);

// Stores one picture: the file first, complete, then its note (through a
// temporary sibling, so a reader never meets half a note).
Result<SavedImage> save_to_library(const std::filesystem::path& data_folder, const std::string& bytes,
                                   const SaveDetails& details);

// Every picture of one request in order; only the first carries the
// request's tokens and cost. Stops at the first error.
Result<std::vector<SavedImage>> save_batch(const std::filesystem::path& data_folder,
                                           const std::vector<std::string>& images, const SaveDetails& details);

}  // namespace zqv::media
