/*
 * Takes a fixed list of items from one folder to another, one at a time in list order. Each item
 * is first renamed; when that fails it is copied and its source deleted, except "models", which
 * stays put and is reported by path. An item whose name is already taken in the new folder is left
 * alone, though a "runtime" left this way still hands over the backends the new one lacks. The
 * resulting report, or the error that stopped the move, is then turned into log lines.
 */
#include "zqv-runtime/manager/data_move.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "zqv-core/fs/os_error.hpp"
#include "zqv-core/text/utf8.hpp"

namespace zqv::runtime {
namespace {

namespace stdfs = std::filesystem;

// Names outside this list are never touched, and one of them is enough to keep the earlier folder
// from being removed.
constexpr std::array<std::string_view, 7> kItems = {"settings.json", "app-prefs.json", "runtime",    "models",
                                                    "workspace",     "gateway",        "attachments"};

// Looks at a link itself rather than its destination, so a dangling link still counts as present
// and its name as taken.
bool exists_here(const stdfs::path& path) {
  std::error_code ec;
  return stdfs::exists(stdfs::symlink_status(path, ec));
}

bool rename_quietly(const stdfs::path& from, const stdfs::path& to) {
  std::error_code ec;
  stdfs::rename(from, to, ec);
  return !ec;
}

void remove_if_empty(const stdfs::path& folder) {
  std::error_code ec;
  stdfs::remove(folder, ec);  // fails, harmlessly, unless empty
}

// Copies, then deletes the source; a failed copy takes back what it made.
Result<void> copy_then_delete(const stdfs::path& source, const stdfs::path& target) {
  // The caller has checked that the target didn't exist, so clearing it after a failed copy
  // deletes only what this copy made.
  if (Result<void> copied = copy_tree(source, target); !copied) {
    std::error_code ec;
    stdfs::remove_all(target, ec);
    return copied;
  }
  std::error_code ec;
  // Reached only after the whole tree was copied. If deleting fails, the full copy stays, and a
  // later move finds the target there and lists the item as left.
  stdfs::remove_all(source, ec);
  if (ec) return fail(fs::os_error("remove", source, ec.value()));
  return {};
}

// The earlier folder's downloaded backends that the new "runtime" lacks;
// best effort, never an error.
std::vector<std::string> bring_backends(const stdfs::path& earlier, const stdfs::path& current,
                                        const RenameItem& rename) {
  const stdfs::path from = earlier / "runtime" / "backends";
  const stdfs::path to = current / "runtime" / "backends";
  std::vector<std::string> brought;
  std::error_code ec;
  stdfs::directory_iterator it(from, ec);
  // An earlier folder without backends ends here with an empty list.
  if (ec) return brought;
  std::vector<stdfs::path> items;
  // The paths are gathered first because the loop below takes entries out of the folder being
  // listed, which could disturb a live iterator.
  for (const auto& entry : it) items.push_back(entry.path());
  for (const stdfs::path& item : items) {
    const stdfs::path target = to / item.filename();
    if (exists_here(target)) continue;
    stdfs::create_directories(to, ec);
    if (ec) continue;
    if (!rename(item, target)) {
      if (!copy_tree(item, target)) {
        stdfs::remove_all(target, ec);
        continue;
      }
      // An error here is ignored: the backend has arrived, so it counts as brought even if its old
      // copy remains.
      stdfs::remove_all(item, ec);
    }
    brought.push_back(text::path_text(item.filename()));
  }
  // Directory order is unspecified; sorting gives the same report for the same set.
  std::sort(brought.begin(), brought.end());
  remove_if_empty(from);
  return brought;
}

}  // namespace

stdfs::path app_dir_path(const stdfs::path& base) { return base / "app"; }

Result<void> copy_tree(const stdfs::path& source, const stdfs::path& target) {
  std::error_code ec;
  // A link stays a link, as a rename would keep it: followed, a link to a
  // parent would copy without end, and one to "/" the whole disk.
  if (stdfs::is_symlink(stdfs::symlink_status(source, ec))) {
    stdfs::copy_symlink(source, target, ec);
    if (ec) return fail(fs::os_error("copy", source, ec.value()));
    return {};
  }
  if (!stdfs::is_directory(source, ec)) {
    stdfs::copy_file(source, target, ec);
    if (ec) return fail(fs::os_error("copy", source, ec.value()));
    return {};
  }
  stdfs::create_directories(target, ec);
  if (ec) return fail(fs::os_error("create", target, ec.value()));
  stdfs::directory_iterator it(source, ec);
  if (ec) return fail(fs::os_error("list", source, ec.value()));
  for (const auto& entry : it) ZQV_CHECK(copy_tree(entry.path(), target / entry.path().filename()));
  return {};
}

Result<DataMoveReport> move_legacy_data(const stdfs::path& earlier, const stdfs::path& current,
                                        const RenameItem& rename_item) {
  const RenameItem rename = rename_item ? rename_item : RenameItem(rename_quietly);
  // Collected before anything is created, so that with nothing to move the current folder isn't
  // made.
  std::vector<std::string_view> present;
  for (std::string_view item : kItems) {
    if (exists_here(earlier / item)) present.push_back(item);
  }
  DataMoveReport report;
  if (present.empty()) {
    remove_if_empty(earlier);
    return report;
  }
  std::error_code ec;
  stdfs::create_directories(current, ec);
  if (ec) return fail(fs::os_error("create", current, ec.value()));

  for (std::string_view item : present) {
    const stdfs::path source = earlier / item;
    const stdfs::path target = current / item;
    // Must come before the rename, which on POSIX systems would silently replace an existing file.
    if (exists_here(target)) {
      report.left.emplace_back(item);
      if (item == "runtime") report.brought = bring_backends(earlier, current, rename);
      continue;
    }
    if (rename(source, target)) continue;
    if (item == "models") {
      // Models are large: they stay where they are and the setting points there.
      report.models_dir = source;
      continue;
    }
    ZQV_CHECK(copy_then_delete(source, target));
  }
  // Does nothing while items were left, "models" stayed or other files remain.
  remove_if_empty(earlier);
  return report;
}

std::vector<std::string> data_move_lines(const stdfs::path& earlier, const stdfs::path& current,
                                         const Result<DataMoveReport>& moved) {
  const std::string from = text::path_text(earlier);
  const std::string into = text::path_text(current);
  if (!moved) return {fmt::format("couldn't move {} into {}: {}", from, into, moved.error().full_text())};
  std::vector<std::string> lines;
  if (!moved->left.empty()) {
    lines.push_back(fmt::format("left in {} (already in {}): {}", from, into, fmt::join(moved->left, ", ")));
  }
  if (!moved->brought.empty()) {
    lines.push_back(
        fmt::format("brought the downloaded add-ons from {} into {}: {}", from, into, fmt::join(moved->brought, ", ")));
  }
  // Empty when nothing was left and no backend was brought.
  return lines;
}

}  // namespace zqv::runtime
