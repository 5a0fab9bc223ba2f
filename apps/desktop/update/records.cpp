/*
 * Reads and writes the two JSON records of the updates folder: the ready record inside a version's
 * folder and the pending record beside those folders. At start, `restore_updates_folder` uses them
 * to work out how the last install ended and which download can still be installed, and clears
 * away the rest. At most one ready version survives, the newest.
 */
#include "apps/desktop/update/records.hpp"

#include <map>
#include <system_error>
#include <vector>

#include "apps/desktop/update/state.hpp"
#include "apps/desktop/update/version.hpp"
#include "zqv-core/fs/atomic_write.hpp"
#include "zqv-core/fs/file.hpp"
#include "zqv-core/json/format.hpp"

namespace zqv::update {
namespace {

template <class Record>
Result<void> write_record(const std::filesystem::path& path, const Record& record) {
  // The text is made before the disk is touched, so a record that can't be written as JSON leaves
  // the earlier file alone.
  ZQV_TRY(std::string text, json::write_indented(record));
  return fs::write_atomic(path, text, fs::WriteOptions{.temp = fs::TempName::json_tmp, .create_folders = true});
}

void remove_all_quietly(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// A version folder whose record reads and matches its artifact's size. The
// artifact's digest and signature are checked again at install time.
std::optional<Ready> valid_ready(const std::filesystem::path& dir, const std::string& name, std::string_view text) {
  Result<Ready> ready = parse_ready_file(text);
  // The record must name the folder it lies in: a record for 1.4.0 in folder 1.5.0 is refused.
  if (!ready || ready->version != name) return std::nullopt;
  std::error_code ec;
  const auto size = std::filesystem::file_size(dir / kArtifactFile, ec);
  if (ec || size != ready->size) return std::nullopt;
  return std::move(ready).value();
}

}  // namespace

Result<Ready> parse_ready_file(std::string_view bytes) { return json::read<Ready>(bytes); }
Result<Pending> parse_pending_file(std::string_view bytes) { return json::read<Pending>(bytes); }

Result<void> write_ready_file(const std::filesystem::path& path, const Ready& ready) {
  return write_record(path, ready);
}
Result<void> write_pending_file(const std::filesystem::path& path, const Pending& pending) {
  return write_record(path, pending);
}

Restored restore_updates_folder(const std::filesystem::path& folder, std::string_view running) {
  Restored found;

  // How the last install ended.
  const std::filesystem::path pending_path = folder / kPendingFile;
  if (Result<std::string> text = fs::read_file(pending_path)) {
    if (Result<Pending> pending = parse_pending_file(*text)) {
      std::error_code ec;
      // Removed before it is judged, so an outcome is reported at one start and not again at the
      // next.
      std::filesystem::remove(pending_path, ec);
      // Versions that aren't strict semver name no install of ours; the "to"
      // folder is only ever removed through a checked name.
      if (is_safe_version_text(pending->from) && is_safe_version_text(pending->to)) {
        if (pending->to == running) {
          found.outcome = UpdateOutcome{UpdateOutcomeKind::updated, pending->to, pending->notes};
          remove_version_folder(folder, pending->to);
        } else if (pending->from == running) {
          found.outcome = UpdateOutcome{UpdateOutcomeKind::failed, pending->to, std::nullopt};
        }
      }
    }
  }

  // The downloaded versions.
  std::vector<std::string> unrecorded;
  std::optional<Ready> best;
  std::error_code ec;
  // A missing folder sets `ec`, so the loop doesn't run and no version is found.
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    // `is_directory` follows links, so links are ruled out separately. `type_ec` is kept apart
    // from `ec`, so one unreadable entry doesn't end the loop.
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    const std::string name = it->path().filename().string();
    if (!json::format::valid_utf8(name)) continue;
    const std::filesystem::path dir = it->path();
    // The running version's own folder goes too: running 1.5.0 removes 1.4.0 and 1.5.0 and keeps
    // 1.6.0.
    if (!version_newer(name, running)) {
      remove_all_quietly(dir);
      continue;
    }
    Result<std::string> record = fs::read_file(dir / kReadyFile);
    if (!record) {
      unrecorded.push_back(name);
      continue;
    }
    std::optional<Ready> ready = valid_ready(dir, name, *record);
    if (!ready) {
      remove_all_quietly(dir);
      continue;
    }
    if (!best) {
      best = std::move(ready);
    } else if (version_newer(name, best->version)) {
      // The older folder is removed while `best` still holds its name; the next line replaces it.
      remove_version_folder(folder, best->version);
      best = std::move(ready);
    } else {
      remove_all_quietly(dir);
    }
  }
  // Folders without a record may be resumed into, unless a newer version is ready.
  if (best) {
    // Waits until the loop is done, because folders are listed in no set order. With 1.7.0 ready,
    // an unrecorded 1.6.0 is removed and an unrecorded 1.8.0 stays to be resumed.
    for (const std::string& name : unrecorded)
      if (!version_newer(name, best->version)) remove_version_folder(folder, name);
  }
  found.ready = std::move(best);
  return found;
}

}  // namespace zqv::update
