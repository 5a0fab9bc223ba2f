#pragma once
// The updates folder between runs: "ready.json" beside a downloaded
// "artifact" in a folder named after its version, and "pending.json" left by
// an install for the next start. The restore reads the folder back into the
// status at start-up.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "apps/desktop/update/status.hpp"
#include "zqv-core/base/result.hpp"
#include "zqv-core/json/record.hpp"

namespace zqv::update {

struct Ready {
  std::string version;
  std::uint64_t size = 0;
  std::string sha256;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  bool mandatory = false;
};
inline json::Fields<Ready> describe(json::Tag<Ready>) {
  return json::Fields<Ready>("Ready")
      .req("version", &Ready::version)
      .req("size", &Ready::size)
      .req("sha256", &Ready::sha256)
      .opt("notes", &Ready::notes)
      .opt("date", &Ready::date)
      .req("mandatory", &Ready::mandatory);
}

struct Pending {
  std::string from;
  std::string to;
  std::optional<std::string> notes;
};
inline json::Fields<Pending> describe(json::Tag<Pending>) {
  return json::Fields<Pending>("Pending")
      .req("from", &Pending::from)
      .req("to", &Pending::to)
      .opt("notes", &Pending::notes);
}

inline constexpr std::string_view kReadyFile = "ready.json";
inline constexpr std::string_view kPendingFile = "pending.json";
inline constexpr std::string_view kArtifactFile = "artifact";

Result<Ready> parse_ready_file(std::string_view bytes);
Result<Pending> parse_pending_file(std::string_view bytes);
// Two-space indented, every key, through "<name>.tmp" and a rename.
Result<void> write_ready_file(const std::filesystem::path& path, const Ready& ready);
Result<void> write_pending_file(const std::filesystem::path& path, const Pending& pending);

// What the updates folder holds at start-up, after the restore tidied it:
// how the last install ended, and the newest valid downloaded version.
struct Restored {
  std::optional<UpdateOutcome> outcome;
  std::optional<Ready> ready;
};
Restored restore_updates_folder(const std::filesystem::path& folder, std::string_view running_version);

}  // namespace zqv::update
