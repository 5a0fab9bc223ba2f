/*
 * Replaces files and links by building the new one under a temporary name beside the old and
 * renaming it into place, so the old one stands until that last step. write_atomic picks the
 * temporary name, hands the work to write_through and clears up after a failure if asked to.
 * write_link_atomic takes the same route for a symbolic link. remove_abandoned_temps reads the
 * process id back out of the dot_pid_part names that temp_path_for builds, so the two must agree
 * on the format.
 */
#include "zqv-core/fs/atomic_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "zqv-core/fs/file.hpp"
#include "zqv-core/fs/os_error.hpp"

namespace zqv::fs {

Result<void> sync_folder(const std::filesystem::path& folder) {
  // fsync works on a read-only descriptor, and a folder can't be opened for writing.
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(os_error("open the folder", folder, errno));
  return File(fd, folder).sync();
}

namespace {

Result<void> write_through(const std::filesystem::path& path, const std::filesystem::path& temp, std::string_view bytes,
                           const WriteOptions& options) {
  const std::filesystem::path folder = path.parent_path();
  if (options.create_folders && !folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(os_error("create the folder", folder, ec.value()));
  }
  // O_TRUNC empties a temporary file left by an earlier failed write, so its old bytes can't trail
  // the new ones.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(os_error("create", temp, errno));
  File file(fd, temp);
  ZQV_CHECK(file.write_all(bytes));
  // The flush has to come before the rename: otherwise a power cut could keep the new name but
  // lose the data behind it.
  if (options.durability != Durability::none) ZQV_CHECK(file.sync());
  ZQV_CHECK(file.close());
  if (::rename(temp.c_str(), path.c_str()) != 0)
    return fail(
        Error(fmt::format("couldn't rename {} to {}: {}", temp.string(), path.string(), system_message(errno))));
  // A bare file name has an empty parent path, which can't be opened, so "." stands in for it.
  if (options.durability == Durability::file_and_folder)
    ZQV_CHECK(sync_folder(folder.empty() ? std::filesystem::path(".") : folder));
  return ok();
}

}  // namespace

std::filesystem::path temp_path_for(const std::filesystem::path& path, TempName temp) {
  std::filesystem::path out = path;
  switch (temp) {
    case TempName::append_tmp: out += ".tmp"; break;
    // The old extension is dropped: "a.toml" and "a.json" both give "a.json.tmp".
    case TempName::json_tmp: out.replace_extension(".json.tmp"); break;
    case TempName::dot_pid_part:
      out.replace_filename(fmt::format(".{}.{}.part", path.filename().string(), ::getpid()));
      break;
  }
  return out;
}

Result<void> write_atomic(const std::filesystem::path& path, std::string_view bytes, const WriteOptions& options) {
  const std::filesystem::path temp = temp_path_for(path, options.temp);
  auto written = write_through(path, temp, bytes, options);
  // After a successful rename the temporary name is gone; only a failure
  // before it can leave the file behind.
  if (!written && options.remove_temp_on_failure) ::unlink(temp.c_str());
  return written;
}

namespace {

// The writer's process id of a dot_pid_part name of `name`: ".name.<pid>.part".
std::optional<pid_t> temp_writer(std::string_view entry, std::string_view name) {
  constexpr std::string_view kPart = ".part";
  // The 2 counts the dots on either side of the name, and `<=` demands at least one digit. For
  // "state.json" (10 characters) the entry must exceed 10 + 2 + 5 = 17; ".state.json.7.part" has
  // 18. This also keeps the indexing below in range.
  if (entry.size() <= name.size() + 2 + kPart.size() || entry[0] != '.' || !entry.ends_with(kPart)) return std::nullopt;
  entry.remove_prefix(1);
  if (!entry.starts_with(name) || entry[name.size()] != '.') return std::nullopt;
  entry.remove_prefix(name.size() + 1);
  entry.remove_suffix(kPart.size());
  pid_t pid = 0;
  auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), pid);
  // The number must fill the whole gap, so "42x" is refused. kill gives zero and negative ids a
  // meaning of their own, so they are refused too.
  if (ec != std::errc() || end != entry.data() + entry.size() || pid <= 0) return std::nullopt;
  return pid;
}

// Signal 0 delivers nothing and only tests the id. EPERM means the process exists under another
// user, so ESRCH alone counts as gone.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

void remove_abandoned_temps(const std::filesystem::path& path) {
  const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  const std::string name = path.filename().string();
  std::error_code ec;
  // With `ec`, a folder that can't be listed ends the loop quietly instead of throwing.
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    const auto writer = temp_writer(it->path().filename().string(), name);
    if (writer && !process_exists(*writer)) ::unlink(it->path().c_str());
  }
}

Result<void> write_link_atomic(const std::filesystem::path& path, const std::filesystem::path& target) {
  // symlink fails when the name is taken, so a leftover under this name is unlinked first.
  const std::filesystem::path temp = temp_path_for(path, TempName::dot_pid_part);
  ::unlink(temp.c_str());
  if (::symlink(target.c_str(), temp.c_str()) != 0) return fail(os_error("create the link", temp, errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // The unlink below may change errno, so the rename's error is kept first.
    const int err = errno;
    ::unlink(temp.c_str());
    return fail(Error(fmt::format("couldn't rename {} to {}: {}", temp.string(), path.string(), system_message(err))));
  }
  const std::filesystem::path folder = path.parent_path();
  return sync_folder(folder.empty() ? std::filesystem::path(".") : folder);
}

}  // namespace zqv::fs
