#pragma once
// Loading a JSON state file that may be damaged: a file that can't be read or
// parsed is renamed aside (never silently overwritten later), a line is
// logged, and the caller starts from an empty state.
//
//   auto loaded = fs::load_state<Doc>(dir / "followups.json", parse_doc, {
//       .log_prefix = "[schedule] ",
//       .log_line = [](const fs::SetAside& s) {
//         return "the follow-ups file is unreadable, so it starts empty: " + s.reason; }});
//   Doc doc = std::move(loaded.value).value_or(Doc{});

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zqv-core/base/result.hpp"
#include "zqv-core/fs/file.hpp"

namespace zqv::fs {

struct SetAsideNaming {
  std::string suffix = ".unreadable";  // appended to the file's name
  // When a file already has the set-aside name it is replaced, unless this is
  // set: then "-" and the current Unix time in milliseconds are added.
  bool keep_earlier = false;
};

// The set-aside name for `file`; `taken` tells whether a name is in use and
// `now_ms` is only consulted when keep_earlier needs it.
std::filesystem::path set_aside_path(const std::filesystem::path& file, const SetAsideNaming& naming,
                                     const std::function<bool(const std::filesystem::path&)>& taken,
                                     const std::function<std::int64_t()>& now_ms);

// Renames `file` to its set-aside name and gives that name.
Result<std::filesystem::path> set_aside(const std::filesystem::path& file, const SetAsideNaming& naming);

// What happened to a state file that couldn't be used.
struct SetAside {
  std::filesystem::path file;
  std::string reason;                            // the read or parse error's text
  std::optional<std::filesystem::path> kept_as;  // where it went, when the rename worked
  std::optional<Error> move_error;               // why it stayed, when the rename failed
};

struct StateFileOptions {
  SetAsideNaming naming;
  // Files that exist but can't be read are set aside too; when false they
  // only read as missing (the state still starts empty).
  bool set_aside_read_errors = true;
  std::string log_prefix = "[state] ";
  // Builds the log line (after the prefix); the default names the file, the
  // reason and where it was kept.
  std::function<std::string(const SetAside&)> log_line;
};

template <class T>
struct LoadedState {
  std::optional<T> value;             // none when the file was missing or unusable
  std::optional<SetAside> set_aside;  // filled when the file was unusable
};

// Sets aside an unusable file, logs it and describes what was done.
SetAside set_aside_unusable(const std::filesystem::path& file, std::string reason, const StateFileOptions& options);

// Reads `file` and parses it with `parse` (string_view -> Result<T>).
template <class T, class Parse>
LoadedState<T> load_state(const std::filesystem::path& file, Parse&& parse, const StateFileOptions& options = {}) {
  auto bytes = read_file_if_exists(file);
  if (!bytes) {
    if (!options.set_aside_read_errors) return {};
    return {std::nullopt, set_aside_unusable(file, bytes.error().full_text(), options)};
  }
  if (!bytes->has_value()) return {};
  Result<T> parsed = parse(std::string_view(**bytes));
  if (!parsed) return {std::nullopt, set_aside_unusable(file, parsed.error().full_text(), options)};
  return {std::move(parsed).value(), std::nullopt};
}

}  // namespace zqv::fs
